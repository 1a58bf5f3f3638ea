#pragma once
// The service's errors as values: the one definition shared with the desktop program.
#include "tsm/result.h"
