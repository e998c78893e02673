// The audit log file: created under the data root with its folders, message text only, appended
// to across restarts, rotated by size; a second init changes nothing, and the failures (a file
// in place of the folder, a logger "audit" already registered) leave it uninitialised and
// retryable.
#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "audit_logger.h"
#include "zarn/zarn_paths.h"

namespace {

using zarn::security::AuditLogger;
using zarn::test::fileExists;
using zarn::test::readFile;

class AuditLog : public ::testing::Test {
protected:
    void SetUp() override { zarn::paths::setDataRoot(m_root.path()); }
    void TearDown() override { zarn::paths::resetDataRoot(); }

    std::string auditDir() const { return m_root.path() + "/logs/audit"; }

    zarn::test::TempDir m_root;
};

TEST_F(AuditLog, InitCreatesTheFolderAndAnEmptyFileUnderTheDataRoot)
{
    zarn::test::LogCapture log;
    AuditLogger audit;
    ASSERT_TRUE(audit.initDefault());
    EXPECT_TRUE(audit.initialized());
    EXPECT_TRUE(fileExists(auditDir() + "/audit.log"));
    EXPECT_EQ(readFile(auditDir() + "/audit.log"), "");
    EXPECT_EQ(spdlog::get("audit"), audit.logger());
    EXPECT_TRUE(log.contains("info", "[AuditLogger] Initialized — writing to " + auditDir() + "/audit.log"));
}

TEST_F(AuditLog, RecordsAreTheMessageTextOnlyAndWrittenAtOnce)
{
    AuditLogger audit;
    ASSERT_TRUE(audit.init(auditDir(), 1024 * 1024, 5));
    spdlog::get("audit")->info("user {} changed {}", "admin", "rfid/config");
    spdlog::get("audit")->debug("below the level");
    EXPECT_EQ(readFile(auditDir() + "/audit.log"), "user admin changed rfid/config\n");
}

TEST_F(AuditLog, SecondInitReturnsTrueAndChangesNothing)
{
    AuditLogger audit;
    ASSERT_TRUE(audit.init(auditDir(), 1024 * 1024, 5));
    const auto first = audit.logger();
    EXPECT_TRUE(audit.init(m_root.path() + "/elsewhere", 10, 1));
    EXPECT_EQ(audit.logger(), first);
    EXPECT_FALSE(std::filesystem::exists(m_root.path() + "/elsewhere"));
}

TEST_F(AuditLog, ExistingFileIsAppendedTo)
{
    std::filesystem::create_directories(auditDir());
    zarn::test::writeFile(auditDir() + "/audit.log", "before restart\n");
    AuditLogger audit;
    ASSERT_TRUE(audit.init(auditDir(), 1024 * 1024, 5));
    audit.logger()->info("after restart");
    EXPECT_EQ(readFile(auditDir() + "/audit.log"), "before restart\nafter restart\n");
    EXPECT_FALSE(fileExists(auditDir() + "/audit.1.log"));
}

TEST_F(AuditLog, FileIsRotatedBeforeItWouldExceedTheMaximumSize)
{
    AuditLogger audit;
    ASSERT_TRUE(audit.init(auditDir(), 100, 2));
    const std::string record(39, 'r');  // 40 bytes a line
    for (int i = 0; i < 8; ++i) {
        audit.logger()->info(record);
    }
    EXPECT_LE(readFile(auditDir() + "/audit.log").size(), 100U);
    EXPECT_TRUE(fileExists(auditDir() + "/audit.1.log"));
    EXPECT_TRUE(fileExists(auditDir() + "/audit.2.log"));
    EXPECT_FALSE(fileExists(auditDir() + "/audit.3.log")) << "only the configured number of files is kept";
}

TEST_F(AuditLog, FileInPlaceOfTheFolderFailsAndALaterInitTriesAgain)
{
    std::filesystem::create_directories(m_root.path() + "/logs");
    zarn::test::writeFile(auditDir(), "not a folder");
    zarn::test::LogCapture log;
    AuditLogger audit;
    EXPECT_FALSE(audit.initDefault());
    EXPECT_FALSE(audit.initialized());
    EXPECT_EQ(spdlog::get("audit"), nullptr);
    EXPECT_TRUE(log.contains("error", "[AuditLogger] Cannot create log directory " + auditDir() + ": "));

    std::filesystem::remove(auditDir());
    EXPECT_TRUE(audit.initDefault());
    EXPECT_TRUE(fileExists(auditDir() + "/audit.log"));
}

TEST_F(AuditLog, LoggerNameAlreadyRegisteredFails)
{
    auto other = spdlog::stdout_color_mt("audit");
    zarn::test::LogCapture log;
    AuditLogger audit;
    EXPECT_FALSE(audit.initDefault());
    EXPECT_TRUE(log.contains("error", "[AuditLogger] Failed to initialize: "));
    EXPECT_EQ(spdlog::get("audit"), other);
    spdlog::drop("audit");
    EXPECT_TRUE(audit.initDefault());
}

TEST_F(AuditLog, FileThatCannotBeOpenedFails)
{
    std::filesystem::create_directories(auditDir() + "/audit.log");  // a folder where the file goes
    zarn::test::LogCapture log;
    AuditLogger audit;
    EXPECT_FALSE(audit.initDefault());
    EXPECT_FALSE(audit.initialized());
    EXPECT_TRUE(log.contains("error", "[AuditLogger] Failed to initialize: "));
    EXPECT_EQ(spdlog::get("audit"), nullptr);
}

TEST_F(AuditLog, ProcessWideLoggerLeavesTheRegistryAtDestruction)
{
    {
        AuditLogger audit;
        ASSERT_TRUE(audit.initDefault());
        ASSERT_NE(spdlog::get("audit"), nullptr);
    }
    EXPECT_EQ(spdlog::get("audit"), nullptr);
    EXPECT_TRUE(AuditLogger::instance().initDefault());
    EXPECT_TRUE(AuditLogger::instance().initDefault());
}

}  // namespace
