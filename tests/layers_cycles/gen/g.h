#pragma once
#include "gen/h.h"
