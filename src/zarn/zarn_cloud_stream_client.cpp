#include "zarn/zarn_cloud_stream_client.h"

#include <filesystem>
#include <system_error>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_device.h"

namespace zarn {

CloudStreamClient::~CloudStreamClient()
{
    stop();
}

stl::ErrorE CloudStreamClient::configLoad()
{
    const nlohmann::json section = ConfigManager::instance().getSection("cloud_stream");
    stl::LockGuard<stl::Mutex> guard(m_configMutex);
    return m_loader.load(section, m_config);
}

CloudStreamClientConfig CloudStreamClient::config() const
{
    stl::LockGuard<stl::Mutex> guard(m_configMutex);
    return m_config;
}

bool CloudStreamClient::start(DeviceManager& deviceManager)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_configMutex);
        m_deviceManager = &deviceManager;
    }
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
    CloudStreamClientConfig config;
    DeviceManager* deviceManager = nullptr;
    {
        stl::LockGuard<stl::Mutex> guard(m_configMutex);
        config = m_config;
        deviceManager = m_deviceManager;
    }
    // The files the next connection uses; the constructed names need the serial number.
    std::string serial;
    if ((config.cert_path.empty() || config.key_path.empty()) && deviceManager != nullptr) {
        serial = deviceManager->deviceGet().info.serial_number.get().c_str();
    }
    const bool named = (!config.cert_path.empty() && !config.key_path.empty()) || !serial.empty();
    const auto present = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    };
    if (!named || !present(config.certificateFile(serial)) || !present(config.keyFile(serial)) ||
        (config.verify_cert && !present(config.cert_chain_path))) {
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
