#pragma once
// Against the direction: low may include only itself.
#include "high/high.h"
