#include "ring/b.h"
