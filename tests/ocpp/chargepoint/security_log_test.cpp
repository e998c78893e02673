// The security log on disk: the cap drops the oldest events (sent or not), a cap of 0 keeps
// none, the events to be sent come oldest first and survive a reopen, and the export writes the
// asked span whole, one JSON object a line, owner-only.
#include "ocpp/chargepoint/security_log.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace {

using ocpp::chargepoint::SecurityLog;
using ocpp::types::DateTime;

const DateTime kT0 = DateTime::fromMillis(1798761600000);  // 2027-01-01T00:00:00Z

std::vector<nlohmann::json> exportedLines(SecurityLog& log, const std::string& path,
                                          const std::optional<DateTime>& from = std::nullopt,
                                          const std::optional<DateTime>& to = std::nullopt)
{
    std::vector<nlohmann::json> lines;
    if (!log.exportTo(path, from, to)) {
        ADD_FAILURE() << "no export";
        return lines;
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST(SecurityLogTest, TheCapKeepsTheNewestEvents)
{
    struct Case {
        const char* what;
        std::vector<size_t> caps;  // the cap in force at each record, one record each
        size_t kept;
        const char* oldestKept;  // type of the oldest event left, "" for none
    };
    const Case cases[] = {
        {"below the cap all stay", {5, 5, 5}, 3, "e0"},
        {"at the cap all stay", {3, 3, 3}, 3, "e0"},
        {"beyond the cap the oldest go", {3, 3, 3, 3, 3}, 3, "e2"},
        {"a lowered cap drops at the next record", {10, 10, 10, 10, 2}, 2, "e3"},
        {"a cap of 0 keeps nothing", {0, 0}, 0, ""},
        {"a cap of 1 keeps the last", {1, 1, 1}, 1, "e2"},
    };
    for (const Case& c : cases) {
        zarn::test::TempDir dir;
        SecurityLog log;
        ASSERT_TRUE(log.open(dir.file("ocpp/ocpp16.db"))) << c.what;
        for (size_t i = 0; i < c.caps.size(); ++i) {
            const int64_t seq = log.record("e" + std::to_string(i), "info",
                                           DateTime::fromMillis(kT0.millis() + int64_t(i)), true, c.caps[i]);
            EXPECT_EQ(seq == 0, c.caps[i] == 0) << c.what << " record " << i;
        }
        EXPECT_EQ(log.size(), c.kept) << c.what;
        const auto next = log.nextToNotify();
        if (*c.oldestKept == '\0') {
            EXPECT_FALSE(next) << c.what;
        } else {
            ASSERT_TRUE(next) << c.what;
            EXPECT_EQ(next->type, c.oldestKept) << c.what;
        }
        EXPECT_EQ(exportedLines(log, dir.file("export.jsonl")).size(), c.kept) << c.what;
    }
}

TEST(SecurityLogTest, EventsToSendComeOldestFirstAndWaitAcrossAReopen)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("ocpp/ocpp16.db");
    {
        SecurityLog log;
        ASSERT_TRUE(log.open(path));
        ASSERT_GT(log.record("StartupOfTheDevice", "up", kT0, true, 100), 0);
        ASSERT_GT(log.record("SettingSystemTime", "kept only", DateTime::fromMillis(kT0.millis() + 1), false, 100), 0);
        ASSERT_GT(log.record("ResetOrReboot", "Soft", DateTime::fromMillis(kT0.millis() + 2), true, 100), 0);
        const auto first = log.nextToNotify();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->type, "StartupOfTheDevice");
        EXPECT_EQ(first->timestamp, kT0);
        EXPECT_TRUE(log.markNotified(first->seq));
    }
    SecurityLog log;
    ASSERT_TRUE(log.open(path));
    EXPECT_EQ(log.size(), 3u);
    const auto next = log.nextToNotify();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, "ResetOrReboot") << "an event logged without notice is never sent";
    EXPECT_EQ(next->techInfo, "Soft");
    EXPECT_EQ(next->timestamp.millis(), kT0.millis() + 2);
    EXPECT_TRUE(log.markNotified(next->seq));
    EXPECT_FALSE(log.nextToNotify());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SecurityLogTest, TheExportHoldsTheAskedSpanOneEventALine)
{
    zarn::test::TempDir dir;
    SecurityLog log;
    ASSERT_TRUE(log.open(dir.file("ocpp16.db")));
    for (int i = 0; i < 4; ++i) {
        // A text with a quote and a line break stays on its line.
        log.record("e" + std::to_string(i), "said \"no\"\nthen left", DateTime::fromMillis(kT0.millis() + i * 1000),
                   true, 100);
    }
    struct Case {
        std::optional<DateTime> from;
        std::optional<DateTime> to;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"e0", "e1", "e2", "e3"}},
        {DateTime::fromMillis(kT0.millis() + 1000), std::nullopt, {"e1", "e2", "e3"}},
        {std::nullopt, DateTime::fromMillis(kT0.millis() + 1000), {"e0", "e1"}},
        {DateTime::fromMillis(kT0.millis() + 1500), DateTime::fromMillis(kT0.millis() + 2500), {"e2"}},
        {DateTime::fromMillis(kT0.millis() + 9000), std::nullopt, {}},
    };
    const std::string path = dir.file("export/security_log.jsonl");
    std::filesystem::create_directories(dir.file("export"));
    for (const Case& c : cases) {
        const auto lines = exportedLines(log, path, c.from, c.to);
        std::vector<std::string> types;
        for (const auto& line : lines) {
            types.push_back(line["type"].get<std::string>());
            EXPECT_EQ(line["techInfo"], "said \"no\"\nthen left");
        }
        EXPECT_EQ(types, c.types);
    }
    const auto all = exportedLines(log, path);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]["timestamp"], "2027-01-01T00:00:00.000Z");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(zarn::test::fileExists(path + ".tmp"));
    // A folder that is not there gives no file and says so.
    EXPECT_FALSE(log.exportTo(dir.file("missing/security_log.jsonl"), std::nullopt, std::nullopt));
}

}  // namespace
