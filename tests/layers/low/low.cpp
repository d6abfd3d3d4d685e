#include "low.h"
// #include "high/high.h"
