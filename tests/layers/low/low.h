#pragma once
// Against the direction: low may include no other layer.
#include "high/high.h"
