// The station's side of the OCPP 2.0.1 layer: connection news for the service and the CSMS's
// requests. Most requests get a fixed answer; an answer never claims what the station does not
// do (a charging profile, a display message, a local list, a network profile, a firmware update,
// an inoperative EVSE or an unlocked connector are refused). RequestStartTransaction and
// RequestStopTransaction act on the charge-point registry at once, on the layer's thread, and
// tell the service (IStation) so that the session becomes, or stops being, a transaction; Reset
// is carried out by the service.
//
// Lock: none of its own besides the repeat filter's leaf lock. The connection callback is set
// before the layer starts and read on the layer's thread only; IStation guards its own state.
#pragma once

#include <functional>
#include <string>

#include "ocpp/chargepoint/i_charge_point_events_handler20.h"
#include "log/repeat_filter.h"
#include "stl/optional.h"
#include "zarn/cp/internal_id.h"

namespace zarn {

class Ocpp201EventsHandler : public ocpp::chargepoint::ocpp20::IChargePointEventsHandler20 {
public:
    // What the handler asks of the service; called on the layer's thread.
    class IStation {
    public:
        virtual ~IStation() = default;
        // The charge point the station reports as this EVSE; empty when there is none.
        virtual stl::Optional<cp::InternalId> chargePointOfEvse(int evseId) const = 0;
        // A remote start for this token is about to be authorized, for that EVSE (0: none
        // named): its session becomes a transaction with this remote start id, its token keeping
        // the type the CSMS gave it (the enumeration's text).
        virtual void remoteStartRequested(const std::string& idToken, const std::string& idTokenType, int remoteStartId,
                                          int evseId) = 0;
        // The registry refused that remote start.
        virtual void remoteStartRefused(const std::string& idToken) = 0;
        // The CSMS asks to stop a transaction: false when no transaction has that id.
        virtual bool remoteStopRequested(const std::string& transactionId) = 0;
        virtual bool transactionsRunning() const = 0;
        // The EVSE has a transaction running (or its Started event is on its way).
        virtual bool evseInTransaction(int evseId) const = 0;
        // Immediate: the transactions end, OCPP stops and the system reboots; OnIdle: the
        // program ends once no transaction runs.
        virtual void resetRequested(bool immediate) = 0;
        // A late answer refused the token of the transaction on that EVSE.
        virtual void transactionDeauthorized(int evseId) = 0;
    };

    explicit Ocpp201EventsHandler(IStation& station) : m_station(station) {}

    void setConnectionStateCallback(std::function<void(bool)> callback) { m_connectionCallback = std::move(callback); }

    void connectionFailed() override;
    void connectionFailureReason(const std::string& text) override;
    // The address and reason of the last failed connection attempt; empty once connected.
    std::string connectionFailure() const;
    void connectionStateChanged(bool isConnected) override;
    void transactionDeauthorized(int evseId) override;

    bool onCancelReservation(const ocpp::messages::ocpp20::CancelReservationReq& request,
                             ocpp::messages::ocpp20::CancelReservationConf& response, std::string& error,
                             std::string& message) override;
    bool onCertificateSigned(const ocpp::messages::ocpp20::CertificateSignedReq& request,
                             ocpp::messages::ocpp20::CertificateSignedConf& response, std::string& error,
                             std::string& message) override;
    bool onChangeAvailability(const ocpp::messages::ocpp20::ChangeAvailabilityReq& request,
                              ocpp::messages::ocpp20::ChangeAvailabilityConf& response, std::string& error,
                              std::string& message) override;
    bool onClearCache(const ocpp::messages::ocpp20::ClearCacheReq& request,
                      ocpp::messages::ocpp20::ClearCacheConf& response, std::string& error,
                      std::string& message) override;
    bool onClearChargingProfile(const ocpp::messages::ocpp20::ClearChargingProfileReq& request,
                                ocpp::messages::ocpp20::ClearChargingProfileConf& response, std::string& error,
                                std::string& message) override;
    bool onClearDisplayMessage(const ocpp::messages::ocpp20::ClearDisplayMessageReq& request,
                               ocpp::messages::ocpp20::ClearDisplayMessageConf& response, std::string& error,
                               std::string& message) override;
    bool onClearVariableMonitoring(const ocpp::messages::ocpp20::ClearVariableMonitoringReq& request,
                                   ocpp::messages::ocpp20::ClearVariableMonitoringConf& response, std::string& error,
                                   std::string& message) override;
    bool onCustomerInformation(const ocpp::messages::ocpp20::CustomerInformationReq& request,
                               ocpp::messages::ocpp20::CustomerInformationConf& response, std::string& error,
                               std::string& message) override;
    bool onDataTransfer(const ocpp::messages::ocpp20::DataTransferReq& request,
                        ocpp::messages::ocpp20::DataTransferConf& response, std::string& error,
                        std::string& message) override;
    bool onDeleteCertificate(const ocpp::messages::ocpp20::DeleteCertificateReq& request,
                             ocpp::messages::ocpp20::DeleteCertificateConf& response, std::string& error,
                             std::string& message) override;
    bool onGet15118EVCertificate(const ocpp::messages::ocpp20::Get15118EVCertificateReq& request,
                                 ocpp::messages::ocpp20::Get15118EVCertificateConf& response, std::string& error,
                                 std::string& message) override;
    bool onGetBaseReport(const ocpp::messages::ocpp20::GetBaseReportReq& request,
                         ocpp::messages::ocpp20::GetBaseReportConf& response, std::string& error,
                         std::string& message) override;
    bool onGetCertificateStatus(const ocpp::messages::ocpp20::GetCertificateStatusReq& request,
                                ocpp::messages::ocpp20::GetCertificateStatusConf& response, std::string& error,
                                std::string& message) override;
    bool onGetChargingProfiles(const ocpp::messages::ocpp20::GetChargingProfilesReq& request,
                               ocpp::messages::ocpp20::GetChargingProfilesConf& response, std::string& error,
                               std::string& message) override;
    bool onGetCompositeSchedule(const ocpp::messages::ocpp20::GetCompositeScheduleReq& request,
                                ocpp::messages::ocpp20::GetCompositeScheduleConf& response, std::string& error,
                                std::string& message) override;
    bool onGetDisplayMessages(const ocpp::messages::ocpp20::GetDisplayMessagesReq& request,
                              ocpp::messages::ocpp20::GetDisplayMessagesConf& response, std::string& error,
                              std::string& message) override;
    bool onGetInstalledCertificateIds(const ocpp::messages::ocpp20::GetInstalledCertificateIdsReq& request,
                                      ocpp::messages::ocpp20::GetInstalledCertificateIdsConf& response,
                                      std::string& error, std::string& message) override;
    bool onGetLocalListVersion(const ocpp::messages::ocpp20::GetLocalListVersionReq& request,
                               ocpp::messages::ocpp20::GetLocalListVersionConf& response, std::string& error,
                               std::string& message) override;
    bool onGetLog(const ocpp::messages::ocpp20::GetLogReq& request, ocpp::messages::ocpp20::GetLogConf& response,
                  std::string& error, std::string& message) override;
    bool onGetMonitoringReport(const ocpp::messages::ocpp20::GetMonitoringReportReq& request,
                               ocpp::messages::ocpp20::GetMonitoringReportConf& response, std::string& error,
                               std::string& message) override;
    bool onGetReport(const ocpp::messages::ocpp20::GetReportReq& request,
                     ocpp::messages::ocpp20::GetReportConf& response, std::string& error,
                     std::string& message) override;
    bool onGetTransactionStatus(const ocpp::messages::ocpp20::GetTransactionStatusReq& request,
                                ocpp::messages::ocpp20::GetTransactionStatusConf& response, std::string& error,
                                std::string& message) override;
    bool onGetVariables(const ocpp::messages::ocpp20::GetVariablesReq& request,
                        ocpp::messages::ocpp20::GetVariablesConf& response, std::string& error,
                        std::string& message) override;
    bool onInstallCertificate(const ocpp::messages::ocpp20::InstallCertificateReq& request,
                              ocpp::messages::ocpp20::InstallCertificateConf& response, std::string& error,
                              std::string& message) override;
    bool onPublishFirmware(const ocpp::messages::ocpp20::PublishFirmwareReq& request,
                           ocpp::messages::ocpp20::PublishFirmwareConf& response, std::string& error,
                           std::string& message) override;
    bool onRequestStartTransaction(const ocpp::messages::ocpp20::RequestStartTransactionReq& request,
                                   ocpp::messages::ocpp20::RequestStartTransactionConf& response, std::string& error,
                                   std::string& message) override;
    bool onRequestStopTransaction(const ocpp::messages::ocpp20::RequestStopTransactionReq& request,
                                  ocpp::messages::ocpp20::RequestStopTransactionConf& response, std::string& error,
                                  std::string& message) override;
    bool onReserveNow(const ocpp::messages::ocpp20::ReserveNowReq& request,
                      ocpp::messages::ocpp20::ReserveNowConf& response, std::string& error,
                      std::string& message) override;
    bool onReset(const ocpp::messages::ocpp20::ResetReq& request, ocpp::messages::ocpp20::ResetConf& response,
                 std::string& error, std::string& message) override;
    bool onSendLocalList(const ocpp::messages::ocpp20::SendLocalListReq& request,
                         ocpp::messages::ocpp20::SendLocalListConf& response, std::string& error,
                         std::string& message) override;
    bool onSetChargingProfile(const ocpp::messages::ocpp20::SetChargingProfileReq& request,
                              ocpp::messages::ocpp20::SetChargingProfileConf& response, std::string& error,
                              std::string& message) override;
    bool onSetDisplayMessage(const ocpp::messages::ocpp20::SetDisplayMessageReq& request,
                             ocpp::messages::ocpp20::SetDisplayMessageConf& response, std::string& error,
                             std::string& message) override;
    bool onSetMonitoringBase(const ocpp::messages::ocpp20::SetMonitoringBaseReq& request,
                             ocpp::messages::ocpp20::SetMonitoringBaseConf& response, std::string& error,
                             std::string& message) override;
    bool onSetMonitoringLevel(const ocpp::messages::ocpp20::SetMonitoringLevelReq& request,
                              ocpp::messages::ocpp20::SetMonitoringLevelConf& response, std::string& error,
                              std::string& message) override;
    bool onSetNetworkProfile(const ocpp::messages::ocpp20::SetNetworkProfileReq& request,
                             ocpp::messages::ocpp20::SetNetworkProfileConf& response, std::string& error,
                             std::string& message) override;
    bool onSetVariableMonitoring(const ocpp::messages::ocpp20::SetVariableMonitoringReq& request,
                                 ocpp::messages::ocpp20::SetVariableMonitoringConf& response, std::string& error,
                                 std::string& message) override;
    bool onSetVariables(const ocpp::messages::ocpp20::SetVariablesReq& request,
                        ocpp::messages::ocpp20::SetVariablesConf& response, std::string& error,
                        std::string& message) override;
    bool onTriggerMessage(const ocpp::messages::ocpp20::TriggerMessageReq& request,
                          ocpp::messages::ocpp20::TriggerMessageConf& response, std::string& error,
                          std::string& message) override;
    bool onUnlockConnector(const ocpp::messages::ocpp20::UnlockConnectorReq& request,
                           ocpp::messages::ocpp20::UnlockConnectorConf& response, std::string& error,
                           std::string& message) override;
    bool onUnpublishFirmware(const ocpp::messages::ocpp20::UnpublishFirmwareReq& request,
                             ocpp::messages::ocpp20::UnpublishFirmwareConf& response, std::string& error,
                             std::string& message) override;
    bool onUpdateFirmware(const ocpp::messages::ocpp20::UpdateFirmwareReq& request,
                          ocpp::messages::ocpp20::UpdateFirmwareConf& response, std::string& error,
                          std::string& message) override;

private:
    IStation& m_station;
    std::function<void(bool)> m_connectionCallback;
    logging::RepeatFilter m_connectFailures;  // since the last connection
    mutable std::mutex m_failureLock;         // a leaf
    std::string m_failure;
};

}  // namespace zarn
