// The current consumer lives in current_consumer_base.h; this name is kept for its includers.
#pragma once

#include "zarn/current_limiter/current_consumer_base.h"
