// The station's identity: serial number from the device certificate, machine description files,
// board serial from the processor information, and the hardware configuration code.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <filesystem>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"

namespace zarn {

namespace {

constexpr const char kCnPrefix[] = "station-";
constexpr size_t kCnPrefixLength = sizeof(kCnPrefix) - 1;

void trimRight(std::string& text, const char* characters)
{
    const size_t end = text.find_last_not_of(characters);
    text.erase(end == std::string::npos ? 0 : end + 1);
}

struct FileCloser {
    void operator()(FILE* file) const
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The model's code; empty for a model without one.
const char* modelCode(device::DeviceModelE model)
{
    switch (model) {
    case device::DeviceModelE::Vireo:
    case device::DeviceModelE::VireoS:
    case device::DeviceModelE::VireoQ:
        return "VRO";
    case device::DeviceModelE::Wren:
        return "WRN";
    case device::DeviceModelE::Heron:
        return "HRN";
    case device::DeviceModelE::Finch:
        return "FNC";
    case device::DeviceModelE::Linnet:
        return "LNT";
    case device::DeviceModelE::VireoMax:
        return "VROX";
    case device::DeviceModelE::Petrel:
        return "PTL";
    default:
        return "";
    }
}

void appendGroup(std::string& code, uint64_t count, const char* suffix)
{
    if (count == 0) {
        return;
    }
    if (count >= 2) {
        code += std::to_string(count);
    }
    code += suffix;
}

// The persisted board serial of the "device" section; empty when missing or not a text.
std::string persistedRpiSerial()
{
    const nlohmann::json device = ConfigManager::instance().getSection("device");
    const auto value = device.find("rpi_serial");
    if (value == device.end() || !value->is_string()) {
        return std::string();
    }
    return value->get<std::string>();
}

}  // namespace

bool readFirstLine(const std::string& path, std::string& line)
{
    std::ifstream in(path);
    if (!in.is_open()) {
        return false;
    }
    line.clear();
    std::getline(in, line);
    trimRight(line, " \n\r");
    return true;
}

stl::String loadSerialNumberFromCert(const std::string& path)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        LOG_ERROR("[DeviceInfo] Could not open certificate file: {}", path);
        return stl::String();
    }
    std::unique_ptr<X509, X509Deleter> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    file.reset();
    if (!certificate) {
        ERR_clear_error();
        LOG_ERROR("[DeviceInfo] Could not read certificate: {}", path);
        return stl::String();
    }
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    if (subject == nullptr) {
        LOG_ERROR("[DeviceInfo] Could not get subject name from certificate: {}", path);
        return stl::String();
    }
    // The subject may hold several common names; the last one wins.
    int position = -1;
    int last = -1;
    while ((position = X509_NAME_get_index_by_NID(subject, NID_commonName, position)) >= 0) {
        last = position;
    }
    if (last < 0) {
        LOG_ERROR("[DeviceInfo] Certificate has no CN field: {}", path);
        return stl::String();
    }
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, last);
    ASN1_STRING* data = entry != nullptr ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    if (data == nullptr) {
        LOG_ERROR("[DeviceInfo] Could not read CN entry data: {}", path);
        return stl::String();
    }
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    const int length = ASN1_STRING_length(data);
    if (bytes == nullptr || length <= 0) {
        LOG_ERROR("[DeviceInfo] CN entry empty: {}", path);
        return stl::String();
    }
    const std::string cn(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    if (cn.size() > kCnPrefixLength && cn.compare(0, kCnPrefixLength, kCnPrefix) == 0) {
        const std::string rest = cn.substr(kCnPrefixLength);
        return stl::String(rest.c_str(), rest.size());
    }
    return stl::String(cn.c_str(), cn.size());
}

stl::Version readMachineVersionFile(const std::string& path, bool* ok)
{
    std::string line;
    if (!readFirstLine(path, line)) {
        if (ok != nullptr) {
            *ok = false;
        }
        return stl::Version(0, 0, 0);
    }
    stl::Version version(0, 0, 0);
    const bool parsed = version.parse(stl::String(line.c_str(), line.size()));
    if (!parsed) {
        version = stl::Version(0, 0, 0);
    }
    if (ok != nullptr) {
        *ok = parsed;
    }
    return version;
}

stl::String readCpuinfoSerial(const std::string& path)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 6, "Serial") != 0) {
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        const size_t start = value.find_first_not_of(" \t");
        value.erase(0, start == std::string::npos ? value.size() : start);
        trimRight(value, "\t\n\r ");
        return stl::String(value.c_str(), value.size());
    }
    return stl::String();
}

stl::String buildHardwareConfig(device::DeviceModelE model, uint64_t sockets, uint64_t t1Cables, uint64_t t2Cables)
{
    std::string code = modelCode(model);
    if (code.empty()) {
        return stl::String();
    }
    appendGroup(code, sockets, "Z");
    appendGroup(code, t1Cables, "T1");
    appendGroup(code, t2Cables, "T2");
    return stl::String(code.c_str(), code.size());
}

stl::ErrorE DeviceManager::infoLoad()
{
    // 1. Serial number from the device certificate's common name.
    const std::string certPath = identity::deviceCertificatePath();
    stl::String serial;
    std::error_code error;
    if (std::filesystem::exists(certPath, error)) {
        serial = loadSerialNumberFromCert(certPath);
    } else {
        LOG_ERROR("[DeviceManager] Device certificate not found: {}", certPath);
    }
    if (serial.length() == 0) {
        LOG_WARN("[DeviceManager] Could not extract machine ID from certificate: {}", certPath);
    }
    LOG_INFO("[DeviceManager] Machine ID (from cert CN): \"{}\"", serial);

    // 2., 3. Platform and model files: logged only; the model comes from the configuration.
    std::string line;
    const std::string platformPath = identity::machinePlatformPath();
    if (readFirstLine(platformPath, line)) {
        LOG_DEBUG("[DeviceManager] Machine platform: \"{}\"", line);
    } else {
        LOG_WARN("[DeviceManager] Machine platform file not found: {}", platformPath);
    }
    const std::string modelPath = identity::machineModelPath();
    if (readFirstLine(modelPath, line)) {
        LOG_DEBUG("[DeviceManager] Machine model: \"{}\"", line);
    } else {
        LOG_WARN("[DeviceManager] Machine model file not found: {}", modelPath);
    }

    // 4. Firmware version.
    const std::string versionPath = identity::machineVersionPath();
    bool versionRead = false;
    const stl::Version version = readMachineVersionFile(versionPath, &versionRead);
    if (!versionRead) {
        LOG_WARN("[DeviceManager] Machine version file missing or unparseable: {} — defaulting to 0.0.0", versionPath);
    } else {
        LOG_DEBUG("[DeviceManager] Machine version: \"{}\"", version.toString());
    }

    // 5.-8. Board serial: the processor information, else the persisted value.
    std::string boardSerial = readCpuinfoSerial(identity::cpuinfoPath()).c_str();
    const std::string persisted = persistedRpiSerial();
    if (boardSerial.empty()) {
        if (persisted.empty()) {
            LOG_WARN("[DeviceManager] RPi serial unavailable (no /proc/cpuinfo Serial line and no config fallback)");
        } else {
            boardSerial = persisted;
            LOG_INFO("[DeviceManager] /proc/cpuinfo has no Serial line; using persisted RPi serial \"{}\"",
                     boardSerial);
        }
    }
    // An empty value never overwrites a persisted one.
    const bool persist = !boardSerial.empty() && boardSerial != persisted;

    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_info.serial_number.set(serial);
        m_info.fw_version.set(version);
        m_info.rpi_serial.set(stl::String(boardSerial.c_str(), boardSerial.size()));
    }
    LOG_INFO("[DeviceManager] RPi serial: \"{}\"", boardSerial);

    // 9. Persist a new board serial.
    if (persist) {
        ConfigManager& config = ConfigManager::instance();
        {
            auto device = config.lockSection("device");
            (*device)["rpi_serial"] = boardSerial;
        }
        config.markDirty();
        const stl::ErrorE saved = config.saveIfDirty();
        if (saved != stl::ErrorE::Ok) {
            LOG_WARN("[DeviceManager] Could not persist RPi serial to config.json ({})", static_cast<uint32_t>(saved));
        }
    }
    return stl::ErrorE::Ok;
}

void DeviceManager::recomputeHwConfig()
{
    uint64_t sockets = 0;
    uint64_t t1Cables = 0;
    uint64_t t2Cables = 0;
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    for (const cp::InternalId& id : registry.getIds()) {
        cp::general::DeveloperConfig config;
        if (registry.developerGetConfig(id, config) != stl::ErrorE::Ok) {
            continue;
        }
        const stl::String& outlet = config.outlet_type.get();
        if (outlet == "cable") {
            if (config.outlet_standard.get() == "type2") {
                ++t2Cables;
            } else {
                ++t1Cables;
            }
        } else if (outlet == "socket" || outlet == "socket_with_lock") {
            ++sockets;
        }
    }
    stl::String code;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        code = buildHardwareConfig(m_info.model.get(), sockets, t1Cables, t2Cables);
        m_info.hw_config.set(code);
    }
    LOG_INFO("[DeviceManager] hardware_configuration: \"{}\"", code);
}

}  // namespace zarn
