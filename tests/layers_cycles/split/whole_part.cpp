#include "split/whole.h"
