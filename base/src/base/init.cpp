#include "stl/init.h"

#include "log/logging.h"
#include "stl/network/tls.h"

namespace stl {

int init()
{
    if (network::init() != stl::ErrorE::Ok) {
        LOG_ERROR("Could not init network library");
        return 1;
    }
    return 0;
}

}  // namespace stl
