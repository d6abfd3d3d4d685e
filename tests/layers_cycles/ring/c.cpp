#include "ring/a.h"
