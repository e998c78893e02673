// The sync file manager in a temporary media folder: chunked reads of files around the chunk
// size, received files that only land whole and verified, refused names and sizes, the MIME
// table, Base64 and the listing that skips symbolic links.
#include "zarn/coordination/sync_file_manager.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zarn::coordination {
namespace {

using test::fileExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::string sha256Hex(const std::string& content)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

std::string pattern(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return out;
}

stl::String s(const std::string& text)
{
    return stl::String(text.c_str());
}

class SyncFileManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_media = m_dir.path() + "/media";
        m_files.setMediaDirectory(s(m_media));
        m_files.setFreeSpaceProbe([this](const std::string&, uint64_t& free) {
            free = m_free;
            return true;
        });
    }
    // Receives `content` through the manager as the session does: chunks of at most 64 KiB in
    // Base64, then the finalisation.
    bool receive(const std::string& name, const std::string& content, const std::string& checksum)
    {
        if (!m_files.startFileWrite(s(name), s(checksum), content.size())) {
            return false;
        }
        size_t at = 0;
        do {
            const size_t n = std::min(SyncFileManager::kChunkBytes, content.size() - at);
            const std::vector<uint8_t> bytes(content.begin() + static_cast<std::ptrdiff_t>(at),
                                             content.begin() + static_cast<std::ptrdiff_t>(at + n));
            if (!m_files.writeChunkBase64(SyncFileManager::encodeBase64(bytes))) {
                return false;
            }
            at += n;
        } while (at < content.size());
        return m_files.finalizeFile();
    }
    std::vector<std::string> mediaEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_media)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
    std::string m_media;
    uint64_t m_free = 1ULL << 40;
    SyncFileManager m_files;
};

TEST_F(SyncFileManagerTest, ReadsFilesInChunksOfAtMost64KiB)
{
    struct Case {
        size_t size;
        std::vector<size_t> chunks;
    };
    const Case cases[] = {
        {0, {}}, {1, {1}}, {65535, {65535}}, {65536, {65536}}, {65537, {65536, 1}}, {131073, {65536, 65536, 1}},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir.path() + "/f" + std::to_string(c.size);
        const std::string content = pattern(c.size);
        writeFile(path, content);
        ASSERT_TRUE(m_files.openFileForReading(s(path))) << c.size;
        std::vector<size_t> got;
        std::string back;
        while (!m_files.isEOF()) {
            const std::vector<uint8_t> chunk = m_files.readChunk(SyncFileManager::kChunkBytes);
            ASSERT_FALSE(chunk.empty()) << c.size;
            got.push_back(chunk.size());
            back.append(chunk.begin(), chunk.end());
        }
        EXPECT_EQ(got, c.chunks) << c.size;
        EXPECT_EQ(back, content) << c.size;
        EXPECT_TRUE(m_files.readChunk(SyncFileManager::kChunkBytes).empty()) << c.size;
        m_files.closeReadFile();
    }
}

TEST_F(SyncFileManagerTest, ReceivedFilesLandWholeAndVerified)
{
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{131073}}) {
        const std::string name = "clip" + std::to_string(size) + ".mp4";
        const std::string content = pattern(size);
        ASSERT_TRUE(receive(name, content, sha256Hex(content))) << size;
        EXPECT_EQ(readFile(m_media + "/" + name), content) << size;
        EXPECT_FALSE(fileExists(m_media + "/.tmp_" + name)) << size;
    }
}

TEST_F(SyncFileManagerTest, ChecksumMismatchKeepsTheOldFileAndLeavesNoTemporary)
{
    std::filesystem::create_directories(m_media);
    writeFile(m_media + "/logo.png", "old logo");
    const std::string content = pattern(70000);
    EXPECT_FALSE(receive("logo.png", content, sha256Hex("something else")));
    EXPECT_EQ(readFile(m_media + "/logo.png"), "old logo");
    EXPECT_EQ(mediaEntries(), std::vector<std::string>{"logo.png"});

    // The same name with the right checksum replaces it.
    EXPECT_TRUE(receive("logo.png", content, sha256Hex(content)));
    EXPECT_EQ(readFile(m_media + "/logo.png"), content);
    EXPECT_EQ(mediaEntries(), std::vector<std::string>{"logo.png"});
}

TEST_F(SyncFileManagerTest, AbortedOrReplacedWriteLeavesNothing)
{
    ASSERT_TRUE(m_files.startFileWrite(s("a.bin"), s(""), 10));
    ASSERT_TRUE(m_files.writeChunk({1, 2, 3}));
    EXPECT_TRUE(fileExists(m_media + "/.tmp_a.bin"));
    // A second write aborts the first, then an abort ends the second.
    ASSERT_TRUE(m_files.startFileWrite(s("b.bin"), s(""), 10));
    EXPECT_FALSE(fileExists(m_media + "/.tmp_a.bin"));
    m_files.abortWrite();
    EXPECT_TRUE(mediaEntries().empty());
    EXPECT_FALSE(m_files.finalizeFile()) << "nothing in progress";
}

TEST_F(SyncFileManagerTest, RefusesNamesThatAreNotPlain)
{
    ASSERT_TRUE(m_files.startFileWrite(s("keep.bin"), s(""), 3));
    // Hidden names would reach a home folder's own files, separators would leave the folder.
    for (const char* name :
         {"", ".", "..", "../x", "a/b", "/etc/passwd", ".bashrc", ".ssh", ".tmp_keep.bin", "a\\b", "dir\\..\\x"}) {
        EXPECT_FALSE(m_files.startFileWrite(s(name), s(""), 1)) << name;
        EXPECT_EQ(m_files.lastError(), s(SyncFileManager::kErrorInvalidName)) << name;
    }
    // A refused name leaves the write in progress as it was.
    EXPECT_TRUE(m_files.writeInProgress());
    EXPECT_TRUE(m_files.writeChunk({1, 2, 3}));
    EXPECT_TRUE(m_files.finalizeFile());
    EXPECT_EQ(mediaEntries(), std::vector<std::string>{"keep.bin"});
    EXPECT_FALSE(fileExists(m_dir.path() + "/x"));
}

TEST_F(SyncFileManagerTest, RefusesFilesBeyondTheSpaceOrTheAnnouncedSize)
{
    m_free = SyncFileManager::kReserveBytes + 100;
    EXPECT_TRUE(m_files.startFileWrite(s("fits.bin"), s(""), 100));
    EXPECT_FALSE(m_files.startFileWrite(s("big.bin"), s(""), 101));
    EXPECT_EQ(m_files.lastError(), s(SyncFileManager::kErrorInsufficientSpace));
    EXPECT_FALSE(fileExists(m_media + "/.tmp_big.bin"));

    m_free = 1ULL << 40;
    ASSERT_TRUE(m_files.startFileWrite(s("small.bin"), s(""), 4));
    EXPECT_TRUE(m_files.writeChunk({1, 2, 3}));
    EXPECT_FALSE(m_files.writeChunk({4, 5}));
    EXPECT_EQ(m_files.lastError(), s(SyncFileManager::kErrorSizeExceeded));
    EXPECT_TRUE(m_files.writeChunk({4}));
    EXPECT_TRUE(m_files.finalizeFile());
    EXPECT_EQ(readFile(m_media + "/small.bin"), std::string("\x01\x02\x03\x04"));
}

TEST_F(SyncFileManagerTest, TemporaryFileIsNotFollowedThroughALink)
{
    std::filesystem::create_directories(m_media);
    const std::string outside = m_dir.path() + "/outside.txt";
    writeFile(outside, "precious");
    ASSERT_EQ(::symlink(outside.c_str(), (m_media + "/.tmp_x.bin").c_str()), 0);
    EXPECT_FALSE(m_files.startFileWrite(s("x.bin"), s(""), 3));
    EXPECT_EQ(readFile(outside), "precious");
}

TEST_F(SyncFileManagerTest, ListsRegularFilesButNotLinksFoldersOrHiddenFiles)
{
    std::filesystem::create_directories(m_media + "/sub");
    writeFile(m_media + "/a.jpg", "abc");
    writeFile(m_media + "/.hidden", "h");
    writeFile(m_media + "/.tmp_left.png", "t");
    writeFile(m_media + "/sub/inner.png", "i");
    const std::string outside = m_dir.path() + "/secret.txt";
    writeFile(outside, "secret");
    ASSERT_EQ(::symlink(outside.c_str(), (m_media + "/link.txt").c_str()), 0);

    std::vector<SyncFileInfo> files = m_files.getFilesForSync();
    std::sort(files.begin(), files.end(), [](const SyncFileInfo& a, const SyncFileInfo& b) {
        return std::string(a.filename.c_str()) < b.filename.c_str();
    });
    std::vector<std::string> names;
    for (const SyncFileInfo& file : files) {
        names.push_back(file.filename.c_str());
    }
    // Hidden files and partial arrivals are not offered: a peer would refuse their names.
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg"}));
    const SyncFileInfo& jpg = files[0];
    EXPECT_EQ(jpg.path, s(m_media + "/a.jpg"));
    EXPECT_EQ(jpg.size, 3U);
    EXPECT_EQ(jpg.mime_type, s("image/jpeg"));
    EXPECT_EQ(jpg.checksum, s(sha256Hex("abc")));

    SyncFileManager unset;
    EXPECT_TRUE(unset.getFilesForSync().empty());
    m_files.setMediaDirectory(s(m_dir.path() + "/missing"));
    EXPECT_TRUE(m_files.getFilesForSync().empty());
}

TEST(SyncFileMime, MapsTheLastExtensionCaseInsensitively)
{
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.svg", "image/svg+xml"},
        {"a.bmp", "image/bmp"},
        {".mp4", "video/mp4"},
        {"a.webm", "video/webm"},
        {"a.ogg", "video/ogg"},
        {"a.ogv", "video/ogg"},
        {"a.avi", "video/x-msvideo"},
        {"a.mkv", "video/x-matroska"},
        {"a.mov", "video/quicktime"},
        {"backup.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
    };
    for (const auto& [name, mime] : cases) {
        EXPECT_EQ(SyncFileManager::getMimeTypeFromFilename(stl::String(name)), stl::String(mime)) << name;
    }
}

TEST(SyncFileBase64, PadsShortGroupsAndDecodesBack)
{
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{}, ""},
        {{0x4d}, "TQ=="},
        {{0x4d, 0x61}, "TWE="},
        {{0x4d, 0x61, 0x6e}, "TWFu"},
    };
    for (const auto& [bytes, encoded] : cases) {
        EXPECT_EQ(SyncFileManager::encodeBase64(bytes), stl::String(encoded));
        EXPECT_EQ(SyncFileManager::decodeBase64(stl::String(encoded)), bytes) << encoded;
    }
}

TEST(SyncFileChecksum, IsEmptyForAMissingFile)
{
    EXPECT_EQ(SyncFileManager::calculateChecksum(stl::String("/nonexistent/file")), stl::String());
}

}  // namespace
}  // namespace zarn::coordination
