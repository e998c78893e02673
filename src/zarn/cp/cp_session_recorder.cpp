// Charging sessions: the accounting of ChargingStarted and ChargingUpdate, the session close and
// the history rows of the station database. Everything here runs with the registry's cpMutex held.
//
// Each charge point's session has its own history row, addressed through the charge point's id:
// two charge points charging at once keep two rows. The row's stop energy is the start reading
// plus the energy the registry counted, not the device's raw reading, so that a counter that
// starts again (after a restart) never lowers what the row held. A running reading leaves the row open (only
// its energy and times change, at the database's running cadence), so a session cut short by a
// crash stays recognisable as unfinished and holds what was measured up to a few seconds before;
// the close writes the stop time and reason.
//
// Who authorized a session is the registry's own record (source, token and, for a card, its
// uid), not what the producer reports: the simulator knows no authorization source and a board
// driver knows no card. The energy counters of the card that authorized a session move once,
// when the session closes here, for every kind of charge point.
#include <cmath>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/cp/cp_session_recorder.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_database.h"

namespace zarn::cp {

namespace {

constexpr float kThreePhaseCurrentA = 0.1F;  // a current above this on L2 or L3 means 3-phase charging

int64_t nowMs()
{
    return static_cast<int64_t>(stl::time::getUTCTimestamp().value());
}

// Adds a reading's rise to the session energy; a reading that goes down adds nothing and
// becomes the new base.
void accumulateEnergy(ChargingSessionData& session, float readingWh)
{
    const float step = readingWh - session.lastEnergyWh;
    if (step > 0.0F) {
        session.sessionEnergyWh += step;
    }
    session.lastEnergyWh = readingWh;
}

// The reading the history row holds: the start reading plus what the registry counted. A
// device's own counter may start again (a restart of the device or of the station) or go back;
// the row's energy only ever grows, and always equals its strategy split.
float recordReading(const ChargingSessionData& session)
{
    return session.startEnergyWh + session.sessionEnergyWh;
}

// The session takes the registry's record of the authorization when it holds one; without one
// (a device that authorized itself) the producer's own account stays.
void takeRecordedAuthorization(const RegisteredCP& cp, ChargingSessionData& session)
{
    if (!cp.status.authorized.get() || cp.authorizedBy == common::AuthorizedByE::NotCharging) {
        return;
    }
    session.authorizedBy = cp.authorizedBy;
    session.token = cp.status.token.get();
    session.rfidUid = cp.authorizedBy == common::AuthorizedByE::RFID ? session.token : stl::String();
}

}  // namespace

void CPSessionRecorder::creditAuthorizingCard(common::AuthorizedByE source, const stl::String& cardUid, float energyWh)
{
    if (source != common::AuthorizedByE::RFID || cardUid.empty()) {
        return;
    }
    rfid::RFIDCardData card;
    if (ZARNDatabase::instance().getRFIDCardByUID(cardUid, card) != stl::ErrorE::Ok) {
        LOG_DEBUG("[GeneralCPManager] Card {} of the session is not in the whitelist; no card energy booked", cardUid);
        return;
    }
    const float energy = energyWh > 0.0F ? energyWh : 0.0F;
    rfid::RFIDManager::cardSessionEnded(card.internal_id.get(), static_cast<uint64_t>(std::llround(energy)));
}

void CPSessionRecorder::start(RegisteredCP& cp, const CPEventData& event)
{
    // A start while a session is open closes that session first, so that its row is completed
    // and not left open beside the new one.
    if (cp.sessionActive) {
        LOG_WARN("[GeneralCPManager] CP {} started charging with a session open; closing it first", cp.id.value());
        CPEventData previous;
        previous.event = CPEventE::ChargingStopped;
        previous.internalId = cp.id;
        previous.currentFlow = cp.currentFlow;
        previous.session = cp.session;
        previous.session.energyWh = cp.session.lastEnergyWh;
        previous.session.stopReason = common::StopReasonE::Other;
        close(cp, previous);
    }

    const int64_t now = nowMs();
    cp.sessionActive = true;
    cp.session = event.session;
    cp.session.internalId = cp.id;
    cp.session.startTimeMs = now;
    cp.session.sessionEnergyWh = 0.0F;
    cp.session.lastEnergyWh = event.session.startEnergyWh;
    takeRecordedAuthorization(cp, cp.session);

    general::GeneralStatus& status = cp.status;
    status.charging.set(true);
    status.session_start.set(now);
    status.session_energy.set(0.0F);
    status.power_history.clear();
    status.charging_state.set(stl::String(cp.currentFlow == common::CurrentFlowE::DC ? general::kChargingStateDc
                                                                                     : general::kChargingState1f));

    ZARNDatabase::instance().writeChargingStart(cp.session.rfidUid, cp.session.token, event.session.startEnergyWh,
                                                cp.id.toString(), cp.session.authorizedBy, cp.config.connector_id.get(),
                                                cp.historyPricing());
    LOG_INFO("[GeneralCPManager] Charging started on CP {}", cp.id.value());
}

bool CPSessionRecorder::update(RegisteredCP& cp, const CPEventData& event)
{
    general::GeneralStatus& status = cp.status;
    if (event.session.overallEnergyWh > 0.0F) {
        status.overall_energy.set(event.session.overallEnergyWh);
    }
    if (!cp.sessionActive) {
        return false;
    }

    ChargingSessionData& session = cp.session;
    session.energyWh = event.session.energyWh;
    session.activePowerW = event.session.activePowerW;
    for (int phase = 0; phase < 3; ++phase) {
        session.voltageV[phase] = event.session.voltageV[phase];
        session.currentA[phase] = event.session.currentA[phase];
    }
    accumulateEnergy(session, event.session.energyWh);

    // The cap ends the authorization once; the session itself ends when the device reports it.
    bool capReached = false;
    if (cp.sessionEnergyCapWh < kNoSessionEnergyCapWh && status.authorized.get() &&
        session.sessionEnergyWh >= static_cast<float>(cp.sessionEnergyCapWh)) {
        LOG_WARN("[GeneralCPManager] CP {} hit session energy cap ({:.0f} Wh >= {} Wh) \u2014 deauthorizing",
                 cp.id.value(), session.sessionEnergyWh, cp.sessionEnergyCapWh);
        status.auth_pending.set(false);
        cp.clearAuthorization();
        capReached = true;
    }

    const int64_t now = nowMs();
    status.session_energy.set(session.sessionEnergyWh);
    status.active_power.set(session.activePowerW);
    status.voltage_l1.set(session.voltageV[0]);
    status.voltage_l2.set(session.voltageV[1]);
    status.voltage_l3.set(session.voltageV[2]);
    status.current_l1.set(session.currentA[0]);
    status.current_l2.set(session.currentA[1]);
    status.current_l3.set(session.currentA[2]);
    status.session_duration.set((now - session.startTimeMs) / 1000);

    const char* state = general::kChargingState1f;
    if (cp.currentFlow == common::CurrentFlowE::DC) {
        state = general::kChargingStateDc;
    } else if (event.session.currentA[1] > kThreePhaseCurrentA || event.session.currentA[2] > kThreePhaseCurrentA) {
        state = general::kChargingState3f;
    }
    status.charging_state.set(stl::String(state));

    status.addPowerSample(static_cast<uint64_t>(now), session.activePowerW);

    ZARNDatabase::instance().trackCharging(cp.id.toString(), recordReading(session));
    return capReached;
}

void CPSessionRecorder::follow(RegisteredCP& cp, float readingWh)
{
    if (!cp.sessionActive) {
        return;
    }
    cp.session.energyWh = readingWh;
    accumulateEnergy(cp.session, readingWh);
    ZARNDatabase::instance().trackCharging(cp.id.toString(), recordReading(cp.session));
}

void CPSessionRecorder::close(RegisteredCP& cp, const CPEventData& event)
{
    if (!cp.sessionActive) {
        return;
    }
    const int64_t now = nowMs();
    ChargingSessionData& session = cp.session;
    session.stopTimeMs = now;
    session.stopEnergyWh = event.session.energyWh;
    session.durationMs = now - session.startTimeMs;
    accumulateEnergy(session, event.session.energyWh);
    // A close must carry a reason: the history row reads "unknown" as still running.
    session.stopReason = event.session.stopReason != common::StopReasonE::Unknown ? event.session.stopReason
                                                                                  : common::StopReasonE::Other;

    general::GeneralStatus& status = cp.status;
    status.last_session_start.set(session.startTimeMs);
    status.last_session_end.set(now);
    status.last_session_duration.set(session.durationMs / 1000);
    status.last_session_energy.set(session.sessionEnergyWh);
    if (event.session.overallEnergyWh > 0.0F) {
        status.overall_energy.set(event.session.overallEnergyWh);
    }

    ZARNDatabase::instance().updateLastCharging(cp.id.toString(), recordReading(session), session.stopReason);
    creditAuthorizingCard(session.authorizedBy, session.rfidUid, session.sessionEnergyWh);

    const common::VehicleStateE vehicle = status.vehicle_state.get();
    const bool plugged = vehicle == common::VehicleStateE::Connected || vehicle == common::VehicleStateE::WantsToCharge;
    status.charging.set(false);
    cp.clearMeasuredFlow();
    status.charging_state.set(stl::String(plugged ? general::kChargingStateDone : general::kChargingStateNotCharging));
    cp.finishedToken = plugged ? session.token : stl::String();
    status.session_start.set(0);
    status.session_duration.set(0);
    status.session_energy.set(0.0F);
    cp.sessionActive = false;

    LOG_INFO("[GeneralCPManager] Charging stopped on CP {}, energy: {} Wh, reason: {}", cp.id.value(),
             status.last_session_energy.get(), common::stopReasonToString(session.stopReason));
}

void CPSessionRecorder::closeWithOwnValues(RegisteredCP& cp)
{
    if (!cp.sessionActive) {
        return;
    }
    // The latest reading counts as the stop reading.
    CPEventData stop;
    stop.event = CPEventE::ChargingStopped;
    stop.internalId = cp.id;
    stop.session = cp.session;
    stop.session.energyWh = cp.session.lastEnergyWh;
    close(cp, stop);
}

}  // namespace zarn::cp
