#include "zarn/zarn_cloud_stream_client.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "log/logging.h"
#include "zarn/zarn_identity_files.h"

namespace zarn {

bool readServerSyncVersions(const nlohmann::json& object, ServerSyncVersions& versions)
{
    if (!object.is_object()) {
        return false;
    }
    const std::pair<const char*, uint64_t ServerSyncVersions::*> keys[] = {
        {"config", &ServerSyncVersions::config},       {"timer", &ServerSyncVersions::timer},
        {"rfid_card", &ServerSyncVersions::rfid_card}, {"energymeter", &ServerSyncVersions::energymeter},
        {"evse", &ServerSyncVersions::evse},           {"rfid_card_reader", &ServerSyncVersions::rfid_card_reader},
    };
    for (const auto& key : keys) {
        const auto it = object.find(key.first);
        if (it == object.end()) {
            continue;
        }
        // A parsed non-negative number is unsigned; one built in memory may be a signed integer.
        const bool unsignedNumber = it->is_number_unsigned() || (it->is_number_integer() && it->get<int64_t>() >= 0);
        if (!unsignedNumber) {
            LOG_WARN("[CLOUD] sync_versions.{} is not an unsigned number ({}) — skipped", key.first, it->type_name());
            continue;
        }
        versions.*key.second = it->get<uint64_t>();
    }
    versions.received = true;
    return true;
}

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
