#include "ring/c.h"
