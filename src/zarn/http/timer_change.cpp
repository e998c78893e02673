#include "zarn/http/timer_change.h"

namespace zarn::http {

stl::Mutex& timerChangeMutex()
{
    static stl::Mutex s_mutex{stl::String("timerChange")};
    return s_mutex;
}

}  // namespace zarn::http
