#include "printing/printing.h"
