#pragma once
#include "gen/g.h"
