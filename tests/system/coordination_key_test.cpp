// ctest-timeout: 120
// The built firmware with and without the group's signing seed in ./certs/coordination: at start
// it names its signing backend and the key id, and the seed reaches neither its log nor its
// configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/firmware_runner.h"
#include "support/test_support.h"

namespace zarn {
namespace {

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";

class CoordinationKeyStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        const nlohmann::json doc = {{"services", {{"http", {{"port", 0}}}, {"websocket", {{"port", 0}}}}}};
        test::writeFile(m_dir.file("config.json"), doc.dump());
    }

    void placeSeed()
    {
        ASSERT_EQ(::mkdir(m_dir.file("certs").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(m_dir.file("certs/coordination").c_str(), 0700), 0);
        test::writeFile(m_dir.file("certs/coordination/group.seed"), std::string(kSeedHex) + "\n");
        ASSERT_EQ(::chmod(m_dir.file("certs/coordination/group.seed").c_str(), 0600), 0);
    }

    std::string startAndStop()
    {
        test::FirmwareRunner firmware(m_dir.path());
        EXPECT_TRUE(firmware.waitForOutput("ZARN service started successfully", 60000)) << firmware.output();
        firmware.signal(SIGTERM);
        EXPECT_TRUE(firmware.waitExit(17000));
        return firmware.output() + firmware.errorOutput();
    }

    test::TempDir m_dir;
};

TEST_F(CoordinationKeyStart, SeedFileGivesTheKeyIdAndStaysOutOfLogAndConfiguration)
{
    placeSeed();
    const std::string output = startAndStop();
    EXPECT_NE(output.find("[PQAuth] ML-DSA-65 available, backend: "), std::string::npos) << output;
    EXPECT_NE(output.find("Group key b0cc1d6464e1528a loaded, signing backend: "), std::string::npos) << output;
    EXPECT_EQ(output.find(kSeedHex), std::string::npos) << "the seed is logged";
    std::ifstream config(m_dir.file("config.json"));
    const std::string saved((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved.find(kSeedHex), std::string::npos) << "the seed is in config.json";
}

TEST_F(CoordinationKeyStart, WithoutASeedTheStationSignsNothing)
{
    const std::string output = startAndStop();
    EXPECT_NE(output.find("No group key: coordination messages are neither signed nor acted on"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("Generated ML-DSA-65 key pair"), std::string::npos) << "no random key at start";
}

}  // namespace
}  // namespace zarn
