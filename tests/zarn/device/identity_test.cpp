// The station's identity: certificate common name, machine files, board serial and the hardware
// configuration code, read from a data root and a processor information file in a test folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/cp_registry_fixture.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_identity_files.h"
#include "zarn/zarn_paths.h"

namespace zarn {
namespace {

using device::DeviceModelE;

// A self-signed certificate with the given subject, made by the openssl command.
std::string makeCertificate(const test::TempDir& dir, const std::string& name, const std::string& subject)
{
    const std::string cert = dir.file(name + ".crt");
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                                dir.file(name + ".key") + "' -out '" + cert + "' -days 1 -subj '" + subject +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return cert;
}

TEST(DeviceIdentityTest, SerialNumberIsTheLastCommonNameWithoutTheStationPrefix)
{
    test::TempDir dir;
    struct Case {
        const char* subject;
        const char* serial;
    };
    const Case cases[] = {
        {"/CN=station-AB12", "AB12"},
        {"/CN=AB12", "AB12"},
        {"/CN=station-", "station-"},          // nothing after the prefix: kept whole
        {"/CN=Station-AB12", "Station-AB12"},  // the prefix is case-sensitive
        {"/O=Zarn/CN=first/CN=station-second", "second"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string cert = makeCertificate(dir, "c" + std::to_string(n++), c.subject);
        EXPECT_STREQ(loadSerialNumberFromCert(cert).c_str(), c.serial) << c.subject;
    }
}

TEST(DeviceIdentityTest, UnusableCertificatesGiveAnEmptySerialWithTheReason)
{
    test::TempDir dir;
    const std::string noCn = makeCertificate(dir, "nocn", "/O=Zarn");
    const std::string garbage = dir.file("garbage.crt");
    test::writeFile(garbage, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    struct Case {
        std::string path;
        const char* error;
    };
    const Case cases[] = {
        {dir.file("missing.crt"), "[DeviceInfo] Could not open certificate file: "},
        {garbage, "[DeviceInfo] Could not read certificate: "},
        {noCn, "[DeviceInfo] Certificate has no CN field: "},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(loadSerialNumberFromCert(c.path).length(), 0U) << c.path;
        EXPECT_TRUE(log.contains("error", c.error + c.path)) << log.text();
    }
}

TEST(DeviceIdentityTest, MachineVersionFileTable)
{
    test::TempDir dir;
    struct Case {
        const char* content;  // null: no file
        bool ok;
        const char* version;
    };
    const Case cases[] = {
        {"1.2.3\r\n", true, "1.2.3"}, {"2.0.1  \nsecond line\n", true, "2.0.1"},
        {"abc\n", false, "0.0.0"},    {"", false, "0.0.0"},
        {nullptr, false, "0.0.0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("version" + std::to_string(n++));
        if (c.content != nullptr) {
            test::writeFile(path, c.content);
        }
        bool ok = !c.ok;
        EXPECT_STREQ(readMachineVersionFile(path, &ok).toString().c_str(), c.version) << path;
        EXPECT_EQ(ok, c.ok) << path;
        EXPECT_STREQ(readMachineVersionFile(path, nullptr).toString().c_str(), c.version) << "null flag pointer";
    }
}

TEST(DeviceIdentityTest, BoardSerialIsTheFirstSerialLineOfTheProcessorInformation)
{
    test::TempDir dir;
    struct Case {
        const char* content;
        const char* serial;
    };
    const Case cases[] = {
        {"processor\t: 0\nSerial\t\t: 0000abcd\n", "0000abcd"},
        {"Serial\t: abc \t\r\nSerial : second\n", "abc"},
        {"serial\t\t: 1234\n", ""},           // lower case is not the line
        {"Serial 1234\nSerial: 99\n", "99"},  // a Serial line without a colon is passed over
        {"Hardware\t: BCM2835\n", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.file("cpuinfo" + std::to_string(n++));
        test::writeFile(path, c.content);
        EXPECT_STREQ(readCpuinfoSerial(path).c_str(), c.serial) << c.content;
    }
    EXPECT_EQ(readCpuinfoSerial(dir.file("missing")).length(), 0U);
}

TEST(DeviceIdentityTest, HardwareConfigurationCodeTable)
{
    struct Case {
        DeviceModelE model;
        uint64_t sockets, t1, t2;
        const char* code;
    };
    const Case cases[] = {
        {DeviceModelE::Vireo, 0, 0, 2, "VRO2T2"},       {DeviceModelE::Heron, 1, 0, 1, "HRNZT2"},
        {DeviceModelE::Wren, 1, 3, 0, "WRNZ3T1"},       {DeviceModelE::VireoR, 4, 4, 4, ""},
        {DeviceModelE::Unknown, 1, 0, 0, ""},           {static_cast<DeviceModelE>(42), 1, 0, 0, ""},
        {DeviceModelE::Finch, 0, 0, 0, "FNC"},          {DeviceModelE::VireoS, 2, 0, 0, "VRO2Z"},
        {DeviceModelE::VireoQ, 0, 1, 0, "VROT1"},       {DeviceModelE::Linnet, 12, 0, 0, "LNT12Z"},
        {DeviceModelE::VireoMax, 1, 1, 1, "VROXZT1T2"}, {DeviceModelE::Petrel, 0, 2, 0, "PTL2T1"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(buildHardwareConfig(c.model, c.sockets, c.t1, c.t2).c_str(), c.code)
            << static_cast<int>(c.model) << " " << c.sockets << "/" << c.t1 << "/" << c.t2;
    }
}

// infoLoad against a data root and a processor information file in a test folder.
class DeviceInfoLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = std::make_unique<test::ScopedCwd>(m_dir.path());
        paths::setDataRoot(m_dir.file("data"));
        identity::setCpuinfoPath(m_dir.file("cpuinfo"));
        std::filesystem::create_directories(m_dir.file("data/config"));
        std::filesystem::create_directories(m_dir.file("data/cert/client"));
        ASSERT_EQ(ConfigManager::instance().init("./config.json"), stl::ErrorE::Ok);
    }
    void TearDown() override
    {
        paths::resetDataRoot();
        identity::setCpuinfoPath("");
    }

    void setPersistedSerial(const char* serial)
    {
        {
            auto device = ConfigManager::instance().lockSection("device");
            (*device)["rpi_serial"] = serial;
        }
        ASSERT_EQ(ConfigManager::instance().save(), stl::ErrorE::Ok);
    }
    std::string savedSerial() const
    {
        const auto doc = nlohmann::json::parse(test::readFile(m_dir.file("config.json")));
        return doc["device"].value("rpi_serial", std::string("<none>"));
    }

    test::TempDir m_dir;
    std::unique_ptr<test::ScopedCwd> m_cwd;
};

TEST_F(DeviceInfoLoadTest, IdentityComesFromTheCertificateTheVersionFileAndTheProcessorInformation)
{
    makeCertificate(m_dir, "data/cert/client/device", "/CN=station-AB12");
    test::writeFile(m_dir.file("data/config/machine_version"), "1.2.3\r\n");
    test::writeFile(m_dir.file("data/config/machine_platform"), "rpi4  \n");
    test::writeFile(m_dir.file("cpuinfo"), "Serial\t\t: 0000abcd\n");
    test::LogCapture log;
    ASSERT_EQ(DeviceManager::instance().infoLoad(), stl::ErrorE::Ok);
    const DeviceInfo info = DeviceManager::instance().deviceGet().info;
    EXPECT_STREQ(info.serial_number.get().c_str(), "AB12");
    EXPECT_STREQ(info.fw_version.get().toString().c_str(), "1.2.3");
    EXPECT_STREQ(info.rpi_serial.get().c_str(), "0000abcd");
    EXPECT_TRUE(log.contains("info", "[DeviceManager] Machine ID (from cert CN): \"AB12\""));
    EXPECT_TRUE(log.contains("debug", "[DeviceManager] Machine platform: \"rpi4\""));
    EXPECT_TRUE(log.contains("warning", "[DeviceManager] Machine model file not found: "));
    EXPECT_EQ(savedSerial(), "0000abcd") << "a new board serial is persisted";
}

TEST_F(DeviceInfoLoadTest, MissingSourcesFallBackWithTheirWarnings)
{
    test::writeFile(m_dir.file("data/config/machine_version"), "abc\n");
    test::LogCapture log;
    ASSERT_EQ(DeviceManager::instance().infoLoad(), stl::ErrorE::Ok);
    const DeviceInfo info = DeviceManager::instance().deviceGet().info;
    EXPECT_EQ(info.serial_number.get().length(), 0U);
    EXPECT_STREQ(info.fw_version.get().toString().c_str(), "0.0.0");
    EXPECT_EQ(info.rpi_serial.get().length(), 0U);
    const std::string cert = m_dir.file("data/cert/client/device.crt");
    EXPECT_TRUE(log.contains("error", "[DeviceManager] Device certificate not found: " + cert));
    EXPECT_TRUE(log.contains("warning", "[DeviceManager] Could not extract machine ID from certificate: " + cert));
    EXPECT_TRUE(log.contains("warning", "defaulting to 0.0.0"));
    EXPECT_TRUE(log.contains("warning", "[DeviceManager] RPi serial unavailable"));
    EXPECT_EQ(savedSerial(), "<none>") << "an empty board serial is never persisted";
}

TEST_F(DeviceInfoLoadTest, PersistedBoardSerialStandsInAndIsNotRewritten)
{
    setPersistedSerial("1234");
    const std::string before = test::readFile(m_dir.file("config.json"));
    test::LogCapture log;
    ASSERT_EQ(DeviceManager::instance().infoLoad(), stl::ErrorE::Ok);
    EXPECT_STREQ(DeviceManager::instance().deviceGet().info.rpi_serial.get().c_str(), "1234");
    EXPECT_TRUE(log.contains("info", "using persisted RPi serial \"1234\""));
    EXPECT_EQ(test::readFile(m_dir.file("config.json")), before) << "the file is not rewritten";
}

TEST_F(DeviceInfoLoadTest, ChangedBoardSerialReplacesThePersistedOne)
{
    setPersistedSerial("1234");
    test::writeFile(m_dir.file("cpuinfo"), "Serial : 5678\n");
    ASSERT_EQ(DeviceManager::instance().infoLoad(), stl::ErrorE::Ok);
    EXPECT_EQ(savedSerial(), "5678");
}

// The hardware code follows the configured model and the registered charge points' outlets.
class HardwareConfigTest : public test::CPRegistryTest {};

TEST_F(HardwareConfigTest, OutletsOfTheRegisteredChargePointsAreCounted)
{
    {
        auto device = ConfigManager::instance().lockSection("device");
        (*device)["device_model"] = "wren";  // names are looked up in any letter case
    }
    ASSERT_EQ(DeviceManager::instance().configLoad(), stl::ErrorE::Ok);
    struct Outlet {
        uint32_t id;
        const char* type;
        const char* standard;
    };
    const Outlet outlets[] = {
        {1, "socket_with_lock", "type2"}, {2, "cable", "type1"}, {3, "cable", "ccs"}, {4, "cable", "gbt"},
        {5, "tethered", "type2"},
    };
    for (const Outlet& outlet : outlets) {
        addCP(outlet.id);
        withCP(outlet.id, [&](cp::RegisteredCP& record) {
            record.config.outlet_type.set(stl::String(outlet.type));
            record.config.outlet_standard.set(stl::String(outlet.standard));
        });
    }
    test::LogCapture log;
    DeviceManager::instance().recomputeHwConfig();
    EXPECT_STREQ(DeviceManager::instance().deviceGet().info.hw_config.get().c_str(), "WRNZ3T1");
    EXPECT_TRUE(log.contains("info", "[DeviceManager] hardware_configuration: \"WRNZ3T1\""));
}

}  // namespace
}  // namespace zarn
