// One Dorvane charge-controller board: the board driver EVSE::EVSEDevice (an RS-485 slave polled
// by its bus worker, and a current consumer of the current limit manager) and the handle EVSE
// through which the EVSE manager owns it.
//
// On every poll the driver sends one control request (authorization command and current
// setpoint), decodes the reply into its status and measurements, runs its state machine over the
// vehicle and charging states and raises the charge-point events of the changes.
//
// Lock: the device lock m_lock (stl::Mutex "evse_device", not recursive) guards every member of
// the device; each public operation holds it for its whole run, except the steps documented as
// running under the caller's lock (they are called by poll() and configureHardware(), or by a
// test on a device that is not attached). Lock order: the EVSE manager's lock, then the device
// lock; inside the device lock the driver takes, one at a time, the time windows' lock
// (AuthTimerManager::m_lock), the device manager's lock (maintenance and automatic
// authorization), the current limit manager's lock and a consumer lock, and the energy-meter
// lookup lock; it writes nothing to the station database itself. The charge-point registry's
// lock (cpMutex) is never taken under the device lock: the events of a poll and the board's
// energy counter are handed to the registry after the device lock is released, in the order
// raised, because the registry may call back into this device while it handles them.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/board/rs485.h"
#include "stl/error.h"
#include "stl/memory.h"
#include "stl/mutex.h"
#include "stl/parameter.h"
#include "stl/string.h"
#include "stl/time.h"
#include "stl/version.h"
#include "zarn/cp/cp_event.h"
#include "zarn/cp/internal_id.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_config.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_enums.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_protocol.h"
#include "zarn/current_limiter/current_consumer_base.h"

namespace zarn::rfid {
class RFIDCardData;
}

namespace zarn {

// A new random authorization token: 128 bits from the random source as 32 lower-case hex digits.
stl::String generateToken();

// What a board asks of the station before it authorizes on its own. The device manager installs
// its answers (zarn/zarn_device_evse_state.h) when it starts, before any board exists; until then
// a board finds a station that lets nothing authorize by itself.
class IEVSEStationState {
public:
    virtual ~IEVSEStationState() = default;
    // The station is in maintenance: nothing authorizes by itself.
    virtual bool maintenance() const = 0;
    // Every vehicle is authorized automatically (takes the device manager's and the time windows'
    // locks by itself).
    virtual bool autoAuthorize() const = 0;
    // At least one time window is enabled (takes the time windows' lock by itself).
    virtual bool timersEnabled() const = 0;
    // A time window is open now; `id` names it. Takes the time windows' lock around the question.
    virtual bool timerOpen(cp::InternalId& id) const = 0;
};

// The station state the boards ask; `state` null restores the one that authorizes nothing by
// itself. Not owned; it must outlive every board.
void setEVSEStationState(const IEVSEStationState* state);
const IEVSEStationState& evseStationState();

class EVSE {
public:
    static constexpr long kPollPeriodMs = 1000;  // board control exchange period
    static constexpr long kDetachStepMs = 50;    // detach wait: check interval
    static constexpr int kDetachSteps = 100;     // detach wait: 100 x 50 ms = 5000 ms

    class EVSEDevice : public stl::driver::board::RS485SlaveBase, public CurrentConsumerBase {
    public:
        static constexpr long kHealthDebounceMs = 5000;  // a problem must last this long to count
        // A board that has not answered for the debounce time is stepped this rarely, so that its
        // reply time-outs do not stretch the period of the other boards on its bus; its first
        // reply restores the poll period.
        static constexpr long kSilentPollPeriodMs = 10000;
        static constexpr long kPullTimeoutMs = 3000;  // head, then body, of a reply
        static constexpr uint32_t kMinChargingCurrentA = 6;
        static constexpr uint32_t kDefaultMinCurrentA = 6;

        // Binds the slave to the bus with its poll period and copies the configuration.
        EVSEDevice(stl::driver::board::RS485& bus, stl::time::Millis pollPeriod, const EVSEInternalConfig& config);
        // Waits (without limit) until the device is off its bus, then leaves the current limit
        // manager when it is still a registered consumer.
        ~EVSEDevice() override;

        // ----- bus steps (bus worker) --------------------------------------------------------
        // One poll cycle: configuration when pending, the control exchange, health, state and
        // events. Ok when the last exchange succeeded.
        stl::ErrorE poll() override;
        // Reads the vendor items the firmware supports, then sends the configuration.
        stl::ErrorE configureHardware() override;
        // Whether the board is stepped at the silent period (it has not answered for a while).
        bool silentPolling() const;
        stl::ErrorE configureHardwarePreStep() override;
        void deinitHardware() override {}

        // ----- operations of the EVSE manager (take the device lock) -------------------------
        bool readyToCharge() const;
        stl::ErrorE authorize(rfid::RFIDCardData* card);
        stl::ErrorE authorize(const stl::String& token, hardware::evse::EVSEAuthorizedByE source);
        // Makes the board hold an authorization that the registry records: Ok at once when it
        // holds it already (same token and source). Otherwise, with `sessionRunning` (a session
        // the registry took up after a restart, or one that goes on), the board takes it as the
        // continuation of that session whatever it has seen of the vehicle: authorized, the
        // session started, the vehicle counted as connected until a poll finds it gone, and the
        // consumer registered at once, so that the next request carries the command and the
        // setpoint. Without a running session it is an ordinary token authorization.
        stl::ErrorE holdAuthorization(const stl::String& token, hardware::evse::EVSEAuthorizedByE source,
                                      bool sessionRunning);
        stl::ErrorE deauthorize();
        stl::ErrorE deauthorize(rfid::RFIDCardData* card);
        stl::ErrorE deauthorize(const stl::String& token);
        stl::ErrorE pause(const stl::String& token);
        stl::ErrorE resume(const stl::String& token);
        stl::ErrorE evseInternalSet(const EVSEInternalSet& set);
        EVSEInternalGet evseInternalGet() const;
        EVSEGet evseGet() const;
        cp::InternalId internalId() const;
        uint32_t evseId() const;

        // ----- steps run under the caller's device lock --------------------------------------
        stl::ErrorE updateStatus();
        void updateCurrentConsumed();
        bool readyToChargeInternal() const;
        hardware::evse::EVSEChargingModeE effectiveChargingMode() const;
        uint32_t fixChargingCurrent(uint32_t current) const;
        dorvane::Frame createMainControlPacket();
        dorvane::Frame createConfigurationPacket();
        stl::ErrorE updateConfig();
        stl::ErrorE getString(hardware::evse::EVSEVStrReqE item, stl::String& text);
        // Sends a whole frame, after discarding unread input so that a late reply cannot be
        // taken for the answer to this request.
        bool push(const dorvane::Frame& frame);
        // Receives one frame (3000 ms for the head, then 3000 ms for the body).
        bool pull(dorvane::Frame& buffer);
        stl::ErrorE processMainControlPacketResponse(const dorvane::Frame& reply);
        stl::ErrorE checkPacketResponseHead(const dorvane::Frame& reply, uint16_t expectedId, size_t expectedLength,
                                            bool checkEvseId) const;
        dorvane::Frame createVendorStringPacket(hardware::evse::EVSEVStrReqE item) const;
        stl::ErrorE processConfigurationPacketResponse(const dorvane::Frame& reply) const;
        stl::ErrorE processVendorStringCommon(const dorvane::Frame& reply) const;
        stl::ErrorE processVendorStringString(const dorvane::Frame& reply, stl::String& text) const;

        static uint32_t calcCRC(const uint8_t* data, size_t length, bool swapWords)
        {
            return dorvane::calcCRC(data, length, swapWords);
        }
        static hardware::evse::EVSEGridTypeE stringToGridType(const stl::String& text);
        static hardware::evse::EVSEChargingModeE stringToPhase(const stl::String& text);
        // 1 none, 2 basic; anything else 1.
        static uint32_t stringToCurrentMeasurementType(const stl::String& text);

        // The device lock, for tests that inspect a device between polls.
        stl::Mutex& deviceLock() const { return m_lock; }

    private:
        // Poll state codes (the last-event member).
        enum PollStateE : uint32_t {
            kStateNone = 0,
            kStateIdleAuto = 2,
            kStateIdle = 3,
            kStateIdleTimer = 4,
            kStateFault = 5,
            kStateWaiting = 6,
            kStateChargingStarted = 7,
            kStatePausedByVehicle = 8,
            kStateCharging = 13,
            kStateInsufficientCurrent = 14,
            kStateConnectedAuto = 15,
            kStateConnected = 16,
        };

        // The vendor items and the configuration request of configureHardware (device lock held).
        stl::ErrorE readBoardSetup();
        // After a step that began at `stepStartMs`, when `repliesBefore` replies had come: a board
        // silent for the debounce time moves to the silent period, one that answered back to its
        // own (device lock held, bus worker's step).
        void adaptPollPeriod(uint64_t repliesBefore, long stepStartMs);

        // The parts of a poll cycle (device lock held).
        stl::ErrorE exchange();
        uint32_t healthStep(stl::ErrorE result, uint32_t code, long exchangeStartMs);
        uint32_t deriveState(uint32_t code);
        void transition(uint32_t code, bool vehiclePausedAtStart);
        void chargingStart();
        void sessionEnd();
        void raise(cp::CPEventE code);
        void raiseSession(cp::CPEventE code, const cp::ChargingSessionData& session);
        cp::ChargingSessionData sessionData() const;

        // The configured firmware version is below `version`.
        bool firmwareBelow(const stl::Version& version) const { return m_firmware < version; }
        void setFirmwareVersion(const stl::String& text);
        // Automatic authorization and the end of one whose cause has gone (steps of the request).
        void autoAuthorizeStep();
        void autoExpiryStep();
        // authorize(token, source) under the caller's device lock.
        stl::ErrorE authorizeTokenLocked(const stl::String& token, hardware::evse::EVSEAuthorizedByE source);
        // Not authorized, source NotCharging, card dropped, charging not started, no power.
        void dropAuthorization();
        // Whether `token` names the current session (caller holds m_lock): InvalidArgument when it
        // is empty, ValueDoesNotMatch when it is another one's.
        stl::ErrorE checkSessionToken(const stl::String& token) const;
        // dropAuthorization, the token emptied and the reason logged.
        void clearAuthorization(const char* reason);
        void updateConsumerRegistration();
        // The energy reading of the session's source: the paired meter when it is online, else
        // the board's counter; `fromMeter` tells which. Replaces voltages and currents by the
        // meter's when it is used.
        double energyReading(bool& fromMeter);
        // Moves the session's continuous energy reading on by the rise of the source reading; a
        // change of source or a counter that went back moves the base instead.
        void advanceSessionEnergy(double reading, bool fromMeter);
        void deliver(std::vector<cp::CPEventData>& events, uint64_t overallEnergyWh);

        mutable stl::Mutex m_lock{stl::String("evse_device")};
        EVSEInternalConfig m_configInternal;
        EVSEStatus m_status;
        stl::Parameter<uint32_t> m_minCurrent{kDefaultMinCurrentA};
        stl::Parameter<uint32_t> m_maxCurrent{0U};
        stl::Parameter<hardware::evse::EVSEGridTypeE> m_boardGridType{hardware::evse::EVSEGridTypeE::TNS};
        stl::Parameter<std::vector<hardware::evse::EVSEFeatureE>> m_features;
        stl::Parameter<bool> m_basicCurrentMeasurement{false};
        stl::Parameter<std::vector<hardware::evse::EVSEChargingModeE>> m_supportedModes;
        EVSEMeasurement m_measurement;
        // Not owned: the authorizing caller keeps it alive. Its uid goes with the session start;
        // its energy counters are booked by the registry when the session closes.
        rfid::RFIDCardData* m_card = nullptr;
        bool m_configPending = true;
        bool m_chargingStarted = false;
        bool m_paused = false;
        stl::String m_firmwareVersion{"1.0.0"};
        stl::Version m_firmware;  // parsed m_firmwareVersion
        stl::String m_hardwareVersion{"1.0.0"};
        stl::String m_errorText;
        uint32_t m_lastEvent = kStateNone;
        bool m_errorActive = false;    // a communication failure or board error is being debounced
        bool m_faultReported = false;  // it lasted long enough and was reported
        long m_problemSinceMs = 0;     // up-time when the exchange that first failed began
        bool m_vehicleConnected = false;
        bool m_currentSufficient = true;
        bool m_vehiclePaused = false;
        uint32_t m_lastConnectionState = 1;
        uint8_t m_protocolLock = 0;  // 0 none, 1 V3, 2 V4
        bool m_protocolToggle = false;

        // Session energy: one continuous reading per session, whatever the source.
        bool m_sessionCounting = false;
        bool m_energyFromMeter = false;
        double m_overallEnergyOnStart = 0.0;   // Wh, source reading at the start or the last update
        double m_sessionReadingWh = 0.0;       // Wh, the continuous reading reported to the registry
        double m_sessionStartReadingWh = 0.0;  // Wh

        // Polling of a silent board (bus worker only).
        stl::time::Millis m_pollPeriod;  // the period given at construction
        uint64_t m_replies = 0;          // replies received so far
        long m_silentSinceMs = -1;       // up-time of the first step without reply; -1 answered
        bool m_silentPolling = false;    // stepped at the silent period

        dorvane::Frame m_frame;                 // request and reply buffer, kept between exchanges
        std::vector<cp::CPEventData> m_events;  // events of the running poll cycle
    };

    // No device yet, default configuration.
    EVSE();
    ~EVSE();
    EVSE(EVSE&& other) noexcept;
    EVSE& operator=(EVSE&& other) noexcept;
    EVSE(const EVSE&) = delete;
    EVSE& operator=(const EVSE&) = delete;

    // Creates the device on the bus (poll period 1000 ms) and attaches it; a handle that has a
    // device ignores the call.
    void setBus(stl::driver::board::RS485& bus);
    // Takes the device off its bus and waits up to 5000 ms for the bus worker to complete it.
    void detach();

    bool hasDevice() const { return m_device.get() != nullptr; }
    // The settings the handle last applied (the device may since have capped its currents).
    const EVSEInternalConfig& config() const { return m_config; }
    EVSEDevice* device() const { return m_device.get(); }

    // Forwarded to the device (a handle without device ends the process).
    bool readyToCharge() const;
    stl::ErrorE authorize(rfid::RFIDCardData* card);
    stl::ErrorE authorize(const stl::String& token, hardware::evse::EVSEAuthorizedByE source);
    stl::ErrorE holdAuthorization(const stl::String& token, hardware::evse::EVSEAuthorizedByE source,
                                  bool sessionRunning);
    stl::ErrorE deauthorize();
    stl::ErrorE deauthorize(rfid::RFIDCardData* card);
    stl::ErrorE deauthorize(const stl::String& token);
    stl::ErrorE pause(const stl::String& token);
    stl::ErrorE resume(const stl::String& token);
    EVSEGet evseGet() const;
    EVSEInternalGet evseInternalGet() const;
    stl::ErrorE evseInternalSet(const EVSEInternalSet& set);

private:
    EVSEDevice& requireDevice() const;

    stl::UniquePtr<EVSEDevice> m_device;
    EVSEInternalConfig m_config;
};

}  // namespace zarn
