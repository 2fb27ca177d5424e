#include "hostlink/hostlink.h"
