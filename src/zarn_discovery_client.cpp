#include "zarn_discovery_client.h"

#include "log/logging.h"

ZARNDiscoveryClient& ZARNDiscoveryClient::instance()
{
    static ZARNDiscoveryClient s_instance;
    return s_instance;
}

bool ZARNDiscoveryClient::start(stl::timer::Countdown announce)
{
    if (m_running.exchange(true)) {
        LOG_WARN("[Discovery] Discovery client already running");
        return false;
    }
    m_periodNs.store(announce.period().count());
    LOG_INFO("[Discovery] Discovery client started (period {} ms; announcements are not sent in this build)",
             stl::time::Millis(announce.period()).value());
    return true;
}

void ZARNDiscoveryClient::stop()
{
    if (m_running.exchange(false)) {
        LOG_INFO("[Discovery] Discovery client stopped");
    }
}
