#include "fiscaldata/fiscaldata.h"
