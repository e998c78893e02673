// The OCPP 1.6 file transfers against a loopback Node file server (tests/system/file_server.js):
// a diagnostics archive made by zip in a private folder uploaded by curl and the folder gone
// afterwards, a firmware downloaded, an HTTP error or a server that is down failing the
// transfer; the curl arguments of each scheme; the DataTransfer answers.
#include "zarn/ocpp/ocpp16_file_transfers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/file_server.h"
#include "support/test_support.h"

namespace zarn::test {
namespace {

using ocpp::types::ocpp16::DataTransferStatus;

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class Ocpp16FileTransfersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Private folders are made under the test's own temporary directory.
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
        writeFile(m_data.file("ocpp16.db"), "SQLite format 3 the transactions of the station");
        ASSERT_GT(m_server.port(), 0);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    size_t foldersLeft() const
    {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(m_tmp.path()), {}));
    }

    TempDir m_tmp;
    TempDir m_data;
    TempDir m_served;
    FileServer m_server{m_served.path()};
    Ocpp16FileTransfers m_transfers{m_data.file("ocpp16.db"), 20000};
};

TEST_F(Ocpp16FileTransfersTest, TheDiagnosticsArchiveReachesTheServerAndItsFolderGoes)
{
    const std::string archive = m_transfers.diagnosticsArchive();
    ASSERT_FALSE(archive.empty());
    const std::string folder = std::filesystem::path(archive).parent_path().string();
    EXPECT_EQ(folder.rfind(m_tmp.path(), 0), 0U) << archive;
    EXPECT_EQ(modeOf(folder), 0700U);
    const std::string bytes = readFile(archive);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4)) << "a zip archive";
    EXPECT_NE(bytes.find("ocpp16.db"), std::string::npos) << "holding the database";

    ASSERT_TRUE(m_transfers.uploadFile(archive, m_server.url("diag.zip")));
    EXPECT_EQ(readFile(m_served.file("diag.zip")), bytes);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(foldersLeft(), 0U);
}

TEST_F(Ocpp16FileTransfersTest, AnUploadToAServerThatIsDownFailsAndStillCleansUp)
{
    const std::string archive = m_transfers.diagnosticsArchive();
    ASSERT_FALSE(archive.empty());
    const std::string url = m_server.url("diag.zip");
    m_server.stop();
    EXPECT_FALSE(m_transfers.uploadFile(archive, url));
    EXPECT_EQ(foldersLeft(), 0U);
}

TEST_F(Ocpp16FileTransfersTest, AFirmwareIsDownloadedAndAMissingOneFails)
{
    writeFile(m_served.file("firmware.tar.gz"), std::string("\x1f\x8b firmware image", 17));
    const std::string path = m_transfers.firmwarePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.rfind(m_tmp.path(), 0), 0U);
    ASSERT_TRUE(m_transfers.downloadFile(m_server.url("firmware.tar.gz"), path));
    EXPECT_EQ(readFile(path), readFile(m_served.file("firmware.tar.gz")));

    const std::string missing = m_transfers.firmwarePath();
    EXPECT_FALSE(m_transfers.downloadFile(m_server.url("none.tar.gz"), missing)) << "404 is a failure";
    EXPECT_FALSE(m_transfers.downloadFile("sftp://127.0.0.1/firmware.tar.gz", missing));
    m_transfers.firmwareHandled(path);
    m_transfers.firmwareHandled(missing);
    EXPECT_EQ(foldersLeft(), 0U);
}

TEST_F(Ocpp16FileTransfersTest, AnArchiveThatCannotBeMadeGivesNoFile)
{
    Ocpp16FileTransfers transfers(m_data.file("missing.db"), 20000);
    EXPECT_EQ(transfers.diagnosticsArchive(), "");
    EXPECT_EQ(foldersLeft(), 0U);
}

TEST(Ocpp16FileTransferArguments, EachSchemeGetsItsCurlArguments)
{
    using Args = std::vector<std::string>;
    const Args head = {"curl", "--silent", "--show-error", "--fail"};
    const auto with = [&](std::initializer_list<std::string> tail) {
        Args args = head;
        args.insert(args.end(), tail);
        return args;
    };
    struct Case {
        bool upload;
        const char* url;
        Args expected;
    };
    const Case cases[] = {
        {false, "ftps://cs.example/fw.tgz", with({"--ssl-reqd", "-o", "/p/f", "ftp://cs.example/fw.tgz"})},
        {true, "ftp://cs.example/d.zip", with({"-T", "/p/f", "ftp://cs.example/d.zip"})},
        {true, "http://cs.example/d.zip", with({"-T", "/p/f", "http://cs.example/d.zip"})},
        {false, "https://cs.example/a b'\"c", with({"-o", "/p/f", "https://cs.example/a b'\"c"})},
        {true, "sftp://cs.example/d.zip", {}},
        {false, "file:///etc/passwd", {}},
        {true, "-Thttp://x", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ocpp16FileTransfers::curlArguments(c.upload, "/p/f", c.url), c.expected) << c.url;
    }
}

TEST(Ocpp16DataTransfer, AnswersByVendorMessageAndData)
{
    struct Case {
        const char* vendor;
        const char* message;
        const char* data;
        DataTransferStatus status;
        const char* response;
    };
    const Case cases[] = {
        {"vendor_test", "message_test", "ping", DataTransferStatus::Accepted, "Hop!"},
        {"vendor_test", "message_test", "", DataTransferStatus::Rejected, ""},
        {"vendor_test", "other", "ping", DataTransferStatus::UnknownMessageId, ""},
        {"other", "message_test", "ping", DataTransferStatus::UnknownVendorId, ""},
    };
    for (const Case& c : cases) {
        std::string response;
        EXPECT_EQ(Ocpp16FileTransfers::dataTransfer(c.vendor, c.message, c.data, response), c.status) << c.vendor;
        EXPECT_EQ(response, c.response) << c.vendor << " " << c.message;
    }
}

}  // namespace
}  // namespace zarn::test
