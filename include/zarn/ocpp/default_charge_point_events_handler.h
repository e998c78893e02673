// The station's base answers to the OCPP 1.6 charge point's requests: certificates through the
// certificate store in the working directory, diagnostics, firmware and file transfers through
// the file transfers, the charge point's security log export for GetLog, DataTransfer, and default answers for what the OCPP 1.6 service's own
// handler replaces (availability, readings, remote start and stop, reset, unlock). ISO 15118
// certificates are not kept: the station does not offer Plug and Charge.
//
// Lock: m_lock (std::mutex) guards the per-connector remote start and stop lists; a leaf lock.
// The store and the transfers guard themselves; no charge-point call is made under m_lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ocpp/chargepoint/i_charge_point.h"
#include "ocpp/chargepoint/i_charge_point_events_handler.h"
#include "zarn/ocpp/charge_point_config.h"
#include "zarn/ocpp/ocpp16_certificate_store.h"
#include "zarn/ocpp/ocpp16_file_transfers.h"

class DefaultChargePointEventsHandler : public ocpp::chargepoint::IChargePointEventsHandler {
public:
    DefaultChargePointEventsHandler(ChargePointDemoConfig& config, const std::filesystem::path& workingDirectory);
    ~DefaultChargePointEventsHandler() override;

    // The charge point that certificate installations reconnect; null before the service has made
    // it (then nothing reconnects). Set before the charge point starts.
    void setChargePoint(ocpp::chargepoint::IChargePoint* chargePoint);
    // Where security events go (InvalidChargePointCertificate); set before the charge point starts.
    // Without one they go to the charge point handed over (its security log).
    void setSecurityEventSink(zarn::Ocpp16CertificateStore::SecurityEventSink sink);

    void connectionUrlChanged(const std::string& url) override;
    void connectionFailed(ocpp::types::ocpp16::RegistrationStatus status) override;
    void connectionStateChanged(bool connected) override;
    void bootNotification(ocpp::types::ocpp16::RegistrationStatus status, const DateTime& datetime) override;
    void datetimeReceived(const DateTime& datetime) override;
    ocpp::types::ocpp16::AvailabilityStatus changeAvailabilityRequested(
        unsigned int connectorId, ocpp::types::ocpp16::AvailabilityType availability) override;
    int getTxStartStopMeterValue(unsigned int connectorId) override;
    void reservationStarted(unsigned int connectorId) override;
    void reservationEnded(unsigned int connectorId, bool canceled) override;
    ocpp::types::ocpp16::DataTransferStatus dataTransferRequested(const std::string& vendorId,
                                                                  const std::string& messageId,
                                                                  const std::string& requestData,
                                                                  std::string& responseData) override;
    bool getMeterValue(
        unsigned int connectorId,
        const std::pair<ocpp::types::ocpp16::Measurand, std::optional<ocpp::types::ocpp16::Phase>>& measurand,
        ocpp::types::ocpp16::MeterValue& meterValue) override;
    bool remoteStartTransactionRequested(unsigned int connectorId, const std::string& idTag) override;
    bool remoteStopTransactionRequested(unsigned int connectorId) override;
    void transactionDeAuthorized(unsigned int connectorId) override;
    bool getLocalLimitationsSchedule(unsigned int connectorId, unsigned int duration,
                                     ocpp::types::ocpp16::ChargingSchedule& schedule) override;
    bool resetRequested(ocpp::types::ocpp16::ResetType resetType) override;
    ocpp::types::ocpp16::UnlockStatus unlockConnectorRequested(unsigned int connectorId) override;
    std::string getDiagnostics(const std::optional<DateTime>& startTime,
                               const std::optional<DateTime>& stopTime) override;
    std::string updateFirmwareRequested() override;
    // This station installs no firmware: the file is released and the answer is false.
    bool installFirmware(const std::string& firmwareFile) override;
    bool uploadFile(const std::string& file, const std::string& url) override;
    bool downloadFile(const std::string& url, const std::string& file) override;
    ocpp::types::ocpp16::CertificateStatusEnumType caCertificateReceived(
        ocpp::types::ocpp16::CertificateUseEnumType type, const Certificate& certificate) override;
    bool chargePointCertificateReceived(const Certificate& certificate) override;
    ocpp::types::ocpp16::DeleteCertificateStatusEnumType deleteCertificate(
        ocpp::types::ocpp16::HashAlgorithmEnumType hashAlgorithm, const std::string& issuerNameHash,
        const std::string& issuerKeyHash, const std::string& serialNumber) override;
    void generateCsr(std::string& csr) override;
    void getInstalledCertificates(ocpp::types::ocpp16::CertificateUseEnumType type,
                                  std::vector<Certificate>& certificates) override;
    std::string getLog(ocpp::types::ocpp16::LogEnumType type, const std::optional<DateTime>& startTime,
                       const std::optional<DateTime>& stopTime) override;
    bool hasCentralSystemCaCertificateInstalled() override;
    bool hasChargePointCertificateInstalled() override;
    ocpp::types::ocpp16::UpdateFirmwareStatusEnumType checkFirmwareSigningCertificate(
        const Certificate& signingCertificate) override;
    bool iso15118CheckEvCertificate(const Certificate& certificate) override;
    bool iso15118ChargePointCertificateReceived(const Certificate& certificate) override;
    ocpp::types::ocpp16::DeleteCertificateStatusEnumType iso15118DeleteCertificate(
        ocpp::types::ocpp16::HashAlgorithmEnumType hashAlgorithm, const std::string& issuerNameHash,
        const std::string& issuerKeyHash, const std::string& serialNumber) override;
    void iso15118GetInstalledCertificates(
        bool v2gRootCert, bool moRootCert, bool v2gCertificateChain, bool oemRootCert,
        std::vector<std::tuple<ocpp::types::ocpp16::GetCertificateIdUseEnumType, Certificate,
                               std::vector<Certificate>>>& certificates) override;
    ocpp::types::ocpp16::InstallCertificateStatusEnumType iso15118CertificateReceived(
        ocpp::types::ocpp16::InstallCertificateUseEnumType type, const Certificate& certificate) override;
    void iso15118GenerateCsr(std::string& csr) override;

protected:
    ChargePointDemoConfig& config() { return m_config; }
    zarn::Ocpp16CertificateStore& certificateStore() { return m_store; }
    zarn::Ocpp16FileTransfers& fileTransfers() { return m_transfers; }
    // Whether a remote start (with its idTag) or stop waits on a connector (from 1).
    bool remoteStartPending(unsigned int connectorId, std::string& idTag) const;
    bool remoteStopPending(unsigned int connectorId) const;

private:
    ChargePointDemoConfig& m_config;
    std::atomic<ocpp::chargepoint::IChargePoint*> m_chargePoint{nullptr};
    std::filesystem::path m_workingDirectory;
    mutable std::mutex m_lock;
    std::vector<bool> m_remoteStartPending;
    std::vector<bool> m_remoteStopPending;
    std::vector<std::string> m_remoteStartIdTags;
    zarn::Ocpp16CertificateStore m_store;
    zarn::Ocpp16FileTransfers m_transfers;
};
