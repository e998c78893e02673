#include "zarn/rfid/rfid_manager.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "drivers/board/rs485_manager.h"
#include "drivers/rfid/elatec_firmware_updater.h"
#include "drivers/rfid/elatec_twn4_serial.h"
#include "drivers/rfid/netronix_rs485.h"
#include "drivers/rfid/virtual_rfid_reader.h"
#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_rs485_service.h"

namespace zarn::rfid {

using stl::driver::rfid::ConnectionTypeE;
using stl::driver::rfid::ElatecTWN4_Serial;
using stl::driver::rfid::ManufacturerE;
using stl::driver::rfid::ModelE;
using stl::driver::rfid::RFIDConnectionStateE;
using stl::driver::rfid::RFIDReaderBase;
using stl::driver::rfid::VirtualRFIDReader;

namespace {

constexpr const char* kSection = "rfid";
constexpr long kReaderUseWarnMs = 10000;  // a destruction waiting this long for a reader in use says so

uint32_t number(ManufacturerE value)
{
    return static_cast<uint32_t>(value);
}

// Channel 1 when the RS-485 service runs and offers it; null otherwise.
stl::driver::board::RS485* netronixChannel()
{
    if (!RS485Service::instance().available()) {
        return nullptr;
    }
    return stl::driver::board::RS485Manager::instance().getChannel(RFIDManager::kNetronixChannel);
}
uint32_t number(ModelE value)
{
    return static_cast<uint32_t>(value);
}
uint32_t number(ConnectionTypeE value)
{
    return static_cast<uint32_t>(value);
}

}  // namespace

// Counts a reader as used outside the manager lock for the guard's life (taken under the lock).
class RFIDManager::ReaderUse {
public:
    // `flag`, when given, is raised now and lowered with the use.
    explicit ReaderUse(RFIDManager& manager, bool* flag = nullptr) : m_manager(manager), m_flag(flag)
    {
        ++m_manager.m_readerUsers;
        if (m_flag != nullptr) {
            *m_flag = true;
        }
    }
    ~ReaderUse()
    {
        stl::LockGuard<stl::Mutex> guard(m_manager.m_lock);
        --m_manager.m_readerUsers;
        if (m_flag != nullptr) {
            *m_flag = false;
        }
        m_manager.m_readersIdle.notify_all();
    }
    ReaderUse(const ReaderUse&) = delete;
    ReaderUse& operator=(const ReaderUse&) = delete;

private:
    RFIDManager& m_manager;
    bool* m_flag;
};

RFIDManager& RFIDManager::instance()
{
    static RFIDManager s_instance;
    return s_instance;
}

RFIDManager::RFIDManager() : Runnable(stl::String("RFID-Manager"))
{
}

RFIDManager::~RFIDManager()
{
    if (running()) {
        stop();
    }
    DetachedReaders taken;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        taken = _takeReaders();
    }
    _destroyReaders(std::move(taken));
}

// ----- configuration ----------------------------------------------------------------------

stl::ErrorE RFIDManager::_configLoad()
{
    try {
        const nlohmann::json section = ConfigManager::instance().getSection(kSection);
        if (section.is_null() || (section.is_object() && section.empty())) {
            LOG_INFO("RFID config section empty, saving defaults");
            return _configSave();
        }
        const stl::ErrorE result = m_config.deserialize(section);
        // Identifiers loaded from storage are taken, so that no new item is given one of them.
        for (const RFIDConfig& entry : m_config.readers_config) {
            cp::InternalId::reserve(entry.internal_id.get());
        }
        return result;
    } catch (const std::exception& error) {
        LOG_CRITICAL("RFID config is not valid. Exception occured: {}", error.what());
    } catch (...) {
        LOG_CRITICAL("RFID config is not valid.");
    }
    return stl::ErrorE::InvalidConfig;
}

stl::ErrorE RFIDManager::_configSave()
{
    LOG_DEBUG("Saving RFID config");
    ConfigManager& config = ConfigManager::instance();
    config.setSection(kSection, m_config.serialize());
    config.markDirty();
    const stl::ErrorE result = config.saveIfDirty();
    if (result == stl::ErrorE::Ok) {
        LOG_DEBUG("Saving RFID config DONE");
    } else {
        LOG_ERROR("RFID config cannot be saved: {}", static_cast<uint32_t>(result));
    }
    return result;
}

RFIDManagerConfig RFIDManager::config() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_config;
}

bool RFIDManager::start()
{
    if (running()) {
        LOG_WARN("RFIDManager is already running");
        return false;
    }
    try {
        if (initialize() != stl::ErrorE::Ok) {
            LOG_ERROR("RFIDManager cannot be started, initialization error");
            return false;
        }
        return Runnable::start(&RFIDManager::worker, this);
    } catch (const std::exception& error) {
        LOG_CRITICAL("RFIDManager start failed: {}", error.what());
    } catch (...) {
        LOG_CRITICAL("RFIDManager start failed");
    }
    return false;
}

void RFIDManager::stop()
{
    m_wake.requestStop();
    Runnable::stop();
    m_wake.clearStop();
}

stl::ErrorE RFIDManager::initialize()
{
    stl::LockGuard<stl::Mutex> configuring(m_configureLock);
    DetachedReaders old;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const stl::ErrorE loaded = _configLoad();
        if (loaded != stl::ErrorE::Ok) {
            LOG_WARN("RFIDManager config load failed, using defaults: {}", static_cast<uint32_t>(loaded));
        }
        unsigned long count = 0;
        const stl::ErrorE counted = ZARNDatabase::instance().getRFIDCardCount(count);
        if (counted != stl::ErrorE::Ok) {
            LOG_ERROR("RFIDManager cannot get RFID card count from database {}", static_cast<uint32_t>(counted));
            return counted;
        }
        m_cardCount = count;
        old = _takeReaders();
    }
    _destroyReaders(std::move(old));

    stl::driver::board::RS485* bus = netronixChannel();
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _createReaders(bus);
    LOG_INFO("RFIDManager initialized with {} cards and {} readers", m_cardCount, m_readers.size());
    return stl::ErrorE::Ok;
}

void RFIDManager::configure(const RFIDManagerConfig& config)
{
    stl::LockGuard<stl::Mutex> configuring(m_configureLock);
    DetachedReaders old;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const std::vector<RFIDConfig> oldEntries = m_config.readers_config;
        m_config = config;

        for (RFIDConfig& entry : m_config.readers_config) {
            const cp::InternalId id = entry.internal_id.get();
            if (!id.isSet()) {
                entry.internal_id.set(cp::InternalId::generate());
                entry.sync_version.set(nextSyncVersion());
                continue;
            }
            cp::InternalId::reserve(id);
            const auto previous = std::find_if(oldEntries.begin(), oldEntries.end(),
                                               [&](const RFIDConfig& e) { return e.internal_id.get() == id; });
            if (previous != oldEntries.end() && entry.sameReader(*previous)) {
                entry.sync_version = previous->sync_version;
            } else {
                entry.sync_version.set(nextSyncVersion());
            }
        }
        for (const RFIDConfig& previous : oldEntries) {
            const cp::InternalId id = previous.internal_id.get();
            const bool kept = std::any_of(m_config.readers_config.begin(), m_config.readers_config.end(),
                                          [&](const RFIDConfig& e) { return e.internal_id.get() == id; });
            if (id.isSet() && !kept) {
                addRfidCardReaderTombstone(id);
            }
        }
        const stl::ErrorE saved = _configSave();
        if (saved != stl::ErrorE::Ok) {
            LOG_ERROR("Failed to save RFID config: {}", static_cast<uint32_t>(saved));
        }
        old = _takeReaders();
    }
    _destroyReaders(std::move(old));

    stl::driver::board::RS485* bus = netronixChannel();
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _createReaders(bus);
}

RFIDManagerStatus RFIDManager::status() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    RFIDManagerStatus status;
    status.rfid_authorization_enabled = m_config.rfid_authorization_enabled;
    status.rfid_status_list.reserve(m_readers.size());
    for (size_t i = 0; i < m_readers.size(); ++i) {
        status.rfid_status_list.push_back(RFIDStatus{m_contexts[i]->readerId, m_readers[i]->connectionState()});
    }
    return status;
}

bool RFIDManager::subscribe(stl::event::channel::EventReceiver& receiver, stl::event::EventFilter filter)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_events.subscribe(receiver, std::move(filter));
}

// ----- readers ----------------------------------------------------------------------------

std::shared_ptr<RFIDReaderBase> RFIDManager::_createReader(const RFIDConfig& entry,
                                                           stl::driver::board::RS485* netronixBus)
{
    // Made as their own type, so that a serial reader's worker can hold its reader.
    switch (entry.manufacturer.get()) {
    case ManufacturerE::Virtual:
        LOG_INFO("Creating Virtual RFID reader simulator");
        return std::make_shared<VirtualRFIDReader>();
    case ManufacturerE::Netronix: {
        if (entry.communication.get() != ConnectionTypeE::RS485) {
            LOG_ERROR("Unsupported Netronix connection type: {}", number(entry.communication.get()));
            return {};
        }
        if (netronixBus == nullptr) {
            LOG_ERROR("RS485 service not available for Netronix RFID reader");
            return {};
        }
        stl::driver::board::RS485& bus = *netronixBus;
        const auto address = static_cast<uint8_t>(entry.rs485_id.get() & 0xFF);
        if (entry.model.get() == ModelE::D4R) {
            return std::make_shared<stl::driver::rfid::NetronixD4R_RS485>(bus, address);
        }
        if (entry.model.get() == ModelE::NANO_US) {
            return std::make_shared<stl::driver::rfid::NetronixNANOUS_RS485>(bus, address);
        }
        LOG_ERROR("Unsupported Netronix RFID model for RS485: {}", number(entry.model.get()));
        return {};
    }
    case ManufacturerE::Elatec: {
        if (entry.model.get() != ModelE::TWN4) {
            LOG_ERROR("Unsupported Elatec RFID model: {}", number(entry.model.get()));
            return {};
        }
        auto reader = std::make_shared<ElatecTWN4_Serial>(std::filesystem::path(entry.serial.get().c_str()));
        reader->setSpeakerVolume(std::min<uint32_t>(entry.speaker_volume.get(), 100));
        reader->setStopTimeoutMs(m_readerStopTimeoutMs.load());
        return reader;
    }
    default:
        LOG_ERROR("Unsupported RFID manufacturer: {}", number(entry.manufacturer.get()));
        return {};
    }
}

void RFIDManager::_createReaders(stl::driver::board::RS485* netronixBus)
{
    for (const RFIDConfig& entry : m_config.readers_config) {
        const cp::InternalId id = entry.internal_id.get();
        if (!entry.enable.get()) {
            LOG_INFO("RFID reader {} disabled, skipping", id.value());
            continue;
        }
        std::shared_ptr<RFIDReaderBase> reader = _createReader(entry, netronixBus);
        if (!reader) {
            LOG_ERROR("Failed to create RFID reader for config {}", id.value());
            continue;
        }
        auto context = std::make_shared<ReaderCallbackContext>();
        context->manager = this;
        context->readerId = id;
        reader->setCardReadCallback(&RFIDManager::_cardReadCallback);
        reader->setCardRemovedCallback(&RFIDManager::_cardRemoveCallback);
        reader->setStatusCallback(&RFIDManager::_statusCallback);
        reader->setCallbackArg(std::shared_ptr<void>(context));  // lives as long as the reader
        const stl::ErrorE configured = reader->configureHardwareCustom();
        if (configured != stl::ErrorE::Ok) {
            LOG_ERROR("Failed to configure RFID reader hardware: {}", static_cast<uint32_t>(configured));
            continue;
        }
        m_contexts.push_back(std::move(context));
        m_readers.push_back(std::move(reader));
        LOG_INFO("RFID reader {} created and configured", id.value());
    }
}

RFIDManager::DetachedReaders RFIDManager::_takeReaders()
{
    DetachedReaders taken;
    taken.readers = std::move(m_readers);
    taken.contexts = std::move(m_contexts);
    m_readers.clear();
    m_contexts.clear();
    return taken;
}

void RFIDManager::_destroyReaders(DetachedReaders&& taken)
{
    if (taken.readers.empty() && taken.contexts.empty()) {
        return;
    }
    // Nobody finds these readers any more; a user that found one earlier is let finish.
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        while (m_readerUsers != 0) {
            if (!m_readersIdle.wait_for(m_lock, std::chrono::milliseconds(kReaderUseWarnMs),
                                        [this] { return m_readerUsers == 0; })) {
                LOG_WARN("RFID readers still in use, waiting before they are destroyed");
            }
        }
    }
    for (auto& reader : taken.readers) {
        reader->deinitHardwareCustom();
    }
    // A reader's thread may still be in a callback with its context: the readers go first. A
    // TWN4 worker that outlasted its stop holds its reader (and the reader its context) until
    // it ends, so letting go here frees nothing it still uses.
    taken.readers.clear();
    taken.contexts.clear();
}

RFIDReaderBase* RFIDManager::_findReader(cp::InternalId readerId) const
{
    for (size_t i = 0; i < m_readers.size(); ++i) {
        if (m_contexts[i]->readerId == readerId) {
            return m_readers[i].get();
        }
    }
    return nullptr;
}

stl::ErrorE RFIDManager::setReaderSimulatedState(cp::InternalId readerId, RFIDConnectionStateE state)
{
    // The status callback only emits on the event channel, so it may run under the lock, which
    // keeps the reader from being destroyed meanwhile.
    stl::LockGuard<stl::Mutex> guard(m_lock);
    RFIDReaderBase* reader = _findReader(readerId);
    if (reader == nullptr || reader->manufacturer() != ManufacturerE::Virtual) {
        return stl::ErrorE::NotFound;
    }
    static_cast<VirtualRFIDReader*>(reader)->setSimulatedConnectionState(state);
    return stl::ErrorE::Ok;
}

stl::ErrorE RFIDManager::simulateScan(cp::InternalId readerId, const stl::String& text)
{
    VirtualRFIDReader* reader = nullptr;
    stl::UniquePtr<ReaderUse> use;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        RFIDReaderBase* found = _findReader(readerId);
        if (found == nullptr || found->manufacturer() != ManufacturerE::Virtual) {
            return stl::ErrorE::NotFound;
        }
        reader = static_cast<VirtualRFIDReader*>(found);
        use.reset(new ReaderUse(*this));
    }
    // The card road takes the manager lock itself.
    return reader->simulateScan(text) ? stl::ErrorE::Ok : stl::ErrorE::InvalidState;
}

bool RFIDManager::exchangeAPDU(const std::vector<uint8_t>& command, std::vector<uint8_t>& response)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    for (const auto& reader : m_readers) {
        if (reader->manufacturer() == ManufacturerE::Elatec) {
            return static_cast<ElatecTWN4_Serial*>(reader.get())->protocol().exchangeAPDU(command, response);
        }
    }
    LOG_ERROR("No Elatec TWN4 reader available for APDU exchange");
    return false;
}

stl::ErrorE RFIDManager::flashReaderFirmware(cp::InternalId readerId, const stl::String& targetVersion)
{
    ElatecTWN4_Serial* reader = nullptr;
    stl::driver::rfid::ElatecFirmwareSettings settings;
    stl::UniquePtr<ReaderUse> use;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        RFIDReaderBase* found = _findReader(readerId);
        if (found == nullptr || found->manufacturer() != ManufacturerE::Elatec) {
            LOG_ERROR("RFID FW: no TWN4 reader {} to update", readerId.value());
            return stl::ErrorE::NotFound;
        }
        if (m_flashing) {
            LOG_WARN("RFID FW: an update is already running");
            return stl::ErrorE::OperationInProgress;
        }
        reader = static_cast<ElatecTWN4_Serial*>(found);
        settings.host = m_config.twn4_firmware.host;
        settings.sha256 = m_config.twn4_firmware.sha256;
        settings.curlPath = m_config.twn4_firmware.curl_path;
        use.reset(new ReaderUse(*this, &m_flashing));
    }
    // Several seconds of bootloader exchanges: the card road and the API must not wait for them.
    stl::driver::rfid::ElatecFirmwareUpdater updater(reader->protocol(), settings);
    return updater.checkAndUpdate(reader->version(), targetVersion);
}

// ----- worker -----------------------------------------------------------------------------

void RFIDManager::worker(const stl::RunnableBase::Params* params, RFIDManager* self)
{
    LOG_INFO("RFID Manager started");
    while (!params->stopRequested.load() && !self->m_wake.stopRequested()) {
        long waitMs = stl::driver::board::WorkerWake::kForever;  // nothing is due without learning
        {
            stl::LockGuard<stl::Mutex> guard(self->m_lock);
            if (self->m_learn.status == RFIDCardLoadStatusE::InProgress) {
                self->m_learn.countdown.check();
                if (self->m_learn.countdown.expired()) {
                    self->m_learn.status = RFIDCardLoadStatusE::Timeout;
                    LOG_WARN("RFID card adding timeout expired");
                } else {
                    waitMs = kWorkerCycleMs;
                }
            }
        }
        self->m_wake.waitFor(waitMs);
    }
    LOG_INFO("RFID Manager stopped");
}

}  // namespace zarn::rfid
