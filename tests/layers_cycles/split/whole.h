#pragma once
#include "split/whole_part.h"
