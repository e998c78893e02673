// An OCPP 1.6 events handler for the tests of the charge point: it answers from settable
// values and records every call as a line ("remoteStart 1 TAG"), from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ocpp/chargepoint/i_charge_point_events_handler.h"

namespace zarn::test {

class FakeChargePointEventsHandler : public ocpp::chargepoint::IChargePointEventsHandler {
public:
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& call : m_calls) {
            n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    std::atomic<int> meterRegister{1000};
    std::atomic<bool> acceptRemote{true};
    std::atomic<bool> hasCentralSystemRoot{false};
    std::atomic<bool> hasClientCertificate{false};
    // Energy and power for getMeterValue; no value for other measurands.
    std::atomic<bool> giveMeterValues{true};
    std::atomic<bool> firmwareInstalls{true};  // installFirmware's answer

    void connectionUrlChanged(const std::string& url) override { record("urlChanged " + url); }
    void connectionFailed(ocpp::types::ocpp16::RegistrationStatus status) override
    {
        record(std::string("connectionFailed ") + ocpp::types::ocpp16::toString(status));
    }
    void connectionStateChanged(bool connected) override { record(connected ? "connected" : "disconnected"); }
    void bootNotification(ocpp::types::ocpp16::RegistrationStatus status, const DateTime& datetime) override
    {
        record(std::string("boot ") + ocpp::types::ocpp16::toString(status) + (datetime.isSet() ? " time" : " notime"));
    }
    void datetimeReceived(const DateTime&) override { record("datetime"); }
    ocpp::types::ocpp16::AvailabilityStatus changeAvailabilityRequested(
        unsigned int connectorId, ocpp::types::ocpp16::AvailabilityType availability) override
    {
        record("availability " + std::to_string(connectorId) + " " + ocpp::types::ocpp16::toString(availability));
        return ocpp::types::ocpp16::AvailabilityStatus::Accepted;
    }
    int getTxStartStopMeterValue(unsigned int) override { return meterRegister.load(); }
    void reservationStarted(unsigned int connectorId) override { record("reservation " + std::to_string(connectorId)); }
    void reservationEnded(unsigned int connectorId, bool) override
    {
        record("reservationEnd " + std::to_string(connectorId));
    }
    ocpp::types::ocpp16::DataTransferStatus dataTransferRequested(const std::string& vendorId,
                                                                  const std::string& messageId,
                                                                  const std::string& requestData,
                                                                  std::string& responseData) override
    {
        record("dataTransfer " + vendorId + " " + messageId + " " + requestData);
        responseData = "pong";
        return ocpp::types::ocpp16::DataTransferStatus::Accepted;
    }
    bool getMeterValue(
        unsigned int connectorId,
        const std::pair<ocpp::types::ocpp16::Measurand, std::optional<ocpp::types::ocpp16::Phase>>& measurand,
        ocpp::types::ocpp16::MeterValue& meterValue) override
    {
        using ocpp::types::ocpp16::Measurand;
        record(std::string("getMeterValue ") + std::to_string(connectorId) + " " +
               ocpp::types::ocpp16::toString(measurand.first));
        if (!giveMeterValues || (measurand.first != Measurand::EnergyActiveImportRegister &&
                                 measurand.first != Measurand::PowerActiveImport)) {
            return false;
        }
        ocpp::types::ocpp16::SampledValue sample;
        sample.value =
            measurand.first == Measurand::PowerActiveImport ? "7360.500000" : std::to_string(meterRegister.load());
        sample.context = ocpp::types::ocpp16::ReadingContext::SamplePeriodic;
        sample.measurand = measurand.first;
        sample.unit = measurand.first == Measurand::PowerActiveImport ? ocpp::types::ocpp16::UnitOfMeasure::W
                                                                      : ocpp::types::ocpp16::UnitOfMeasure::Wh;
        meterValue.sampledValue.push_back(sample);
        return true;
    }
    bool remoteStartTransactionRequested(unsigned int connectorId, const std::string& idTag) override
    {
        record("remoteStart " + std::to_string(connectorId) + " " + idTag);
        return acceptRemote.load();
    }
    bool remoteStopTransactionRequested(unsigned int connectorId) override
    {
        record("remoteStop " + std::to_string(connectorId));
        return acceptRemote.load();
    }
    void transactionDeAuthorized(unsigned int connectorId) override
    {
        record("deauthorized " + std::to_string(connectorId));
    }
    bool getLocalLimitationsSchedule(unsigned int, unsigned int, ocpp::types::ocpp16::ChargingSchedule&) override
    {
        return false;
    }
    bool resetRequested(ocpp::types::ocpp16::ResetType type) override
    {
        record(std::string("reset ") + ocpp::types::ocpp16::toString(type));
        return true;
    }
    ocpp::types::ocpp16::UnlockStatus unlockConnectorRequested(unsigned int connectorId) override
    {
        record("unlock " + std::to_string(connectorId));
        return ocpp::types::ocpp16::UnlockStatus::Unlocked;
    }
    std::string getDiagnostics(const std::optional<DateTime>&, const std::optional<DateTime>&) override
    {
        record("getDiagnostics");
        return "/tmp/diag.zip";
    }
    std::string updateFirmwareRequested() override
    {
        record("updateFirmware");
        return "/tmp/firmware.tar.gz";
    }
    bool installFirmware(const std::string& file) override
    {
        record("installFirmware " + file);
        return firmwareInstalls.load();
    }
    bool uploadFile(const std::string& file, const std::string& url) override
    {
        record("upload " + file + " " + url);
        return true;
    }
    bool downloadFile(const std::string& url, const std::string& file) override
    {
        record("download " + url + " " + file);
        return true;
    }
    ocpp::types::ocpp16::CertificateStatusEnumType caCertificateReceived(
        ocpp::types::ocpp16::CertificateUseEnumType type, const Certificate& certificate) override
    {
        record(std::string("caCertificate ") + ocpp::types::ocpp16::toString(type));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_certificates.push_back(certificate);
        return ocpp::types::ocpp16::CertificateStatusEnumType::Accepted;
    }
    bool chargePointCertificateReceived(const Certificate& certificate) override
    {
        record("cpCertificate " + certificate.commonName());
        return true;
    }
    ocpp::types::ocpp16::DeleteCertificateStatusEnumType deleteCertificate(ocpp::types::ocpp16::HashAlgorithmEnumType,
                                                                           const std::string& issuerNameHash,
                                                                           const std::string& issuerKeyHash,
                                                                           const std::string& serialNumber) override
    {
        record("deleteCertificate " + issuerNameHash + " " + issuerKeyHash + " " + serialNumber);
        return ocpp::types::ocpp16::DeleteCertificateStatusEnumType::Accepted;
    }
    void generateCsr(std::string& csr) override
    {
        record("generateCsr");
        csr = "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n";
    }
    void getInstalledCertificates(ocpp::types::ocpp16::CertificateUseEnumType,
                                  std::vector<Certificate>& certificates) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        certificates.insert(certificates.end(), m_certificates.begin(), m_certificates.end());
    }
    std::string getLog(ocpp::types::ocpp16::LogEnumType type, const std::optional<DateTime>&,
                       const std::optional<DateTime>&) override
    {
        record(std::string("getLog ") + ocpp::types::ocpp16::toString(type));
        return type == ocpp::types::ocpp16::LogEnumType::DiagnosticsLog ? "/tmp/diag.zip" : std::string();
    }
    bool hasCentralSystemCaCertificateInstalled() override { return hasCentralSystemRoot.load(); }
    bool hasChargePointCertificateInstalled() override { return hasClientCertificate.load(); }
    ocpp::types::ocpp16::UpdateFirmwareStatusEnumType checkFirmwareSigningCertificate(const Certificate&) override
    {
        return ocpp::types::ocpp16::UpdateFirmwareStatusEnumType::InvalidCertificate;
    }
    bool iso15118CheckEvCertificate(const Certificate&) override { return false; }
    bool iso15118ChargePointCertificateReceived(const Certificate&) override { return false; }
    ocpp::types::ocpp16::DeleteCertificateStatusEnumType iso15118DeleteCertificate(
        ocpp::types::ocpp16::HashAlgorithmEnumType, const std::string&, const std::string&, const std::string&) override
    {
        return ocpp::types::ocpp16::DeleteCertificateStatusEnumType::NotFound;
    }
    void iso15118GetInstalledCertificates(bool, bool, bool, bool,
                                          std::vector<std::tuple<ocpp::types::ocpp16::GetCertificateIdUseEnumType,
                                                                 Certificate, std::vector<Certificate>>>&) override
    {
    }
    ocpp::types::ocpp16::InstallCertificateStatusEnumType iso15118CertificateReceived(
        ocpp::types::ocpp16::InstallCertificateUseEnumType, const Certificate&) override
    {
        return ocpp::types::ocpp16::InstallCertificateStatusEnumType::Rejected;
    }
    void iso15118GenerateCsr(std::string&) override {}

private:
    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(line);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<Certificate> m_certificates;
};

}  // namespace zarn::test
