#include "zarn/config_manager.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "zarn/config_safe_load.h"

namespace {

using json = nlohmann::json;
using zarn::ConfigManager;
using zarn::test::FakeClock;
using zarn::test::LogCapture;
using zarn::test::TempDir;

constexpr const char* kValid = R"({"rfid": {"rfid_authorization_enabled": false}, "custom": 7})";
constexpr const char* kOtherValid = R"({"rfid": {"rfid_authorization_enabled": true}, "other": 1})";

unsigned int modeOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 0777;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ConfigManagerTest : public ::testing::Test {
protected:
    ConfigManager& manager() { return ConfigManager::instance(); }
    std::string configPath() const { return m_dir.file("config.json"); }
    json fileDocument() const { return json::parse(zarn::test::readFile(configPath())); }

    TempDir m_dir;
};

TEST_F(ConfigManagerTest, FreshStartWritesTheWholeDefaultDocument)
{
    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);

    EXPECT_EQ(zarn::test::readFile(configPath()), zarn::test::readFile(zarn::test::dataPath("default_config.json")));
    EXPECT_TRUE(manager().initialized());
    EXPECT_FALSE(manager().dirty());
    EXPECT_FALSE(manager().sectionConst("services").contains("http"));
    EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigManagerTest, SecondInitLogsAndReadsNothing)
{
    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);
    zarn::test::writeFile(configPath(), kValid);

    LogCapture log;
    EXPECT_EQ(manager().init(configPath()), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("warning", "[ConfigManager] Already initialized"));
    EXPECT_EQ(manager().getSection("rfid")["rfid_authorization_enabled"], true);
}

TEST_F(ConfigManagerTest, ValidFileIsUsedUnchanged)
{
    zarn::test::writeFile(configPath(), kValid);

    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);

    EXPECT_EQ(zarn::test::readFile(configPath()), kValid);
    EXPECT_FALSE(manager().dirty());
    EXPECT_EQ(manager().getSection("custom"), 7);
    EXPECT_EQ(manager().sectionConst("led"), json::object());
    EXPECT_FALSE(manager().getSection("rfid")["rfid_authorization_enabled"].get<bool>());
    EXPECT_EQ(manager().saveIfDirty(), stl::ErrorE::Ok);
    EXPECT_EQ(zarn::test::readFile(configPath()), kValid);
}

// A broken file is kept beside it, its backup's settings are in force and written over it, and
// one warning says which file is used and why.
TEST_F(ConfigManagerTest, ABrokenFileIsKeptAndItsBackupReplacesIt)
{
    const FakeClock clock;  // 2026-01-01 00:00:00, local time as UTC
    const std::string broken = R"({"rfid": {"rfid_auth)";
    zarn::test::writeFile(configPath(), broken);
    zarn::test::writeFile(configPath() + ".backup", kValid);
    LogCapture log;

    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);

    EXPECT_EQ(manager().getSection("custom"), 7);
    EXPECT_FALSE(manager().sectionConst("device").contains("model"));  // nothing regenerated
    EXPECT_EQ(fileDocument(), json::parse(kValid));
    EXPECT_EQ(zarn::test::readFile(configPath() + ".backup"), kValid);
    EXPECT_EQ(zarn::test::readFile(configPath() + ".broken-20260101T000000"), broken);
    EXPECT_EQ(filesIn(m_dir.path()),
              (std::vector<std::string>{"config.json", "config.json.backup", "config.json.broken-20260101T000000"}));
    EXPECT_FALSE(manager().dirty());
    EXPECT_EQ(log.count("warning", "[ConfigManager]"), 1U);
    EXPECT_TRUE(
        log.contains("warning", configPath() + " could not be used: it is no valid JSON (parse error at line 1"));
    EXPECT_TRUE(log.contains("warning", "it is kept as " + configPath() + ".broken-20260101T000000"));
    EXPECT_TRUE(log.contains("warning", "the previous settings (from " + configPath() + ".backup"));
    EXPECT_FALSE(log.contains("info", "Loaded existing config"));
}

// A file that cannot be used is kept beside the new defaults, never overwritten.
TEST_F(ConfigManagerTest, UnusableFileIsKeptAsideBeforeDefaultsAreWritten)
{
    struct Case {
        const char* what;
        const char* file;
        const char* backup;  // nullptr: no backup
        const char* why;     // what the warning says of the file
    };
    const Case cases[] = {
        {"invalid JSON, no backup", "{\"device\": ", nullptr, "it is no valid JSON (parse error at line 1"},
        {"empty file, invalid backup", "", "[1, 2", "it is empty"},
        {"array at the top level, no backup", "[1, 2, 3]", nullptr, "it holds no JSON object"},
        {"text at the top level, array backup", "\"device\"", "[]", "it holds no JSON object"},
    };
    const FakeClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("config.json");
        zarn::test::writeFile(path, c.file);
        if (c.backup != nullptr) {
            zarn::test::writeFile(path + ".backup", c.backup);
        }
        // The singleton is initialised once per process, so each case runs in a fresh one.
        EXPECT_EXIT(
            {
                LogCapture log;
                const bool ok = ConfigManager::instance().init(path) == stl::ErrorE::Ok &&
                                log.contains("warning", "regenerating defaults") && log.contains("warning", c.why) &&
                                log.contains("warning", "kept as " + path + ".broken-20260101T000000");
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");

        EXPECT_EQ(zarn::test::readFile(path), zarn::test::readFile(zarn::test::dataPath("default_config.json")));
        EXPECT_EQ(zarn::test::readFile(path + ".broken-20260101T000000"), c.file);
        if (c.backup != nullptr) {
            EXPECT_EQ(zarn::test::readFile(path + ".backup.broken-20260101T000000"), c.backup);
        }
    }
}

TEST_F(ConfigManagerTest, ObjectFileWithNonObjectTopLevelFallsBackToItsBackup)
{
    const FakeClock clock;
    zarn::test::writeFile(configPath(), "[\"not\", \"an\", \"object\"]");
    zarn::test::writeFile(configPath() + ".backup", kValid);

    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);

    EXPECT_EQ(manager().getSection("custom"), 7);
    EXPECT_EQ(zarn::test::readFile(configPath() + ".broken-20260101T000000"), "[\"not\", \"an\", \"object\"]");
    EXPECT_EQ(fileDocument(), json::parse(kValid));
}

TEST_F(ConfigManagerTest, EarlierAsideCopiesAreKept)
{
    const FakeClock clock;
    zarn::test::writeFile(configPath() + ".broken-20260101T000000", "first");
    zarn::test::writeFile(configPath(), "second");

    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);

    EXPECT_EQ(zarn::test::readFile(configPath() + ".broken-20260101T000000"), "first");
    EXPECT_EQ(zarn::test::readFile(configPath() + ".broken-20260101T000000-2"), "second");
}

TEST_F(ConfigManagerTest, FailedInitialSaveLeavesTheManagerUninitialised)
{
    const std::string path = m_dir.file("missing-dir/config.json");
    LogCapture log;

    EXPECT_NE(manager().init(path), stl::ErrorE::Ok);

    EXPECT_FALSE(manager().initialized());
    EXPECT_TRUE(log.contains("error", "[ConfigManager] Failed to save initial config to"));
    // The defaults stay in memory.
    EXPECT_EQ(manager().getSection("version"), "1.0");
}

TEST_F(ConfigManagerTest, SectionAccessCreatesAndMarksAsSpecified)
{
    zarn::test::writeFile(configPath(), R"({"version": "1.0"})");
    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);
    // Members of the other kind (a file with such sections gets their defaults when it is
    // loaded, so they are put in place here).
    manager().setSection("charging_points", json{{"a", 1}});
    manager().setSection("led", json::array({1}));
    ASSERT_EQ(manager().saveIfDirty(), stl::ErrorE::Ok);

    // Reading creates nothing and does not mark the document dirty.
    EXPECT_EQ(&manager().sectionConst("nope"), &manager().sectionConst("other"));
    EXPECT_EQ(manager().getSection("nope"), json::object());
    EXPECT_FALSE(manager().dirty());
    EXPECT_EQ(manager().saveIfDirty(), stl::ErrorE::Ok);
    EXPECT_FALSE(fileDocument().contains("nope"));

    // A locked section that changes nothing still makes the next saveIfDirty write the file.
    {
        auto x = manager().lockSection("x");
    }
    EXPECT_TRUE(manager().dirty());
    ASSERT_EQ(manager().saveIfDirty(), stl::ErrorE::Ok);
    EXPECT_EQ(fileDocument()["x"], json::object());
    EXPECT_FALSE(manager().dirty());

    // An array section replaces a non-array member; an object section keeps whatever is there.
    {
        EXPECT_EQ(*manager().lockArraySection("charging_points"), json::array());
    }
    EXPECT_EQ(manager().arraySection("energymeters"), json::array());
    EXPECT_EQ(manager().section("led"), json::array({1}));

    manager().setSection("protocols", json{{"mqtt", {{"enabled", true}}}});
    ASSERT_EQ(manager().saveIfDirty(), stl::ErrorE::Ok);
    const json saved = fileDocument();
    EXPECT_EQ(saved["charging_points"], json::array());
    EXPECT_EQ(saved["energymeters"], json::array());
    EXPECT_EQ(saved["protocols"]["mqtt"]["enabled"], true);
}

TEST_F(ConfigManagerTest, FailedSaveStaysDirtyAndIsRetried)
{
    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);
    {
        manager().lockSection("rfid")->operator[]("rfid_authorization_enabled") = false;
    }

    // A directory in the way of the temporary file makes the write fail.
    std::filesystem::create_directory(configPath() + ".tmp");
    LogCapture log;
    EXPECT_NE(manager().saveIfDirty(), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("error", "[ConfigManager] Failed to save config to"));
    EXPECT_TRUE(manager().dirty());
    EXPECT_TRUE(fileDocument()["rfid"]["rfid_authorization_enabled"].get<bool>());

    std::filesystem::remove(configPath() + ".tmp");
    EXPECT_EQ(manager().saveIfDirty(), stl::ErrorE::Ok);
    EXPECT_FALSE(manager().dirty());
    EXPECT_FALSE(fileDocument()["rfid"]["rfid_authorization_enabled"].get<bool>());
}

TEST_F(ConfigManagerTest, SaveBeforeInitFails)
{
    EXPECT_NE(manager().save(), stl::ErrorE::Ok);
    EXPECT_EQ(manager().sectionConst("device"), json::object());
    EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{});
}

// The document holds the MQTT password and protocol keys: only the owner may read its files.
TEST_F(ConfigManagerTest, ConfigFilesAreOwnerOnly)
{
    ASSERT_EQ(manager().init(configPath()), stl::ErrorE::Ok);
    {
        manager().lockSection("protocols")->operator[]("mqtt")["password"] = "secret";
    }
    ASSERT_EQ(manager().saveIfDirty(), stl::ErrorE::Ok);

    EXPECT_EQ(modeOf(configPath()), 0600U);
    EXPECT_EQ(modeOf(configPath() + ".backup"), 0600U);
}

TEST(ConfigSafeLoadTest, ReadersFallBackToTheDefault)
{
    LogCapture log;
    const json obj = json::parse(R"({"a": 5, "s": "text", "b": false})");

    EXPECT_EQ(zarn::config::safeGetString(obj, "a", "d"), "d");
    EXPECT_EQ(zarn::config::safeGetString(obj, "s", "d"), "text");
    EXPECT_EQ(zarn::config::safeGetString(obj, "missing", "d"), "d");
    EXPECT_EQ(zarn::config::safeGetString(json::array({1}), "s", "d"), "d");
    EXPECT_TRUE(zarn::config::safeGetBool(json::object(), "b", true));
    EXPECT_FALSE(zarn::config::safeGetBool(obj, "b", true));
    EXPECT_TRUE(zarn::config::safeGetBool(obj, "s", true));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
