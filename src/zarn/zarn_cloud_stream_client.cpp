#include "zarn/zarn_cloud_stream_client.h"

#include <filesystem>
#include <system_error>

#include "log/logging.h"
#include "zarn/zarn_identity_files.h"

namespace zarn {

CloudStreamClient::~CloudStreamClient()
{
    stop();
}

bool CloudStreamClient::start()
{
    if (m_running.exchange(true)) {
        return true;
    }
    LOG_INFO("[CLOUD] Cloud link started (this build does not connect to the cloud server)");
    return true;
}

void CloudStreamClient::stop()
{
    if (m_running.exchange(false)) {
        LOG_INFO("[CLOUD] Cloud link stopped");
    }
}

int CloudStreamClient::connectionStatus() const
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(identity::deviceCertificatePath(), error)) {
        return static_cast<int>(ConnectionStatusE::CertificateNotFound);
    }
    return static_cast<int>(ConnectionStatusE::Disconnected);
}

ServerSyncVersions CloudStreamClient::serverSyncVersions() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_serverVersions;
}

void CloudStreamClient::clearServerSyncVersions()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_serverVersions = ServerSyncVersions{};
}

}  // namespace zarn
