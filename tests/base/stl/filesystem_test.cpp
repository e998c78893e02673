#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "stl/filesystem.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using stl::filesystem::FileInfo;

// One listed entry relative to the listed directory, for order-free comparison.
using Entry = std::tuple<std::string, int, bool, uint64_t>;  // path, depth, isDir, size

std::vector<Entry> relative(const fs::path& root, const std::vector<FileInfo>& infos)
{
    std::vector<Entry> out;
    for (const FileInfo& info : infos) {
        EXPECT_EQ(info.path.string().rfind(root.string(), 0), 0u) << "not under the listed path: " << info.path;
        out.emplace_back(info.path.lexically_relative(root).string(), info.depth, info.isDir, info.size);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// root/a.txt (3 bytes), root/sub/b.txt (5 bytes), root/sub/deep/c (1 byte),
// root/link -> sub (not descended into), root/dangling -> missing (cannot be stat'ed).
class ListFilesTree : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(dir.path()) / "root";
        fs::create_directories(root / "sub" / "deep");
        zarn::test::writeFile((root / "a.txt").string(), "abc");
        zarn::test::writeFile((root / "sub" / "b.txt").string(), "bbbbb");
        zarn::test::writeFile((root / "sub" / "deep" / "c").string(), "c");
        fs::create_directory_symlink("sub", root / "link");
        fs::create_symlink("missing", root / "dangling");
    }

    zarn::test::TempDir dir;
    fs::path root;
};

TEST_F(ListFilesTree, ListsUpToTheRequestedDepth)
{
    const std::vector<Entry> direct = {
        {"a.txt", 0, false, 3},
        {"link", 0, true, 0},
        {"sub", 0, true, 0},
    };
    std::vector<Entry> depthOne = direct;
    depthOne.insert(depthOne.end(), {{"sub/b.txt", 1, false, 5}, {"sub/deep", 1, true, 0}});
    std::sort(depthOne.begin(), depthOne.end());
    std::vector<Entry> whole = depthOne;
    whole.push_back({"sub/deep/c", 2, false, 1});
    std::sort(whole.begin(), whole.end());

    struct Case {
        const char* what;
        bool recursive;
        int maxDepth;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {"without recursion the depth limit does not matter", false, -1, direct},
        {"recursive with depth 0 lists the direct entries", true, 0, direct},
        {"recursive with depth 1 adds the next level", true, 1, depthOne},
        {"recursive with a large depth lists the tree but not through the link", true, 100, whole},
        {"recursive with depth -1 lists nothing", true, -1, {}},
    };
    for (const auto& c : cases) {
        std::vector<FileInfo> out;
        EXPECT_TRUE(stl::filesystem::listFiles(root, c.recursive, c.maxDepth, out)) << c.what;
        EXPECT_EQ(relative(root, out), c.expected) << c.what;
    }
}

TEST_F(ListFilesTree, SkipsAnEntryThatCannotBeStatted)
{
    zarn::test::LogCapture log;
    std::vector<FileInfo> out;
    EXPECT_TRUE(stl::filesystem::listFiles(root, false, 0, out));
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(log.contains("debug", "Skipping unstattable entry " + (root / "dangling").string() + ": "))
        << log.text();
}

TEST(ListFiles, MissingPathFailsWithAWarning)
{
    zarn::test::TempDir dir;
    const std::string missing = dir.file("none");
    zarn::test::LogCapture log;
    std::vector<FileInfo> out;
    EXPECT_FALSE(stl::filesystem::listFiles(missing, true, 3, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.contains("warning", "Directory does not exist: " + missing)) << log.text();
}

TEST(ListFiles, RegularFileGivesItselfAndFalse)
{
    zarn::test::TempDir dir;
    const std::string file = dir.file("f");
    zarn::test::writeFile(file, "12345");
    std::vector<FileInfo> out;
    EXPECT_FALSE(stl::filesystem::listFiles(file, false, 0, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].path, file);
    EXPECT_EQ(out[0].size, 5u);
    EXPECT_EQ(out[0].depth, 0);
    EXPECT_FALSE(out[0].isDir);
}

TEST(ListFiles, EmptyDirectoryGivesTrueAndAppendsNothing)
{
    zarn::test::TempDir dir;
    std::vector<FileInfo> out(1);  // entries already present stay
    EXPECT_TRUE(stl::filesystem::listFiles(dir.path(), true, 5, out));
    EXPECT_EQ(out.size(), 1u);
}

TEST(RealPath, ResolvesLinksAndDotComponents)
{
    zarn::test::TempDir dir;
    fs::create_directories(fs::path(dir.path()) / "real" / "inner");
    fs::create_directory_symlink("real", fs::path(dir.path()) / "alias");
    fs::path out;
    ASSERT_TRUE(stl::filesystem::realPath(dir.file("alias/./inner/.."), out));
    EXPECT_EQ(out, fs::canonical(dir.file("real")));
}

TEST(RealPath, MissingComponentFailsAndLeavesTheOutputAlone)
{
    zarn::test::TempDir dir;
    const std::string missing = dir.file("none/x");
    zarn::test::LogCapture log;
    fs::path out = "/unchanged";
    EXPECT_FALSE(stl::filesystem::realPath(missing, out));
    EXPECT_EQ(out, "/unchanged");
    EXPECT_TRUE(log.contains("error", "Failed to resolve path: " + missing + " - 2")) << log.text();
}

TEST(CurrentDirectory, IsTheWorkingDirectory)
{
    zarn::test::TempDir dir;
    zarn::test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(stl::filesystem::getCurrentDirectory(), fs::canonical(dir.path()));
}

TEST(CurrentDirectory, RemovedWorkingDirectoryGivesAnEmptyPath)
{
    zarn::test::TempDir dir;
    const std::string gone = dir.file("gone");
    fs::create_directory(gone);
    zarn::test::ScopedCwd cwd(gone);
    fs::remove(gone);
    zarn::test::LogCapture log;
    EXPECT_TRUE(stl::filesystem::getCurrentDirectory().empty());
    EXPECT_TRUE(log.contains("error", "Failed to get current working directory: 2")) << log.text();
}

}  // namespace
