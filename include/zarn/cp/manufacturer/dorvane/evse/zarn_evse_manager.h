// The process-wide owner of the station's Dorvane boards: at most 8 EVSEs on one RS-485 bus (the
// default channel, or the dummy channel in development), their addition and removal, the
// "charging_points" entries they write through the charge-point registry, and the routing of
// authorization, deauthorization, pause and resume by internal id or by token.
//
// Lock: m_lock ("evse_manager", not recursive) guards the EVSE list. Lock order: a bus's
// communication lock ("rs485_com"), then m_lock: the bus worker, inside a board's poll, reaches
// this manager through the registry's vendor calls (a vehicle that connects takes a pending
// authorization). m_lock is taken before a board's device lock, before a bus's slave-set lock
// and before the charge-point registry's cpMutex (configuration save). It is never held while
// calling the RS-485 channel manager (whose lock comes before the buses' communication locks
// when it stops a channel) nor while waiting for a board to leave its bus. m_busLock guards the
// chosen bus; it is taken without m_lock and before the channel manager's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/board/rs485.h"
#include "stl/error.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_config.h"
#include "zarn/cp/manufacturer/dorvane/evse/zarn_evse.h"

namespace zarn::rfid {
class RFIDCardData;
}

namespace zarn {

class CurrentConsumerBase;

class EVSEManager {
public:
    static constexpr size_t kMaxEvseCount = 8;
    static constexpr uint32_t kDefaultChannel = 1;
    static constexpr uint32_t kDummyChannel = 0;

    // Card-reader events that reach the boards directly.
    enum class RFIDReaderEventE : uint32_t { CardRead = 1, CardRemoved = 3, ReadersEnabled = 4, ReadersDisabled = 5 };

    static EVSEManager& instance();

    EVSEManager(const EVSEManager&) = delete;
    EVSEManager& operator=(const EVSEManager&) = delete;

    // Adds a board with the settings (a fresh internal id when it has none) on the bus and, unless
    // `fromConfig` (restored from the configuration), saves the configuration. A board whose
    // channel the "rs485" section configures but which does not run (its port or direction line
    // did not open) is refused with DeviceNotAvailable rather than put on another channel.
    stl::ErrorE addEvse(const EVSEInternalSet& settings, bool fromConfig);
    // Removes a board that is not charging: off its bus, a tombstone, out of the registry, saved.
    stl::ErrorE removeEvse(cp::InternalId id);

    size_t count() const;
    size_t maxCount() const;
    CurrentConsumerBase* getConsumer(cp::InternalId id) const;
    CurrentConsumerBase* getConsumerByIndex(size_t index) const;

    stl::ErrorE tryAuthorize(cp::InternalId id, const stl::String& token, hardware::evse::EVSEAuthorizedByE source);
    // Makes the board hold an authorization the registry records (EVSE::EVSEDevice::holdAuthorization).
    stl::ErrorE holdAuthorization(cp::InternalId id, const stl::String& token, hardware::evse::EVSEAuthorizedByE source,
                                  bool sessionRunning);
    // An empty token deauthorizes whatever authorized the board.
    stl::ErrorE deauthorize(cp::InternalId id, const stl::String& token);
    // The first board that holds the token; DeviceNotReadyForOperation when none does.
    stl::ErrorE deauthorize(const stl::String& token);
    stl::ErrorE pauseCharging(const stl::String& token);
    stl::ErrorE resumeCharging(const stl::String& token);

    // A card read authorizes the one board that is ready to charge; a removed card is offered
    // to every board for deauthorization.
    void handleRFIDReaderEvent(RFIDReaderEventE event, rfid::RFIDCardData* card);

    // The "charging_points" entry of a board's configuration.
    static nlohmann::json configEntry(const EVSEInternalConfig& config);

private:
    EVSEManager();
    ~EVSEManager();

    // Picks the bus at the first call that finds one and keeps its channel (m_busLock held).
    bool _ensureBusInitialized();
    // Writes every board's entry through the registry and saves the section (m_lock held).
    stl::ErrorE _configSave();
    // The board with the id, or null (m_lock held).
    EVSE* findLocked(cp::InternalId id);
    const EVSE* findLocked(cp::InternalId id) const;
    // Offers the token to each board in order; Ok from the first that takes it.
    template <typename Operation>
    stl::ErrorE firstTaking(Operation operation);

    mutable stl::Mutex m_lock{stl::String("evse_manager")};
    std::vector<EVSE> m_evses;  // in order of addition
    stl::Mutex m_busLock{stl::String("evse_manager_bus")};
    stl::driver::board::RS485* bus = nullptr;  // chosen at the first successful addition
    uint32_t m_busChannel = kDefaultChannel;
    bool m_busChosen = false;
};

}  // namespace zarn
