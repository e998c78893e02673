#include "zarn/http/led_change.h"

namespace zarn::http {

stl::Mutex& ledChangeMutex()
{
    static stl::Mutex s_mutex{stl::String("ledChange")};
    return s_mutex;
}

}  // namespace zarn::http
