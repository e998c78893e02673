#include <algorithm>
#include <string>

#include "log/logging.h"
#include "ocpp16_service_impl.h"
#include "zarn/cp/general_cp_manager.h"

using namespace ocpp::types::ocpp16;

namespace zarn {

namespace {

// What an event alone says of a connector's status; `live`: derive it from the live values.
bool statusOfEvent(const cp::CPEventData& event, ChargePointStatus& status, bool& live)
{
    live = false;
    switch (event.event) {
    case cp::CPEventE::VehicleConnected:
    case cp::CPEventE::Authorized:
        status = ChargePointStatus::Preparing;
        return true;
    case cp::CPEventE::VehicleDisconnected:
        status = ChargePointStatus::Available;
        return true;
    case cp::CPEventE::ChargingStarted:
    case cp::CPEventE::ChargingResumed:
        status = ChargePointStatus::Charging;
        return true;
    case cp::CPEventE::ChargingPaused:
        status = ChargePointStatus::SuspendedEV;
        return true;
    case cp::CPEventE::ChargingStopped:
    case cp::CPEventE::ChargingEnded:
        status = ChargePointStatus::Finishing;
        return true;
    case cp::CPEventE::ConnectionStateChanged:
        if (event.connectionState == cp::common::ConnectionStateE::Offline) {
            status = ChargePointStatus::Unavailable;
            return true;
        }
        if (event.connectionState == cp::common::ConnectionStateE::Online) {
            status = ChargePointStatus::Available;
            return true;
        }
        return false;
    case cp::CPEventE::Error:
        status = ChargePointStatus::Faulted;
        return true;
    case cp::CPEventE::ErrorsCleared:
        // The error is gone, not the vehicle: what the charge point shows now.
        live = true;
        return true;
    default:
        return false;
    }
}

// Events that end a session or come after it: their token is no longer waiting to charge.
bool endsSession(cp::CPEventE event)
{
    return event == cp::CPEventE::Deauthorized || event == cp::CPEventE::DeauthorizedOther ||
           event == cp::CPEventE::ChargingStopped || event == cp::CPEventE::ChargingEnded ||
           event == cp::CPEventE::VehicleDisconnected;
}

// How often the worker compares its connectors with the registry when no event asks for it.
constexpr auto kRegistryFollowPeriod = std::chrono::seconds(1);

}  // namespace

void Ocpp16Service::Ocpp16ServiceImpl::buildConnectorMap()
{
    const std::vector<cp::InternalId> ids = cp::GeneralCPManager::instance().getIds();
    const OcppConnectorMap map = m_numbers.load(ids, configuredChargePoints());
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        m_connectorMap = map;
    }
    // The central system may name every numbered connector, a gap's included.
    if (map.size() > m_config.ocppConfig.numberOfConnectors()) {
        m_config.document.set(OCPP_PARAMS, "NumberOfConnectors", std::to_string(map.size()));
    }
    m_lastRegistryFollow = Clock::now();
    LOG_INFO("OCPP 1.6: Mapped {} CPs to connector IDs", ids.size());
}

void Ocpp16Service::Ocpp16ServiceImpl::followRegistry()
{
    const Clock::time_point now = Clock::now();
    if (!m_followRegistry.exchange(false) && now - m_lastRegistryFollow < kRegistryFollowPeriod) {
        return;
    }
    m_lastRegistryFollow = now;
    const std::vector<cp::InternalId> ids = cp::GeneralCPManager::instance().getIds();
    OcppConnectorMap::Change change;
    unsigned int size = 0;
    OcppConnectorMap map;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        change = m_connectorMap.follow(ids);
        size = m_connectorMap.size();
        map = m_connectorMap;
    }
    if (change.empty()) {
        return;
    }
    m_numbers.save(map);
    // The connectors the central system may name; a vacant one stays until the next start.
    if (size > m_config.ocppConfig.numberOfConnectors()) {
        m_config.document.set(OCPP_PARAMS, "NumberOfConnectors", std::to_string(size));
    }
    for (unsigned int c : change.removed) {
        LOG_INFO("OCPP 1.6: The charge point of connector {} was removed", c);
        const auto record = m_transactions.find(c);
        if (record != m_transactions.end() && record->second.active) {
            LOG_INFO("OCPP 1.6: Stopping transaction {} on connector {} (Other)", record->second.transactionId, c);
            endTransaction(c, Reason::Other);
        }
        m_vehicleConnected[c] = false;
        m_startPending[c] = false;
        {
            std::lock_guard<std::mutex> guard(m_pendingLock);
            m_pending.removeConnector(c);
        }
        LOG_INFO("OCPP 1.6: Connector {} status -> {}", c, toString(ChargePointStatus::Unavailable));
        report(c, ChargePointStatus::Unavailable);
    }
    for (unsigned int c : change.added) {
        const stl::Optional<cp::InternalId> id = chargePointOf(c);
        cp::general::GeneralStatus live;
        if (id && cp::GeneralCPManager::instance().userGetStatus(*id, live) == stl::ErrorE::Ok) {
            m_vehicleConnected[c] = live.vehicle_state.get() != cp::common::VehicleStateE::NotConnected &&
                                    live.vehicle_state.get() != cp::common::VehicleStateE::Unknown;
        }
        const ChargePointStatus status = mapCPStatusToOCPP(c);
        LOG_INFO("OCPP 1.6: Charge point {} mapped to connector {}", id ? id->toString() : stl::String("?"), c);
        LOG_INFO("OCPP 1.6: Connector {} status -> {}", c, toString(status));
        report(c, status);
    }
}

stl::Optional<cp::InternalId> Ocpp16Service::Ocpp16ServiceImpl::chargePointOf(unsigned int connector) const
{
    std::lock_guard<std::mutex> guard(m_mapLock);
    return m_connectorMap.chargePointOf(connector);
}

unsigned int Ocpp16Service::Ocpp16ServiceImpl::connectorCount()
{
    return std::max(1U, m_config.ocppConfig.numberOfConnectors());
}

void Ocpp16Service::Ocpp16ServiceImpl::report(unsigned int connector, ChargePointStatus status)
{
    m_chargePoint->statusNotification(connector, status, ChargePointErrorCode::NoError, "", "", "");
    m_lastReported[connector] = status;
}

void Ocpp16Service::Ocpp16ServiceImpl::sendInitialStatuses()
{
    for (unsigned int c = 1; c <= connectorCount(); ++c) {
        report(c, mapCPStatusToOCPP(c));
    }
}

ChargePointStatus Ocpp16Service::Ocpp16ServiceImpl::mapCPStatusToOCPP(unsigned int connector) const
{
    stl::Optional<cp::InternalId> id;
    bool vacant = false;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        id = m_connectorMap.chargePointOf(connector);
        vacant = m_connectorMap.vacant(connector);
    }
    if (!id) {
        // A connector whose charge point was removed, or a number no charge point holds now,
        // cannot be used until a charge point takes it.
        return vacant ? ChargePointStatus::Unavailable : ChargePointStatus::Available;
    }
    cp::general::GeneralStatus status;
    if (cp::GeneralCPManager::instance().userGetStatus(*id, status) != stl::ErrorE::Ok) {
        return ChargePointStatus::Available;
    }
    if (status.connection_state.get() == cp::common::ConnectionStateE::Offline) {
        return ChargePointStatus::Unavailable;
    }
    if (status.vehicle_state.get() == cp::common::VehicleStateE::Error) {
        return ChargePointStatus::Faulted;
    }
    if (status.vehicle_state.get() == cp::common::VehicleStateE::NotConnected) {
        // Authorized for a vehicle still to come (a remote start): taken, not free.
        return status.authorized.get() ? ChargePointStatus::Preparing : ChargePointStatus::Available;
    }
    if (status.charging.get()) {
        return ChargePointStatus::Charging;
    }
    return ChargePointStatus::Preparing;
}

void Ocpp16Service::Ocpp16ServiceImpl::onCPEvent(const cp::CPEventData& event)
{
    stl::Optional<unsigned int> connector;
    {
        std::lock_guard<std::mutex> guard(m_mapLock);
        connector = m_connectorMap.connectorOf(event.internalId);
    }
    // A token the event carries waits for its transaction, unless the event ends its session or
    // the token already owns one.
    const std::string token(event.session.token.c_str());
    const bool arms = !token.empty() && !endsSession(event.event);
    const bool local = event.session.authorizedBy != cp::common::AuthorizedByE::OCPP;
    StatusQueueEntry entry;
    entry.event = event.event;
    entry.chargePoint = event.internalId;
    entry.hasStatus = statusOfEvent(event, entry.status, entry.live);
    entry.stopReason = event.session.stopReason;
    if (connector) {
        if (arms) {
            armToken(*connector, token, local);
        }
        if (!entry.hasStatus) {
            return;
        }
    } else {
        // Registered since the map was made (the registry only tells of its own charge points):
        // the worker maps it before it takes the queue, so that its first events count too.
        if (!entry.hasStatus && !arms) {
            return;
        }
        if (arms) {
            entry.token = token;
            entry.local = local;
        }
        m_followRegistry.store(true);
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_statusQueue.push_back(entry);
}

void Ocpp16Service::Ocpp16ServiceImpl::processStatusQueue()
{
    std::vector<StatusQueueEntry> entries;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        entries.swap(m_statusQueue);
    }
    for (StatusQueueEntry& entry : entries) {
        // The connector its charge point has now: one that left meanwhile has none.
        stl::Optional<unsigned int> connector;
        {
            std::lock_guard<std::mutex> guard(m_mapLock);
            connector = m_connectorMap.connectorOf(entry.chargePoint);
        }
        if (!connector) {
            continue;
        }
        entry.connectorId = *connector;
        if (!entry.token.empty()) {
            armToken(entry.connectorId, entry.token, entry.local);
        }
        if (!entry.hasStatus) {
            continue;
        }
        transactionSteps(entry);
        if (entry.live) {
            entry.status = mapCPStatusToOCPP(entry.connectorId);
        }
        const auto last = m_lastReported.find(entry.connectorId);
        if (last != m_lastReported.end() && last->second == entry.status) {
            continue;
        }
        LOG_INFO("OCPP 1.6: Connector {} status -> {}", entry.connectorId, toString(entry.status));
        report(entry.connectorId, entry.status);
    }
}

void Ocpp16Service::Ocpp16ServiceImpl::reconcileConnectorStatuses()
{
    if (m_chargePoint == nullptr) {
        return;
    }
    for (unsigned int c = 1; c <= connectorCount(); ++c) {
        const ChargePointStatus status = mapCPStatusToOCPP(c);
        const auto last = m_lastReported.find(c);
        if (last != m_lastReported.end() && last->second == status) {
            continue;
        }
        LOG_INFO("OCPP 1.6: Reconcile connector {} -> {}", c, toString(status));
        report(c, status);
    }
}

}  // namespace zarn
