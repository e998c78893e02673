#include "zarn/http/energymeter_change.h"

namespace zarn::http {

stl::Mutex& energymeterChangeMutex()
{
    static stl::Mutex s_mutex{stl::String("energymeterChange")};
    return s_mutex;
}

}  // namespace zarn::http
