// What the OCPP 1.6 charge point asks of the station: connection news, the registration answer,
// readings, and the central system's requests that only the station can serve (availability,
// remote start and stop, reset, unlock, files, firmware, certificates). The charge point calls
// these on its own threads, one central-system request at a time, never under a lock of its own;
// after IChargePoint::stop() has returned it calls none of them. The operations keep this order.
//
// Lock: none here; implementations guard what they share with their other threads.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ocpp/types/date_time.h"
#include "ocpp/types/ocpp16_types.h"
#include "ocpp/x509/x509.h"

namespace ocpp::chargepoint {

class IChargePointEventsHandler {
public:
    using DateTime = ocpp::types::DateTime;
    using Certificate = ocpp::x509::Certificate;

    virtual ~IChargePointEventsHandler() = default;

    // The central system's address was changed (a configuration change); the next connection
    // uses it.
    virtual void connectionUrlChanged(const std::string& url) = 0;
    // A connection attempt failed; `status` is the registration status before it.
    virtual void connectionFailed(ocpp::types::ocpp16::RegistrationStatus status) = 0;
    // Just before connectionFailed: the address tried and why it failed ("ws://host/x: ...").
    virtual void connectionFailureReason(const std::string& /*text*/) {}
    virtual void connectionStateChanged(bool connected) = 0;
    // Every answer to a BootNotification, with the central system's time.
    virtual void bootNotification(ocpp::types::ocpp16::RegistrationStatus status, const DateTime& datetime) = 0;
    // The central system's time from a Heartbeat answer.
    virtual void datetimeReceived(const DateTime& datetime) = 0;
    virtual ocpp::types::ocpp16::AvailabilityStatus changeAvailabilityRequested(
        unsigned int connectorId, ocpp::types::ocpp16::AvailabilityType availability) = 0;
    // The energy register (Wh) of a connector at the start or stop of a transaction.
    virtual int getTxStartStopMeterValue(unsigned int connectorId) = 0;
    virtual void reservationStarted(unsigned int connectorId) = 0;
    virtual void reservationEnded(unsigned int connectorId, bool canceled) = 0;
    virtual ocpp::types::ocpp16::DataTransferStatus dataTransferRequested(const std::string& vendorId,
                                                                          const std::string& messageId,
                                                                          const std::string& requestData,
                                                                          std::string& responseData) = 0;
    // One sampled value of a connector (clock-aligned and triggered MeterValues); false when the
    // station has no such reading.
    virtual bool getMeterValue(
        unsigned int connectorId,
        const std::pair<ocpp::types::ocpp16::Measurand, std::optional<ocpp::types::ocpp16::Phase>>& measurand,
        ocpp::types::ocpp16::MeterValue& meterValue) = 0;
    // Connector 0: the central system named none. With AuthorizeRemoteTxRequests true, called
    // only once the central system has authorized the idTag (the answer has left by then).
    virtual bool remoteStartTransactionRequested(unsigned int connectorId, const std::string& idTag) = 0;
    virtual bool remoteStopTransactionRequested(unsigned int connectorId) = 0;
    // A transaction the central system no longer authorizes (a late answer other than Accepted
    // to a start that went on offline, when StopTransactionOnInvalidId is true).
    virtual void transactionDeAuthorized(unsigned int connectorId) = 0;
    // The answer to a StartTransaction came after startTransaction() had given up waiting and
    // returned the local id `localId` (below 0): the central system's id of that transaction is
    // `transactionId`. The transaction may have ended, and others begun, in the meantime.
    virtual void transactionIdReceived(int localId, int transactionId)
    {
        (void)localId;
        (void)transactionId;
    }
    virtual bool getLocalLimitationsSchedule(unsigned int connectorId, unsigned int duration,
                                             ocpp::types::ocpp16::ChargingSchedule& schedule) = 0;
    virtual bool resetRequested(ocpp::types::ocpp16::ResetType resetType) = 0;
    virtual ocpp::types::ocpp16::UnlockStatus unlockConnectorRequested(unsigned int connectorId) = 0;
    // The path of the diagnostics file to upload; empty for none.
    virtual std::string getDiagnostics(const std::optional<DateTime>& startTime,
                                       const std::optional<DateTime>& stopTime) = 0;
    // The path where the downloaded firmware is to be stored.
    virtual std::string updateFirmwareRequested() = 0;
    // Installs the downloaded firmware; false when it was not installed (InstallationFailed).
    virtual bool installFirmware(const std::string& firmwareFile) = 0;
    virtual bool uploadFile(const std::string& file, const std::string& url) = 0;
    virtual bool downloadFile(const std::string& url, const std::string& file) = 0;
    virtual ocpp::types::ocpp16::CertificateStatusEnumType caCertificateReceived(
        ocpp::types::ocpp16::CertificateUseEnumType type, const Certificate& certificate) = 0;
    virtual bool chargePointCertificateReceived(const Certificate& certificate) = 0;
    virtual ocpp::types::ocpp16::DeleteCertificateStatusEnumType deleteCertificate(
        ocpp::types::ocpp16::HashAlgorithmEnumType hashAlgorithm, const std::string& issuerNameHash,
        const std::string& issuerKeyHash, const std::string& serialNumber) = 0;
    virtual void generateCsr(std::string& csr) = 0;
    virtual void getInstalledCertificates(ocpp::types::ocpp16::CertificateUseEnumType type,
                                          std::vector<Certificate>& certificates) = 0;
    // The path of the log file (or folder) to upload; empty for none.
    virtual std::string getLog(ocpp::types::ocpp16::LogEnumType type, const std::optional<DateTime>& startTime,
                               const std::optional<DateTime>& stopTime) = 0;
    virtual bool hasCentralSystemCaCertificateInstalled() = 0;
    virtual bool hasChargePointCertificateInstalled() = 0;
    virtual ocpp::types::ocpp16::UpdateFirmwareStatusEnumType checkFirmwareSigningCertificate(
        const Certificate& signingCertificate) = 0;
    virtual bool iso15118CheckEvCertificate(const Certificate& certificate) = 0;
    virtual bool iso15118ChargePointCertificateReceived(const Certificate& certificate) = 0;
    virtual ocpp::types::ocpp16::DeleteCertificateStatusEnumType iso15118DeleteCertificate(
        ocpp::types::ocpp16::HashAlgorithmEnumType hashAlgorithm, const std::string& issuerNameHash,
        const std::string& issuerKeyHash, const std::string& serialNumber) = 0;
    virtual void iso15118GetInstalledCertificates(
        bool v2gRootCert, bool moRootCert, bool v2gCertificateChain, bool oemRootCert,
        std::vector<std::tuple<ocpp::types::ocpp16::GetCertificateIdUseEnumType, Certificate,
                               std::vector<Certificate>>>& certificates) = 0;
    virtual ocpp::types::ocpp16::InstallCertificateStatusEnumType iso15118CertificateReceived(
        ocpp::types::ocpp16::InstallCertificateUseEnumType type, const Certificate& certificate) = 0;
    virtual void iso15118GenerateCsr(std::string& csr) = 0;
};

}  // namespace ocpp::chargepoint
