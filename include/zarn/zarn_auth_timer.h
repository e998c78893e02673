// The weekly authorization time window of the time-window service: a time of day to start and
// to stop, the week days it applies to, an enable flag, a name and the window's identity.
//
// Locking: none; a window is a plain value guarded by the lock of whoever holds it.
#pragma once

#include <cstdint>
#include <vector>

#include "stl/parameter.h"
#include "stl/string.h"
#include "stl/time.h"
#include "zarn/cp/internal_id.h"

namespace zarn {

class AuthTimer {
public:
    AuthTimer();

    stl::Parameter<cp::InternalId> internal_id;
    stl::Parameter<stl::time::TimeValue> start_time;  // time of day since midnight
    stl::Parameter<stl::time::TimeValue> stop_time;   // time of day since midnight
    // Week days as stl::time::DateTime numbers them: 0 Monday ... 6 Sunday.
    stl::Parameter<std::vector<uint32_t>> day_of_week;
    stl::Parameter<bool> enable;
    stl::Parameter<stl::String> name;
    stl::Parameter<unsigned long> sync_version;
};

}  // namespace zarn
