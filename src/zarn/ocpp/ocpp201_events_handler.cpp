#include "zarn/ocpp/ocpp201_events_handler.h"

#include "log/logging.h"
#include "stl/optional.h"
#include "zarn/cp/general_cp_manager.h"

namespace zarn {

namespace messages = ocpp::messages::ocpp20;
namespace types = ocpp::types::ocpp20;
using cp::common::AuthorizedByE;

// ----- connection ---------------------------------------------------------------------------

void Ocpp201EventsHandler::connectionStateChanged(bool isConnected)
{
    if (isConnected) {
        m_connectFailures.clear();
        {
            std::lock_guard<std::mutex> guard(m_failureLock);
            m_failure.clear();
        }
        LOG_INFO("OCPP 2.0.1: Connection state changed: connected");
    } else {
        LOG_WARN("OCPP 2.0.1: Connection state changed: disconnected");
    }
    if (m_connectionCallback) {
        m_connectionCallback(isConnected);
    }
}

void Ocpp201EventsHandler::connectionFailed()
{
    // The stack retries every few seconds while the CSMS is away: the first failure (and one for
    // another reason) goes out as a warning, the repeats at debug level.
    const std::string failure = connectionFailure();
    const auto level = m_connectFailures.level(failure, spdlog::level::warn);
    if (failure.empty()) {
        ZARN_LOG_AT(level, "OCPP 2.0.1: Connection failed");
    } else {
        ZARN_LOG_AT(level, "OCPP 2.0.1: Connection failed: {}", failure);
    }
    if (m_connectionCallback) {
        m_connectionCallback(false);
    }
}

void Ocpp201EventsHandler::connectionFailureReason(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_failureLock);
    m_failure = text;
}

std::string Ocpp201EventsHandler::connectionFailure() const
{
    std::lock_guard<std::mutex> guard(m_failureLock);
    return m_failure;
}

void Ocpp201EventsHandler::transactionDeauthorized(int evseId)
{
    m_station.transactionDeauthorized(evseId);
}

// ----- fixed answers ------------------------------------------------------------------------

bool Ocpp201EventsHandler::onCancelReservation(const messages::CancelReservationReq& /*request*/,
                                               messages::CancelReservationConf& response, std::string& /*error*/,
                                               std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: CancelReservation requested");
    response.status = types::CancelReservationStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onCertificateSigned(const messages::CertificateSignedReq& /*request*/,
                                               messages::CertificateSignedConf& response, std::string& /*error*/,
                                               std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: CertificateSigned received");
    response.status = types::CertificateSignedStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onClearCache(const messages::ClearCacheReq& /*request*/, messages::ClearCacheConf& response,
                                        std::string& /*error*/, std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: ClearCache requested");
    response.status = types::ClearCacheStatusEnumType::Accepted;
    return true;
}

bool Ocpp201EventsHandler::onClearChargingProfile(const messages::ClearChargingProfileReq& /*request*/,
                                                  messages::ClearChargingProfileConf& response, std::string& /*error*/,
                                                  std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: ClearChargingProfile requested");
    response.status = types::ClearChargingProfileStatusEnumType::Accepted;
    return true;
}

bool Ocpp201EventsHandler::onClearDisplayMessage(const messages::ClearDisplayMessageReq& /*request*/,
                                                 messages::ClearDisplayMessageConf& response, std::string& /*error*/,
                                                 std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: ClearDisplayMessage requested");
    response.status = types::ClearMessageStatusEnumType::Accepted;
    return true;
}

bool Ocpp201EventsHandler::onCustomerInformation(const messages::CustomerInformationReq& /*request*/,
                                                 messages::CustomerInformationConf& response, std::string& /*error*/,
                                                 std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: CustomerInformation requested");
    response.status = types::CustomerInformationStatusEnumType::Accepted;
    return true;
}

bool Ocpp201EventsHandler::onDeleteCertificate(const messages::DeleteCertificateReq& /*request*/,
                                               messages::DeleteCertificateConf& response, std::string& /*error*/,
                                               std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: DeleteCertificate requested");
    response.status = types::DeleteCertificateStatusEnumType::NotFound;
    return true;
}

bool Ocpp201EventsHandler::onGet15118EVCertificate(const messages::Get15118EVCertificateReq& /*request*/,
                                                   messages::Get15118EVCertificateConf& response,
                                                   std::string& /*error*/, std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: Get15118EVCertificate requested");
    response.status = types::Iso15118EVCertificateStatusEnumType::Failed;
    return true;
}

bool Ocpp201EventsHandler::onGetBaseReport(const messages::GetBaseReportReq& /*request*/,
                                           messages::GetBaseReportConf& response, std::string& /*error*/,
                                           std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetBaseReport requested");
    response.status = types::GenericDeviceModelStatusEnumType::NotSupported;
    return true;
}

bool Ocpp201EventsHandler::onGetCertificateStatus(const messages::GetCertificateStatusReq& /*request*/,
                                                  messages::GetCertificateStatusConf& response, std::string& /*error*/,
                                                  std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetCertificateStatus requested");
    response.status = types::GetCertificateStatusEnumType::Failed;
    return true;
}

bool Ocpp201EventsHandler::onGetChargingProfiles(const messages::GetChargingProfilesReq& /*request*/,
                                                 messages::GetChargingProfilesConf& response, std::string& /*error*/,
                                                 std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetChargingProfiles requested");
    response.status = types::GetChargingProfileStatusEnumType::NoProfiles;
    return true;
}

bool Ocpp201EventsHandler::onGetCompositeSchedule(const messages::GetCompositeScheduleReq& /*request*/,
                                                  messages::GetCompositeScheduleConf& response, std::string& /*error*/,
                                                  std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetCompositeSchedule requested");
    response.status = types::GenericStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onGetDisplayMessages(const messages::GetDisplayMessagesReq& /*request*/,
                                                messages::GetDisplayMessagesConf& response, std::string& /*error*/,
                                                std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetDisplayMessages requested");
    response.status = types::GetDisplayMessagesStatusEnumType::Unknown;
    return true;
}

bool Ocpp201EventsHandler::onGetInstalledCertificateIds(const messages::GetInstalledCertificateIdsReq& /*request*/,
                                                        messages::GetInstalledCertificateIdsConf& response,
                                                        std::string& /*error*/, std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetInstalledCertificateIds requested");
    response.status = types::GetInstalledCertificateStatusEnumType::NotFound;
    return true;
}

bool Ocpp201EventsHandler::onGetLog(const messages::GetLogReq& /*request*/, messages::GetLogConf& response,
                                    std::string& /*error*/, std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetLog requested");
    response.status = types::LogStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onGetMonitoringReport(const messages::GetMonitoringReportReq& /*request*/,
                                                 messages::GetMonitoringReportConf& response, std::string& /*error*/,
                                                 std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetMonitoringReport requested");
    response.status = types::GenericDeviceModelStatusEnumType::NotSupported;
    return true;
}

bool Ocpp201EventsHandler::onGetReport(const messages::GetReportReq& /*request*/, messages::GetReportConf& response,
                                       std::string& /*error*/, std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetReport requested");
    response.status = types::GenericDeviceModelStatusEnumType::NotSupported;
    return true;
}

bool Ocpp201EventsHandler::onInstallCertificate(const messages::InstallCertificateReq& /*request*/,
                                                messages::InstallCertificateConf& response, std::string& /*error*/,
                                                std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: InstallCertificate requested");
    response.status = types::InstallCertificateStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onPublishFirmware(const messages::PublishFirmwareReq& /*request*/,
                                             messages::PublishFirmwareConf& response, std::string& /*error*/,
                                             std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: PublishFirmware requested");
    response.status = types::GenericStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onReserveNow(const messages::ReserveNowReq& /*request*/, messages::ReserveNowConf& response,
                                        std::string& /*error*/, std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: ReserveNow requested");
    response.status = types::ReserveNowStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onSendLocalList(const messages::SendLocalListReq& /*request*/,
                                           messages::SendLocalListConf& response, std::string& /*error*/,
                                           std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: SendLocalList requested");
    response.status = types::SendLocalListStatusEnumType::Failed;
    return true;
}

bool Ocpp201EventsHandler::onSetChargingProfile(const messages::SetChargingProfileReq& /*request*/,
                                                messages::SetChargingProfileConf& response, std::string& /*error*/,
                                                std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: SetChargingProfile requested");
    response.status = types::ChargingProfileStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onSetDisplayMessage(const messages::SetDisplayMessageReq& /*request*/,
                                               messages::SetDisplayMessageConf& response, std::string& /*error*/,
                                               std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: SetDisplayMessage requested");
    response.status = types::DisplayMessageStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onSetMonitoringBase(const messages::SetMonitoringBaseReq& /*request*/,
                                               messages::SetMonitoringBaseConf& response, std::string& /*error*/,
                                               std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: SetMonitoringBase requested");
    response.status = types::GenericDeviceModelStatusEnumType::Accepted;
    return true;
}

bool Ocpp201EventsHandler::onSetMonitoringLevel(const messages::SetMonitoringLevelReq& /*request*/,
                                                messages::SetMonitoringLevelConf& response, std::string& /*error*/,
                                                std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: SetMonitoringLevel requested");
    response.status = types::GenericStatusEnumType::Accepted;
    return true;
}

bool Ocpp201EventsHandler::onSetNetworkProfile(const messages::SetNetworkProfileReq& /*request*/,
                                               messages::SetNetworkProfileConf& response, std::string& /*error*/,
                                               std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: SetNetworkProfile requested");
    response.status = types::SetNetworkProfileStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onTriggerMessage(const messages::TriggerMessageReq& /*request*/,
                                            messages::TriggerMessageConf& response, std::string& /*error*/,
                                            std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: TriggerMessage requested");
    response.status = types::TriggerMessageStatusEnumType::NotImplemented;
    return true;
}

bool Ocpp201EventsHandler::onUnpublishFirmware(const messages::UnpublishFirmwareReq& /*request*/,
                                               messages::UnpublishFirmwareConf& response, std::string& /*error*/,
                                               std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: UnpublishFirmware requested");
    response.status = types::UnpublishFirmwareStatusEnumType::NoFirmware;
    return true;
}

bool Ocpp201EventsHandler::onUpdateFirmware(const messages::UpdateFirmwareReq& /*request*/,
                                            messages::UpdateFirmwareConf& response, std::string& /*error*/,
                                            std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: UpdateFirmware requested");
    response.status = types::UpdateFirmwareStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onChangeAvailability(const messages::ChangeAvailabilityReq& request,
                                                messages::ChangeAvailabilityConf& response, std::string& /*error*/,
                                                std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: ChangeAvailability requested");
    // The station cannot take an EVSE out of service; it stays operative.
    response.status = request.operationalStatus == types::OperationalStatusEnumType::Operative
                          ? types::ChangeAvailabilityStatusEnumType::Accepted
                          : types::ChangeAvailabilityStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onDataTransfer(const messages::DataTransferReq& request,
                                          messages::DataTransferConf& response, std::string& /*error*/,
                                          std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: DataTransfer received, vendorId={}", request.vendorId.str());
    response.status = types::DataTransferStatusEnumType::Accepted;
    return true;
}

bool Ocpp201EventsHandler::onGetLocalListVersion(const messages::GetLocalListVersionReq& /*request*/,
                                                 messages::GetLocalListVersionConf& response, std::string& /*error*/,
                                                 std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetLocalListVersion requested");
    response.versionNumber = 0;
    return true;
}

bool Ocpp201EventsHandler::onGetTransactionStatus(const messages::GetTransactionStatusReq& /*request*/,
                                                  messages::GetTransactionStatusConf& response, std::string& /*error*/,
                                                  std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetTransactionStatus requested");
    response.messagesInQueue = false;
    return true;
}

bool Ocpp201EventsHandler::onUnlockConnector(const messages::UnlockConnectorReq& request,
                                             messages::UnlockConnectorConf& response, std::string& /*error*/,
                                             std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: UnlockConnector requested, evseId={}, connectorId={}", request.evseId, request.connectorId);
    // The station has no connector lock it could open.
    response.status = types::UnlockStatusEnumType::UnlockFailed;
    return true;
}

// ----- device model -------------------------------------------------------------------------

bool Ocpp201EventsHandler::onGetVariables(const messages::GetVariablesReq& request,
                                          messages::GetVariablesConf& response, std::string& /*error*/,
                                          std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: GetVariables requested ({} variables)", request.getVariableData.size());
    for (const types::GetVariableDataType& entry : request.getVariableData) {
        types::GetVariableResultType result;
        result.attributeStatus = types::GetVariableStatusEnumType::NotSupportedAttributeType;
        result.component = entry.component;
        result.variable = entry.variable;
        response.getVariableResult.push_back(std::move(result));
    }
    return true;
}

bool Ocpp201EventsHandler::onSetVariables(const messages::SetVariablesReq& request,
                                          messages::SetVariablesConf& response, std::string& /*error*/,
                                          std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: SetVariables requested ({} variables)", request.setVariableData.size());
    for (const types::SetVariableDataType& entry : request.setVariableData) {
        types::SetVariableResultType result;
        result.attributeStatus = types::SetVariableStatusEnumType::NotSupportedAttributeType;
        result.component = entry.component;
        result.variable = entry.variable;
        response.setVariableResult.push_back(std::move(result));
    }
    return true;
}

bool Ocpp201EventsHandler::onSetVariableMonitoring(const messages::SetVariableMonitoringReq& request,
                                                   messages::SetVariableMonitoringConf& response,
                                                   std::string& /*error*/, std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: SetVariableMonitoring requested ({} items)", request.setMonitoringData.size());
    for (const types::SetMonitoringDataType& item : request.setMonitoringData) {
        types::SetMonitoringResultType result;
        result.status = types::SetMonitoringStatusEnumType::Accepted;
        result.type = item.type;
        result.severity = item.severity;
        result.component = item.component;
        result.variable = item.variable;
        response.setMonitoringResult.push_back(std::move(result));
    }
    return true;
}

bool Ocpp201EventsHandler::onClearVariableMonitoring(const messages::ClearVariableMonitoringReq& request,
                                                     messages::ClearVariableMonitoringConf& response,
                                                     std::string& /*error*/, std::string& /*message*/)
{
    LOG_DEBUG("OCPP 2.0.1: ClearVariableMonitoring requested");
    for (int id : request.id) {
        types::ClearMonitoringResultType result;
        result.id = id;
        result.status = types::ClearMonitoringStatusEnumType::Accepted;
        response.clearMonitoringResult.push_back(std::move(result));
    }
    return true;
}

// ----- transactions and reset ---------------------------------------------------------------

bool Ocpp201EventsHandler::onRequestStartTransaction(const messages::RequestStartTransactionReq& request,
                                                     messages::RequestStartTransactionConf& response,
                                                     std::string& /*error*/, std::string& /*message*/)
{
    const std::string token = request.idToken.idToken.str();
    LOG_INFO("OCPP 2.0.1: RequestStartTransaction requested, idToken={}", token);
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    stl::Optional<cp::InternalId> target;
    int evseId = 0;
    if (request.evseId.has_value()) {
        // The EVSE numbers the CSMS sees in the station's own messages.
        evseId = request.evseId.value();
        target = m_station.chargePointOfEvse(evseId);
        if (!target.hasValue() || m_station.evseInTransaction(evseId)) {
            // No such EVSE, or one that is busy with a transaction: nothing is touched.
            LOG_WARN("OCPP 2.0.1: Remote start authorization failed");
            response.status = types::RequestStartStopStatusEnumType::Rejected;
            return true;
        }
    }
    // Told first: the registry may start charging before it returns.
    m_station.remoteStartRequested(token, types::toString(request.idToken.type), request.remoteStartId, evseId);
    if (registry.authorizeSession(stl::String(token.c_str()), AuthorizedByE::OCPP, target) == stl::ErrorE::Ok) {
        LOG_INFO("OCPP 2.0.1: Remote start authorized");
        response.status = types::RequestStartStopStatusEnumType::Accepted;
    } else {
        m_station.remoteStartRefused(token);
        LOG_WARN("OCPP 2.0.1: Remote start authorization failed");
        response.status = types::RequestStartStopStatusEnumType::Rejected;
    }
    return true;
}

bool Ocpp201EventsHandler::onRequestStopTransaction(const messages::RequestStopTransactionReq& request,
                                                    messages::RequestStopTransactionConf& response,
                                                    std::string& /*error*/, std::string& /*message*/)
{
    const std::string transactionId = request.transactionId.str();
    LOG_INFO("OCPP 2.0.1: RequestStopTransaction requested, transactionId={}", transactionId);
    response.status = m_station.remoteStopRequested(transactionId) ? types::RequestStartStopStatusEnumType::Accepted
                                                                   : types::RequestStartStopStatusEnumType::Rejected;
    return true;
}

bool Ocpp201EventsHandler::onReset(const messages::ResetReq& request, messages::ResetConf& response,
                                   std::string& /*error*/, std::string& /*message*/)
{
    if (request.type == types::ResetEnumType::Immediate) {
        LOG_WARN("OCPP 2.0.1: Immediate reset requested — scheduling OS reboot");
        response.status = types::ResetStatusEnumType::Accepted;
        m_station.resetRequested(true);
        return true;
    }
    LOG_WARN("OCPP 2.0.1: OnIdle reset requested — scheduling firmware respawn");
    response.status =
        m_station.transactionsRunning() ? types::ResetStatusEnumType::Scheduled : types::ResetStatusEnumType::Accepted;
    m_station.resetRequested(false);
    return true;
}

}  // namespace zarn
