// ctest-timeout: 180
// The base events handler of the OCPP 1.6 charge point: remote start and stop kept per existing
// connector, certificate installations reconnecting only once a charge point is handed over, the
// logs it offers for upload (the security log exported by a real charge point and uploaded for a
// strict central system's GetLog), and the default answers its production handler replaces.
#include "zarn/ocpp/default_charge_point_events_handler.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "ocpp/chargepoint/charge_point.h"
#include "support/file_server.h"
#include "support/test_certificates.h"
#include "support/test_support.h"
#include "system/csms_peer.h"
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

// The handler beside a real charge point, against the strict central system and a file server.
class HandlerAtTheWireTest : public DefaultEventsHandlerTest {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        // Private folders are made under the test's own temporary directory.
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
        DefaultEventsHandlerTest::SetUp();
        ASSERT_GT(m_csms.listen(), 0);
        ASSERT_GT(m_server.port(), 0);
        auto& document = m_config.document;
        document.set(STACK_PARAMS, "DatabasePath", m_dir.file("ocpp/ocpp16.db"));
        document.set(STACK_PARAMS, "JsonSchemasPath", sourceDir() + "/tests/data/schemas/ocpp16/");
        document.set(STACK_PARAMS, "ConnectionUrl", "ws://127.0.0.1:" + std::to_string(m_csms.port()) + "/ocpp");
        document.set(STACK_PARAMS, "ChargePointIdentifier", "CP-7");
        m_chargePoint =
            std::make_unique<ocpp::chargepoint::ChargePoint>(m_config.stackConfig, m_config.ocppConfig, *m_handler);
        m_handler->setChargePoint(m_chargePoint.get());
    }
    void TearDown() override
    {
        if (m_chargePoint) {
            m_chargePoint->stop();
            m_handler->setChargePoint(nullptr);
        }
        ::unsetenv("TMPDIR");
    }

    std::vector<std::string> notified() const
    {
        std::vector<std::string> out;
        for (const auto& [frame, t] : m_csms.stationCalls("SecurityEventNotification")) {
            out.push_back(frame[3]["type"].get<std::string>());
        }
        return out;
    }

    TempDir m_tmp;
    TempDir m_served;
    FileServer m_server{m_served.path()};
    CsmsPeer m_csms;
    std::unique_ptr<ocpp::chargepoint::ChargePoint> m_chargePoint;
};

TEST_F(HandlerAtTheWireTest, GetLogUploadsTheSecurityLogWithTheStoresRefusals)
{
    ASSERT_TRUE(m_chargePoint->start());
    ASSERT_TRUE(m_csms.waitFor([&] { return notified().size() == 1; }, 10000));
    // A certificate that carries no key of a signing request: the store refuses it, and says so.
    TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    ASSERT_TRUE(certs.addClient("station", "ca", "CP-7"));
    nlohmann::json refused =
        m_csms.request("CertificateSigned", {{"certificateChain", readFile(certs.certFile("station"))}});
    EXPECT_EQ(refused["result"]["status"], "Rejected") << refused.dump();
    ASSERT_TRUE(m_csms.waitFor([&] { return notified().size() == 2; }, 5000));
    EXPECT_EQ(notified()[1], "InvalidChargePointCertificate");

    nlohmann::json log = m_csms.request(
        "GetLog",
        {{"logType", "SecurityLog"}, {"requestId", 9}, {"log", {{"remoteLocation", m_server.url("sec.jsonl")}}}});
    EXPECT_EQ(log["result"]["status"], "Accepted") << log.dump();
    EXPECT_EQ(log["result"]["filename"], "security_log.jsonl");
    ASSERT_TRUE(m_csms.waitFor([&] { return m_csms.stationCalls("LogStatusNotification").size() == 2; }, 10000));
    EXPECT_EQ(m_csms.stationCalls("LogStatusNotification").back().first[3]["status"], "Uploaded");
    std::vector<std::string> uploaded;
    std::istringstream lines(readFile(m_served.file("sec.jsonl")));
    for (std::string line; std::getline(lines, line);) {
        uploaded.push_back(nlohmann::json::parse(line)["type"].get<std::string>());
    }
    EXPECT_EQ(uploaded, (std::vector<std::string>{"StartupOfTheDevice", "InvalidChargePointCertificate"}));
    // The exported file's folder went with the upload.
    const auto exportFolders = [&] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path())) {
            n += entry.path().filename().string().rfind("zarn-ocpp-", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    EXPECT_TRUE(m_csms.waitFor([&] { return exportFolders() == 0; }, 3000));

    // Without a log kept there is nothing to upload.
    m_config.document.set(STACK_PARAMS, "SecurityLogMaxEntriesCount", "0");
    EXPECT_EQ(m_handler->getLog(LogEnumType::SecurityLog, std::nullopt, std::nullopt), "");
    const auto faults = m_csms.faults();
    EXPECT_TRUE(faults.empty()) << faults.front().dump();
}

}  // namespace
}  // namespace zarn::test
