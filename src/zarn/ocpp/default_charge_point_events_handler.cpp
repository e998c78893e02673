#include "zarn/ocpp/default_charge_point_events_handler.h"

#include "log/logging.h"

using namespace ocpp::types::ocpp16;

namespace {

// The energy register of the base answer: 100 Wh more at every reading.
std::atomic<int> s_txMeterValue{0};

}  // namespace

DefaultChargePointEventsHandler::DefaultChargePointEventsHandler(ChargePointDemoConfig& config,
                                                                 const std::filesystem::path& workingDirectory)
    : m_config(config),
      m_workingDirectory(workingDirectory),
      m_remoteStartPending(config.ocppConfig.numberOfConnectors(), false),
      m_remoteStopPending(config.ocppConfig.numberOfConnectors(), false),
      m_remoteStartIdTags(config.ocppConfig.numberOfConnectors()),
      m_store(workingDirectory.string(), config.stackConfig, config.ocppConfig),
      m_transfers(config.stackConfig.databasePath())
{
    m_store.setReconnect([this] {
        ocpp::chargepoint::IChargePoint* chargePoint = m_chargePoint.load();
        if (chargePoint != nullptr) {
            chargePoint->reconnect();
        }
    });
    // The store's security events go to the charge point's security log, once there is one.
    m_store.setSecurityEventSink([this](const std::string& type, const std::string& info) {
        ocpp::chargepoint::IChargePoint* chargePoint = m_chargePoint.load();
        if (chargePoint != nullptr) {
            chargePoint->securityEventNotification(type, info);
        }
    });
}

DefaultChargePointEventsHandler::~DefaultChargePointEventsHandler() = default;

void DefaultChargePointEventsHandler::setChargePoint(ocpp::chargepoint::IChargePoint* chargePoint)
{
    m_chargePoint.store(chargePoint);
}

void DefaultChargePointEventsHandler::setSecurityEventSink(zarn::Ocpp16CertificateStore::SecurityEventSink sink)
{
    m_store.setSecurityEventSink(std::move(sink));
}

void DefaultChargePointEventsHandler::connectionUrlChanged(const std::string& url)
{
    LOG_INFO("OCPP 1.6: connection url changed to: {}", url);
}

void DefaultChargePointEventsHandler::connectionFailed(RegistrationStatus status)
{
    LOG_INFO("OCPP 1.6: connection failed, previous registration status: {}", toString(status));
}

void DefaultChargePointEventsHandler::connectionStateChanged(bool connected)
{
    LOG_INFO("OCPP 1.6: connection state changed: {}", connected ? 1 : 0);
}

void DefaultChargePointEventsHandler::bootNotification(RegistrationStatus status, const DateTime& datetime)
{
    LOG_INFO("OCPP 1.6: boot notification: {} - {}", toString(status), datetime.str());
}

void DefaultChargePointEventsHandler::datetimeReceived(const DateTime& datetime)
{
    LOG_INFO("OCPP 1.6: date time received: {}", datetime.str());
}

AvailabilityStatus DefaultChargePointEventsHandler::changeAvailabilityRequested(unsigned int connectorId,
                                                                                AvailabilityType availability)
{
    LOG_INFO("OCPP 1.6: change availability requested: {} - {}", connectorId, toString(availability));
    return AvailabilityStatus::Accepted;
}

int DefaultChargePointEventsHandler::getTxStartStopMeterValue(unsigned int connectorId)
{
    LOG_INFO("OCPP 1.6: get start/stop meter value for connector {}", connectorId);
    return s_txMeterValue += 100;
}

void DefaultChargePointEventsHandler::reservationStarted(unsigned int connectorId)
{
    LOG_INFO("OCPP 1.6: reservation started on connector {}", connectorId);
}

void DefaultChargePointEventsHandler::reservationEnded(unsigned int connectorId, bool canceled)
{
    LOG_INFO("OCPP 1.6: end of reservation on connector {} ({})", connectorId, canceled ? "canceled" : "expired");
}

DataTransferStatus DefaultChargePointEventsHandler::dataTransferRequested(const std::string& vendorId,
                                                                          const std::string& messageId,
                                                                          const std::string& requestData,
                                                                          std::string& responseData)
{
    return zarn::Ocpp16FileTransfers::dataTransfer(vendorId, messageId, requestData, responseData);
}

bool DefaultChargePointEventsHandler::getMeterValue(unsigned int connectorId,
                                                    const std::pair<Measurand, std::optional<Phase>>& measurand,
                                                    MeterValue& /*meterValue*/)
{
    LOG_INFO("OCPP 1.6: getMeterValue: {} - {}", connectorId, toString(measurand.first));
    return false;
}

bool DefaultChargePointEventsHandler::remoteStartTransactionRequested(unsigned int connectorId,
                                                                      const std::string& idTag)
{
    LOG_INFO("OCPP 1.6: remote start transaction: {} - {}", connectorId, idTag);
    std::lock_guard<std::mutex> guard(m_lock);
    if (connectorId == 0 || connectorId > m_remoteStartPending.size()) {
        return false;
    }
    m_remoteStartPending[connectorId - 1] = true;
    m_remoteStartIdTags[connectorId - 1] = idTag;
    return true;
}

bool DefaultChargePointEventsHandler::remoteStopTransactionRequested(unsigned int connectorId)
{
    LOG_INFO("OCPP 1.6: remote stop transaction: {}", connectorId);
    std::lock_guard<std::mutex> guard(m_lock);
    if (connectorId >= 1 && connectorId <= m_remoteStopPending.size()) {
        m_remoteStopPending[connectorId - 1] = true;
    }
    return true;
}

bool DefaultChargePointEventsHandler::remoteStartPending(unsigned int connectorId, std::string& idTag) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (connectorId == 0 || connectorId > m_remoteStartPending.size() || !m_remoteStartPending[connectorId - 1]) {
        return false;
    }
    idTag = m_remoteStartIdTags[connectorId - 1];
    return true;
}

bool DefaultChargePointEventsHandler::remoteStopPending(unsigned int connectorId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return connectorId >= 1 && connectorId <= m_remoteStopPending.size() && m_remoteStopPending[connectorId - 1];
}

void DefaultChargePointEventsHandler::transactionDeAuthorized(unsigned int connectorId)
{
    LOG_INFO("OCPP 1.6: transaction deauthorized on connector: {}", connectorId);
}

bool DefaultChargePointEventsHandler::getLocalLimitationsSchedule(unsigned int connectorId, unsigned int duration,
                                                                  ChargingSchedule& /*schedule*/)
{
    LOG_INFO("OCPP 1.6: local limitations schedule requested: {} - {}", connectorId, duration);
    return false;
}

bool DefaultChargePointEventsHandler::resetRequested(ResetType resetType)
{
    LOG_INFO("OCPP 1.6: reset requested: {}", toString(resetType));
    return true;
}

UnlockStatus DefaultChargePointEventsHandler::unlockConnectorRequested(unsigned int connectorId)
{
    LOG_INFO("OCPP 1.6: unlock connector {} requested", connectorId);
    return UnlockStatus::Unlocked;
}

std::string DefaultChargePointEventsHandler::getDiagnostics(const std::optional<DateTime>& /*startTime*/,
                                                            const std::optional<DateTime>& /*stopTime*/)
{
    return m_transfers.diagnosticsArchive();
}

std::string DefaultChargePointEventsHandler::updateFirmwareRequested()
{
    return m_transfers.firmwarePath();
}

bool DefaultChargePointEventsHandler::installFirmware(const std::string& firmwareFile)
{
    m_transfers.firmwareHandled(firmwareFile);
    return false;
}

bool DefaultChargePointEventsHandler::uploadFile(const std::string& file, const std::string& url)
{
    return m_transfers.uploadFile(file, url);
}

bool DefaultChargePointEventsHandler::downloadFile(const std::string& url, const std::string& file)
{
    return m_transfers.downloadFile(url, file);
}

CertificateStatusEnumType DefaultChargePointEventsHandler::caCertificateReceived(CertificateUseEnumType type,
                                                                                 const Certificate& certificate)
{
    return m_store.caCertificateReceived(type, certificate);
}

bool DefaultChargePointEventsHandler::chargePointCertificateReceived(const Certificate& certificate)
{
    return m_store.chargePointCertificateReceived(certificate);
}

DeleteCertificateStatusEnumType DefaultChargePointEventsHandler::deleteCertificate(HashAlgorithmEnumType hashAlgorithm,
                                                                                   const std::string& issuerNameHash,
                                                                                   const std::string& issuerKeyHash,
                                                                                   const std::string& serialNumber)
{
    return m_store.deleteCertificate(hashAlgorithm, issuerNameHash, issuerKeyHash, serialNumber);
}

void DefaultChargePointEventsHandler::generateCsr(std::string& csr)
{
    csr = m_store.generateCsr();
}

void DefaultChargePointEventsHandler::getInstalledCertificates(CertificateUseEnumType type,
                                                               std::vector<Certificate>& certificates)
{
    LOG_INFO("OCPP 1.6: get installed CA certificates requested: type = {}", toString(type));
    for (Certificate& certificate : m_store.installedCertificates(type)) {
        certificates.push_back(std::move(certificate));
    }
}

std::string DefaultChargePointEventsHandler::getLog(LogEnumType type, const std::optional<DateTime>& startTime,
                                                    const std::optional<DateTime>& stopTime)
{
    LOG_INFO("OCPP 1.6: get log: type = {}", toString(type));
    if (type == LogEnumType::DiagnosticsLog) {
        return m_transfers.diagnosticsArchive();
    }
    // The security log: the charge point's export of the asked span, alone in a fresh folder
    // (never a shared folder, which would send whatever lies in it). None without a log.
    ocpp::chargepoint::IChargePoint* chargePoint = m_chargePoint.load();
    if (chargePoint == nullptr || m_config.stackConfig.securityLogMaxEntriesCount() == 0) {
        return std::string();
    }
    const std::string path = m_transfers.freshFilePath("security_log.jsonl");
    if (path.empty()) {
        return std::string();
    }
    if (!chargePoint->exportSecurityLog(path, startTime, stopTime)) {
        LOG_WARN("OCPP 1.6: the security log could not be exported");
        m_transfers.discard(path);
        return std::string();
    }
    return path;
}

bool DefaultChargePointEventsHandler::hasCentralSystemCaCertificateInstalled()
{
    return m_store.hasCentralSystemCaCertificateInstalled();
}

bool DefaultChargePointEventsHandler::hasChargePointCertificateInstalled()
{
    return m_store.hasChargePointCertificateInstalled();
}

UpdateFirmwareStatusEnumType DefaultChargePointEventsHandler::checkFirmwareSigningCertificate(
    const Certificate& signingCertificate)
{
    return m_store.checkFirmwareSigningCertificate(signingCertificate);
}

bool DefaultChargePointEventsHandler::iso15118CheckEvCertificate(const Certificate& /*certificate*/)
{
    LOG_INFO("OCPP 1.6: ISO 15118 EV certificate verification requested: not supported");
    return false;
}

bool DefaultChargePointEventsHandler::iso15118ChargePointCertificateReceived(const Certificate& /*certificate*/)
{
    LOG_INFO("OCPP 1.6: ISO 15118 charge point certificate installation requested: not supported");
    return false;
}

DeleteCertificateStatusEnumType DefaultChargePointEventsHandler::iso15118DeleteCertificate(
    HashAlgorithmEnumType /*hashAlgorithm*/, const std::string& /*issuerNameHash*/,
    const std::string& /*issuerKeyHash*/, const std::string& /*serialNumber*/)
{
    return DeleteCertificateStatusEnumType::NotFound;
}

void DefaultChargePointEventsHandler::iso15118GetInstalledCertificates(
    bool /*v2gRootCert*/, bool /*moRootCert*/, bool /*v2gCertificateChain*/, bool /*oemRootCert*/,
    std::vector<std::tuple<GetCertificateIdUseEnumType, Certificate, std::vector<Certificate>>>& /*certificates*/)
{
}

InstallCertificateStatusEnumType DefaultChargePointEventsHandler::iso15118CertificateReceived(
    InstallCertificateUseEnumType /*type*/, const Certificate& /*certificate*/)
{
    return InstallCertificateStatusEnumType::Rejected;
}

void DefaultChargePointEventsHandler::iso15118GenerateCsr(std::string& csr)
{
    LOG_INFO("OCPP 1.6: ISO 15118 CSR requested: not supported");
    csr.clear();
}
