// Private folders and whole-file replacement: modes whatever the umask, links and files in the
// way refused, the old file kept when the new one cannot be written.
#include "zarn/private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace zarn::test {
namespace {

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override { m_umask = ::umask(0); }
    void TearDown() override { ::umask(m_umask); }

    TempDir m_dir;
    mode_t m_umask = 022;
};

TEST_F(PrivateFileTest, FoldersAreMadeWithTheirParentsAndMadePrivate)
{
    const std::string nested = m_dir.file("a/b/c");
    ASSERT_TRUE(ensurePrivateDirectory(nested));
    for (const char* level : {"a", "a/b", "a/b/c"}) {
        EXPECT_EQ(modeOf(m_dir.file(level)), 0700U) << level;
    }
    ASSERT_EQ(::chmod(nested.c_str(), 0755), 0);
    EXPECT_TRUE(ensurePrivateDirectory(nested)) << "an existing folder";
    EXPECT_EQ(modeOf(nested), 0700U);
}

TEST_F(PrivateFileTest, ALinkOrAFileInThePlaceOfTheFolderIsRefused)
{
    std::filesystem::create_directory(m_dir.file("elsewhere"));
    std::filesystem::create_directory_symlink(m_dir.file("elsewhere"), m_dir.file("link"));
    writeFile(m_dir.file("file"), "x");
    EXPECT_FALSE(ensurePrivateDirectory(m_dir.file("link")));
    EXPECT_FALSE(ensurePrivateDirectory(m_dir.file("file")));
    EXPECT_NE(modeOf(m_dir.file("elsewhere")), 0700U) << "the link's target was left alone";
}

TEST_F(PrivateFileTest, AFileIsReplacedWholeWithItsMode)
{
    const std::string path = m_dir.file("key.pem");
    for (const auto& [content, mode] :
         {std::pair<std::string, mode_t>{"first", 0600}, {"second, longer", 0644}, {std::string(100000, 'k'), 0600}}) {
        ASSERT_TRUE(replaceFileWhole(path, content, mode));
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(modeOf(path), mode);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1) << "no temporary left";
}

TEST_F(PrivateFileTest, AFileThatCannotBeWrittenLeavesNothing)
{
    EXPECT_FALSE(replaceFileWhole(m_dir.file("missing/key.pem"), "k", 0600));
    std::filesystem::create_directory(m_dir.file("taken"));
    EXPECT_FALSE(replaceFileWhole(m_dir.file("taken"), "k", 0600)) << "a folder is in the way";
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.file("taken")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1);
}

}  // namespace
}  // namespace zarn::test
