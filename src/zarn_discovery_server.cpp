#include "zarn_discovery_server.h"

#include "log/logging.h"

ZARNDiscoveryServer& ZARNDiscoveryServer::instance()
{
    static ZARNDiscoveryServer s_instance;
    return s_instance;
}

bool ZARNDiscoveryServer::start()
{
    if (m_running.exchange(true)) {
        LOG_WARN("[Discovery] Discovery server already running");
        return false;
    }
    LOG_INFO("[Discovery] Discovery server started (discovery frames are not answered in this build)");
    return true;
}

void ZARNDiscoveryServer::stop()
{
    if (m_running.exchange(false)) {
        LOG_INFO("[Discovery] Discovery server stopped");
    }
}
