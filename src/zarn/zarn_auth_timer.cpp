#include "zarn/zarn_auth_timer.h"

namespace zarn {

// A new window is enabled; every other field starts at its type's default.
AuthTimer::AuthTimer() : enable(true) {}

}  // namespace zarn
