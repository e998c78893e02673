// The base events handler of the OCPP 1.6 charge point: remote start and stop kept per existing
// connector, certificate installations reconnecting only once a charge point is handed over, the
// logs it offers for upload, and the default answers its production handler replaces.
#include "zarn/ocpp/default_charge_point_events_handler.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_certificates.h"
#include "support/test_support.h"
#include "zarn/ocpp/ocpp_ini_builder.h"

namespace zarn::test {
namespace {

using namespace ocpp::types::ocpp16;

const OcppStationData kStation{"Operator", "ModelX", "SN-77", "3.0.0", 2};

// Counts reconnections; every other operation is never reached here.
class RecordingChargePoint final : public ocpp::chargepoint::IChargePoint {
public:
    RegistrationStatus getRegistrationStatus() override { return RegistrationStatus::Accepted; }
    bool resetConnectorData() override { return true; }
    bool resetData() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool reconnect() override
    {
        ++reconnects;
        return true;
    }
    AuthorizationStatus authorize(unsigned int, const std::string&, std::string&, bool& answered) override
    {
        answered = false;
        return AuthorizationStatus::Invalid;
    }
    AuthorizationStatus startTransaction(unsigned int, const std::string&, int&) override
    {
        return AuthorizationStatus::Invalid;
    }
    AuthorizationStatus stopTransaction(unsigned int, const std::string&, Reason) override
    {
        return AuthorizationStatus::Invalid;
    }
    bool statusNotification(unsigned int, ChargePointStatus, ChargePointErrorCode, const std::string&,
                            const std::string&, const std::string&) override
    {
        return true;
    }
    bool sendMeterValues(unsigned int, const std::vector<MeterValue>&) override { return true; }
    bool dataTransfer(const std::string&, const std::string&, const std::string&, DataTransferStatus&,
                      std::string&) override
    {
        return false;
    }

    int reconnects = 0;
};

class DefaultEventsHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(m_dir.file("ocpp16.db"), "the station's transactions");
        m_config.document.set(STACK_PARAMS, "DatabasePath", m_dir.file("ocpp16.db"));
        m_handler = std::make_unique<DefaultChargePointEventsHandler>(m_config, m_dir.path());
    }

    TempDir m_dir;
    ChargePointDemoConfig m_config{buildIniFromJson(nlohmann::json::object(), true, kStation)};
    std::unique_ptr<DefaultChargePointEventsHandler> m_handler;
};

TEST_F(DefaultEventsHandlerTest, RemoteStartAndStopAreTakenForExistingConnectorsOnly)
{
    ASSERT_EQ(m_config.ocppConfig.numberOfConnectors(), 2U);
    const std::pair<unsigned int, bool> starts[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const auto& [connector, accepted] : starts) {
        EXPECT_EQ(m_handler->remoteStartTransactionRequested(connector, "TAG-" + std::to_string(connector)), accepted)
            << connector;
    }
    for (unsigned int connector : {0U, 1U, 2U, 3U}) {
        EXPECT_TRUE(m_handler->remoteStopTransactionRequested(connector)) << connector;
    }
}

TEST_F(DefaultEventsHandlerTest, ARootInstallationReconnectsOnceTheChargePointIsHandedOver)
{
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    const ocpp::x509::Certificate root(readFile(certs.caFile()));
    RecordingChargePoint chargePoint;
    EXPECT_EQ(m_handler->caCertificateReceived(CertificateUseEnumType::CentralSystemRootCertificate, root),
              CertificateStatusEnumType::Accepted);
    EXPECT_EQ(chargePoint.reconnects, 0);
    m_handler->setChargePoint(&chargePoint);
    EXPECT_EQ(m_handler->caCertificateReceived(CertificateUseEnumType::CentralSystemRootCertificate, root),
              CertificateStatusEnumType::Accepted);
    EXPECT_EQ(chargePoint.reconnects, 1);
    EXPECT_TRUE(m_handler->hasCentralSystemCaCertificateInstalled());
    std::vector<ocpp::x509::Certificate> listed;
    m_handler->getInstalledCertificates(CertificateUseEnumType::CentralSystemRootCertificate, listed);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].pem(), root.pem());
    m_handler->setChargePoint(nullptr);
}

TEST_F(DefaultEventsHandlerTest, OnlyTheDiagnosticsLogHasAFileToUpload)
{
    EXPECT_EQ(m_handler->getLog(LogEnumType::SecurityLog, std::nullopt, std::nullopt), "");
    const std::string archive = m_handler->getLog(LogEnumType::DiagnosticsLog, std::nullopt, std::nullopt);
    ASSERT_FALSE(archive.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(archive));
    const std::string diagnostics = m_handler->getDiagnostics(std::nullopt, std::nullopt);
    EXPECT_NE(diagnostics, archive) << "a fresh folder per request";
    EXPECT_TRUE(std::filesystem::is_regular_file(diagnostics));
}

TEST_F(DefaultEventsHandlerTest, DownloadedFirmwareIsReleasedAndReportedNotInstalled)
{
    const std::string path = m_handler->updateFirmwareRequested();
    ASSERT_FALSE(path.empty());
    writeFile(path, "firmware image");
    EXPECT_FALSE(m_handler->installFirmware(path)) << "nothing on this station installs firmware";
    EXPECT_FALSE(std::filesystem::exists(path)) << "the download is not left behind";
}

TEST_F(DefaultEventsHandlerTest, TheReplacedOperationsGiveTheirBaseAnswers)
{
    EXPECT_EQ(m_handler->changeAvailabilityRequested(1, AvailabilityType::Inoperative), AvailabilityStatus::Accepted);
    EXPECT_TRUE(m_handler->resetRequested(ResetType::Soft));
    EXPECT_EQ(m_handler->unlockConnectorRequested(1), UnlockStatus::Unlocked);
    MeterValue value;
    EXPECT_FALSE(m_handler->getMeterValue(1, {Measurand::EnergyActiveImportRegister, std::nullopt}, value));
    ChargingSchedule schedule;
    EXPECT_FALSE(m_handler->getLocalLimitationsSchedule(1, 60, schedule));
    const int first = m_handler->getTxStartStopMeterValue(1);
    EXPECT_EQ(m_handler->getTxStartStopMeterValue(2), first + 100);
    std::string response;
    EXPECT_EQ(m_handler->dataTransferRequested("vendor_test", "message_test", "x", response),
              DataTransferStatus::Accepted);
    EXPECT_EQ(response, "Hop!");
}

}  // namespace
}  // namespace zarn::test
