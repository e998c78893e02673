#include "zarn/config_manager.h"

#include <string>
#include <system_error>
#include <utility>

#include "log/logging.h"
#include "parsers/json.h"
#include "stl/time.h"

// The remote-support and cloud endpoints written into a generated document. This project runs
// no such servers, so they are empty (not configured) unless a build supplies its own or an
// installer sets them; a stored file keeps the addresses it holds.
#ifndef ZARN_DEFAULT_SUPPORT_SERVER_ADDRESS
#define ZARN_DEFAULT_SUPPORT_SERVER_ADDRESS ""
#endif
#ifndef ZARN_DEFAULT_CLOUD_ADDRESS
#define ZARN_DEFAULT_CLOUD_ADDRESS ""
#endif

namespace zarn {

const char* defaultSupportServerAddress()
{
    return ZARN_DEFAULT_SUPPORT_SERVER_ADDRESS;
}

namespace {

using json = nlohmann::json;

// At most this many broken copies of one second are kept beside the file (".broken-<time>",
// ".broken-<time>-2", ...).
constexpr unsigned int kMaxAsideCopies = 100;

std::string key(const stl::String& name)
{
    return std::string(name.c_str(), name.length());
}

bool entryExists(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::filesystem::path withSuffix(const std::filesystem::path& path, const std::string& suffix)
{
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// The sections of the document, in the order of a new one.
constexpr const char* kSectionNames[] = {"device", "led",     "energymeters", "buttons",
                                         "rfid",   "modbus",  "protocols",    "charging_points",
                                         "group",  "support", "cloud_stream"};

// The sections that are lists; every other one is an object.
bool isListSection(const std::string& name)
{
    return name == "energymeters" || name == "buttons" || name == "charging_points";
}

// Keeps an unusable file beside it as "<file>.broken-<local time>" ("config.json.broken-
// 20261228T105300"; "-2", "-3" ... added when that name is taken), so that writing the good
// document never destroys what the installer or an older firmware left there. The file is
// renamed, or copied when `copy` (it then stays in place until it is replaced). The kept path,
// or empty (logged) when it could not be kept.
std::string keepAside(const std::filesystem::path& file, bool copy)
{
    const stl::time::DateTime now;
    const std::string stamp = fmt::format(".broken-{:04}{:02}{:02}T{:02}{:02}{:02}", now.year(), now.month(),
                                          now.monthDay(), now.hours(), now.minutes(), now.seconds());
    for (unsigned int n = 1; n <= kMaxAsideCopies; ++n) {
        const auto target = withSuffix(file, n == 1 ? stamp : stamp + "-" + std::to_string(n));
        if (entryExists(target)) {
            continue;
        }
        std::error_code ec;
        if (copy) {
            std::filesystem::copy_file(file, target, std::filesystem::copy_options::none, ec);
        } else {
            std::filesystem::rename(file, target, ec);
        }
        if (ec) {
            LOG_ERROR("[ConfigManager] Could not keep unusable config {} as {}: {}", file.string(), target.string(),
                      ec.message());
            return std::string();
        }
        return target.string();
    }
    LOG_ERROR("[ConfigManager] Could not keep unusable config {}: {} copies of this second exist already",
              file.string(), kMaxAsideCopies);
    return std::string();
}

json colour(int red, int green, int blue)
{
    return json::array({red, green, blue});
}

}  // namespace

const json ConfigManager::s_emptyObject = json::object();

// ---------------------------------------------------------------------------------------------
// Locked sections

ConfigManager::LockedSection::LockedSection(LockedSection&& other) noexcept
    : m_lock(std::exchange(other.m_lock, nullptr)), m_section(other.m_section)
{
}

ConfigManager::LockedSection::~LockedSection()
{
    if (m_lock != nullptr) {
        m_lock->unlock();
    }
}

ConfigManager::ConstLockedSection::ConstLockedSection(ConstLockedSection&& other) noexcept
    : m_lock(std::exchange(other.m_lock, nullptr)), m_section(other.m_section)
{
}

ConfigManager::ConstLockedSection::~ConstLockedSection()
{
    if (m_lock != nullptr) {
        m_lock->unlock();
    }
}

// ---------------------------------------------------------------------------------------------

ConfigManager& ConfigManager::instance()
{
    static ConfigManager manager;
    return manager;
}

ConfigManager::ConfigManager() : m_lock("ConfigManager")
{
}

stl::ErrorE ConfigManager::init(const std::filesystem::path& path)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (m_initialized.load()) {
        LOG_WARN("[ConfigManager] Already initialized");
        return stl::ErrorE::Ok;
    }
    m_path = path;
    LOG_INFO("[ConfigManager] Initializing with path: {}", m_path.string());

    if (entryExists(m_path)) {
        stl::parser::JsonLoadReport report;
        const std::string backupPath = withSuffix(m_path, ".backup").string();
        if (_load(report) == stl::ErrorE::Ok) {
            if (!report.fromBackup) {
                LOG_INFO("[ConfigManager] Loaded existing config from {}", m_path.string());
                _replaceMistypedSections();
            } else {
                _replaceBrokenFile(report.fileReason, backupPath);
            }
            m_initialized.store(true);
            return stl::ErrorE::Ok;
        }
        // Neither the file nor its backup can be used. Both go aside, or the second save of the
        // defaults would overwrite the backup.
        std::string kept = keepAside(m_path, false);
        if (kept.empty()) {
            return stl::ErrorE::FilesystemError;
        }
        if (entryExists(backupPath)) {
            const std::string keptBackup = keepAside(backupPath, false);
            if (keptBackup.empty()) {
                return stl::ErrorE::FilesystemError;
            }
            kept += " and " + keptBackup;
        }
        LOG_WARN("[ConfigManager] Failed to load config from {}, regenerating defaults ({}: {}; {}: {}); kept as {}",
                 m_path.string(), m_path.string(), report.fileReason, backupPath, report.backupReason, kept);
    }

    LOG_DEBUG("[ConfigManager] Generating default config");
    generateDefaults();
    const auto saved = stl::parser::JSON_save(m_path, m_config);
    if (saved != stl::ErrorE::Ok) {
        LOG_ERROR("[ConfigManager] Failed to save initial config to {}", m_path.string());
        return saved;
    }
    m_initialized.store(true);
    m_dirty.store(false);
    LOG_INFO("[ConfigManager] Initialized successfully");
    return stl::ErrorE::Ok;
}

stl::ErrorE ConfigManager::_load(stl::parser::JsonLoadReport& report)
{
    constexpr const char* kNoObject = "it holds no JSON object";
    json loaded;
    const auto result = stl::parser::JSON_load(m_path, loaded, &report);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    if (loaded.is_object()) {
        m_config = std::move(loaded);
        return stl::ErrorE::Ok;
    }
    // Sections are found by name, so a document must be an object. The load fell back to the
    // backup only when the file did not parse; a file that parses as something else gets its
    // backup tried here.
    if (report.fromBackup) {
        report.backupReason = kNoObject;
        return stl::ErrorE::InvalidConfig;
    }
    report.fileResult = stl::ErrorE::InvalidConfig;
    report.fileReason = kNoObject;
    json backup;
    if (stl::parser::JSON_load_internal(withSuffix(m_path, ".backup"), backup, &report.backupReason) ==
        stl::ErrorE::Ok) {
        if (backup.is_object()) {
            m_config = std::move(backup);
            report.fromBackup = true;
            return stl::ErrorE::Ok;
        }
        report.backupReason = kNoObject;
    }
    return stl::ErrorE::InvalidConfig;
}

void ConfigManager::_replaceBrokenFile(const std::string& reason, const std::string& backupPath)
{
    // The broken file is copied aside before the good document replaces it, so that the path
    // holds a whole document at every moment; the backup stays as it is.
    const std::string kept = keepAside(m_path, true);
    if (kept.empty()) {
        LOG_WARN("[ConfigManager] {} could not be used: {}; the previous settings from {} are in force",
                 m_path.string(), reason, backupPath);
        return;
    }
    if (stl::parser::JSON_replace(m_path, m_config) != stl::ErrorE::Ok) {
        LOG_ERROR("[ConfigManager] Failed to save config to {}", m_path.string());
    }
    LOG_WARN(
        "[ConfigManager] {} could not be used: {}; it is kept as {}, and the previous settings (from {}, as "
        "they were before the last change the station saved) are in force",
        m_path.string(), reason, kept, backupPath);
}

void ConfigManager::_replaceMistypedSections()
{
    // Every section is an object but the three lists. A section of the other kind (a hand edit
    // such as "device": "oops") would be read as empty by its owner: it gets its defaults here,
    // once, with one warning, and the file as it was is kept aside as a broken one is.
    std::string names;
    for (const char* name : kSectionNames) {
        const auto it = m_config.find(name);
        if (it == m_config.end()) {
            continue;
        }
        const bool list = isListSection(name);
        if (list ? it->is_array() : it->is_object()) {
            continue;
        }
        names += std::string(names.empty() ? "" : ", ") + "\"" + name + "\" (" + it->type_name() + ")";
    }
    if (names.empty()) {
        return;
    }
    const std::string kept = keepAside(m_path, true);
    for (const char* name : kSectionNames) {
        const auto it = m_config.find(name);
        if (it != m_config.end() && !(isListSection(name) ? it->is_array() : it->is_object())) {
            generateDefaultSection(name);
        }
    }
    if (stl::parser::JSON_replace(m_path, m_config) != stl::ErrorE::Ok) {
        LOG_ERROR("[ConfigManager] Failed to save config to {}", m_path.string());
    }
    LOG_WARN(
        "[ConfigManager] {}: sections of the wrong kind replaced by their defaults: {}; the file as it was is "
        "kept as {}",
        m_path.string(), names, kept.empty() ? std::string("(not kept)") : kept);
}

// ---------------------------------------------------------------------------------------------
// Section access

const json& ConfigManager::_findConst(const stl::String& name) const
{
    if (!m_config.is_object()) {
        return s_emptyObject;
    }
    const auto it = m_config.find(key(name));
    return it == m_config.end() ? s_emptyObject : *it;
}

json& ConfigManager::_objectSection(const stl::String& name)
{
    if (!m_config.is_object()) {
        m_config = json::object();
    }
    const auto k = key(name);
    auto it = m_config.find(k);
    if (it == m_config.end()) {
        it = m_config.emplace(k, json::object()).first;
    }
    m_dirty.store(true);
    return *it;
}

json& ConfigManager::_arraySection(const stl::String& name)
{
    if (!m_config.is_object()) {
        m_config = json::object();
    }
    auto& member = m_config[key(name)];
    if (!member.is_array()) {
        member = json::array();
    }
    m_dirty.store(true);
    return member;
}

ConfigManager::LockedSection ConfigManager::lockSection(const stl::String& name)
{
    m_lock.lock();
    try {
        return LockedSection(m_lock, _objectSection(name));
    } catch (...) {
        m_lock.unlock();
        throw;
    }
}

ConfigManager::LockedSection ConfigManager::lockArraySection(const stl::String& name)
{
    m_lock.lock();
    try {
        return LockedSection(m_lock, _arraySection(name));
    } catch (...) {
        m_lock.unlock();
        throw;
    }
}

ConfigManager::ConstLockedSection ConfigManager::lockSectionConst(const stl::String& name) const
{
    m_lock.lock();
    return ConstLockedSection(m_lock, _findConst(name));
}

json& ConfigManager::section(const stl::String& name)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _objectSection(name);
}

json& ConfigManager::arraySection(const stl::String& name)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _arraySection(name);
}

const json& ConfigManager::sectionConst(const stl::String& name) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _findConst(name);
}

json ConfigManager::getSection(const stl::String& name) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _findConst(name);
}

void ConfigManager::setSection(const stl::String& name, const json& value)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_config.is_object()) {
        m_config = json::object();
    }
    m_config[key(name)] = value;
    m_dirty.store(true);
}

// ---------------------------------------------------------------------------------------------
// Saving

stl::ErrorE ConfigManager::save()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return _saveLocked();
}

stl::ErrorE ConfigManager::saveIfDirty()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    if (!m_dirty.load()) {
        return stl::ErrorE::Ok;
    }
    return _saveLocked();
}

stl::ErrorE ConfigManager::_saveLocked()
{
    if (m_path.empty()) {
        LOG_ERROR("[ConfigManager] Failed to save config to {}", m_path.string());
        return stl::ErrorE::NotInitialized;
    }
    // The flag is cleared before the write, so that a markDirty() from another thread during the
    // write is not lost; a failed write raises it again.
    const bool wasDirty = m_dirty.exchange(false);
    const auto result = stl::parser::JSON_save(m_path, m_config);
    if (result != stl::ErrorE::Ok) {
        if (wasDirty) {
            m_dirty.store(true);
        }
        LOG_ERROR("[ConfigManager] Failed to save config to {}", m_path.string());
        return result;
    }
    LOG_DEBUG("[ConfigManager] Config saved to {}", m_path.string());
    return stl::ErrorE::Ok;
}

// ---------------------------------------------------------------------------------------------
// Default document

stl::ErrorE ConfigManager::generateDefaults()
{
    m_config = json::object();
    m_config["version"] = CONFIG_VERSION;
    for (const char* name : kSectionNames) {
        generateDefaultSection(name);
    }
    return stl::ErrorE::Ok;
}

void ConfigManager::generateDefaultSection(const stl::String& name)
{
    if (isListSection(name.c_str())) {
        m_config[key(name)] = json::array();
        return;
    }

    json s = json::object();
    if (name == "device") {
        s["name"] = "ZARN charger";
        s["operator_name"] = "ZARN tech";
        s["auto_authorize"] = false;
        s["deactivate"] = false;
        s["deactivated_temporarily"] = false;
        s["reactivation_timestamp"] = 0;
        s["charging_strategy"] = "boost";
        s["charging_restoration"] = false;
        s["charging_restoration_max_downtime_sec"] = 0;
        s["charging_power_max_user"] = 22000;
        s["main_circuit_breaker_current_max"] = 32;
        s["charger_circuit_breaker_current_max"] = 32;
        s["input_phase_count"] = 1;
        s["restrict_charging_on_energymeter_connection_loss"] = true;
        s["restrict_charging_on_electrical_network_anomaly_detection"] = true;
        s["restrict_charging_on_ocpp_connection_loss"] = true;
        s["restrict_charging_on_critical_temperature"] = true;
        s["vendor"] = "ZARN tech";
        s["model"] = "Vireo";
    } else if (name == "led") {
        s["brightness_max"] = 100;
        s["brightness_auto"] = true;
        // Every colour has a "_default" twin that holds the factory value.
        const struct {
            const char* key;
            int red, green, blue;
        } colours[] = {
            {"led_color_auth_required", 0, 100, 255},
            {"led_color_auth_not_required", 0, 255, 20},
            {"led_color_charging", 0, 255, 20},
            {"led_color_charging_done", 255, 255, 255},
            {"led_color_ev_connected", 0, 100, 255},
            {"led_color_cannot_authorize_error", 0, 0, 255},
            {"led_color_init", 255, 255, 255},
            {"led_color_rfid_rejected", 255, 0, 0},
            {"led_color_rfid_accepted", 0, 255, 0},
            {"led_color_general_error", 255, 0, 0},
            {"led_color_energymeter_offline", 255, 0, 255},
            {"led_color_rfid_reader_offline", 255, 255, 0},
            {"led_color_timer_idle", 0, 100, 255},
            {"led_color_insufficient_current", 0, 255, 20},
        };
        for (const auto& c : colours) {
            s[c.key] = colour(c.red, c.green, c.blue);
            s[std::string(c.key) + "_default"] = colour(c.red, c.green, c.blue);
        }
        s["led_strip"] = json::array();
        s["led_zone"] = json::array();
    } else if (name == "rfid") {
        s["rfid_authorization_enabled"] = true;
        s["readers_config"] = json::array();
    } else if (name == "modbus") {
        s["enabled"] = true;
        s["ip"] = "0.0.0.0";
        s["port"] = 30502;
    } else if (name == "protocols") {
        json userAccess = json::object();
        userAccess["modbus_tcp"] = false;
        userAccess["mqtt"] = false;

        json modbusTcp = json::object();
        modbusTcp["enabled"] = false;
        modbusTcp["port"] = 30502;

        json mqtt = json::object();
        mqtt["enabled"] = false;
        mqtt["broker_address"] = "";
        mqtt["port"] = 1883;
        mqtt["username"] = "";
        mqtt["password"] = "";
        mqtt["topic"] = "";
        mqtt["client_id"] = "";
        mqtt["use_tls"] = false;
        mqtt["insecure_skip_verify"] = false;
        mqtt["ca_cert"] = "";
        mqtt["client_cert"] = "";
        mqtt["client_key"] = "";

        json ocpp = json::object();
        ocpp["enabled"] = false;
        ocpp["version"] = "1.6";
        ocpp["station_id"] = "";
        ocpp["heartbeat_interval"] = 30;
        for (const char* version : {"ocpp16", "ocpp20"}) {
            json server = json::object();
            server["server_url"] = "";
            server["use_ssl"] = false;
            server["insecure_skip_verify"] = false;
            server["ca_cert"] = "";
            server["client_cert"] = "";
            server["client_key"] = "";
            ocpp[version] = std::move(server);
        }

        s["user_access"] = std::move(userAccess);
        s["modbus_tcp"] = std::move(modbusTcp);
        s["mqtt"] = std::move(mqtt);
        s["ocpp"] = std::move(ocpp);
    } else if (name == "group") {
        s["topological_group_id"] = 0;
        s["energy_group_id"] = 0;
        s["is_master"] = false;
        s["discovery_enabled"] = true;
    } else if (name == "support") {
        s["allow_remote_support"] = false;
        s["server_address"] = defaultSupportServerAddress();
        s["server_public_key"] = "";
    } else if (name == "cloud_stream") {
        s["address"] = ZARN_DEFAULT_CLOUD_ADDRESS;
        s["port"] = 20020U;
        s["log_dir"] = "/var/log/zarn";
        s["max_request_size"] = 1048576;   // 1 MiB
        s["max_response_size"] = 1048576;  // 1 MiB
        s["max_file_size"] = 1073741824;   // 1 GiB
        s["reconnect_timeout_sec"] = 10;
        s["cert_chain_path"] = "/data/cert/ca/server-ca-chain.cert.pem";
        s["cert_path"] = "/data/cert/client/device.crt";
        s["key_path"] = "/data/cert/client/device.key";
        s["cert_dir"] = "/data/cert/client";
        s["private_key_dir"] = "/data/cert/client";
        s["verify_cert"] = true;
        // The cloud server's certificate name is checked unless an installer turns it off.
        s["skip_hostname_check"] = false;
    } else {
        return;  // not a generated section: the document stays as it is
    }
    m_config[key(name)] = std::move(s);
}

}  // namespace zarn
