#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "stl/fstream.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using stl::stream::FStream;
using stl::stream::FStreamObserver;
namespace flags = stl::stream;

// The flags the callers pass: read a file; create or truncate and write; create and append
// without truncating.
constexpr unsigned int kRead = flags::Read;
constexpr unsigned int kCreateTruncateWrite = flags::Create | flags::Truncate | flags::Write;  // 196
constexpr unsigned int kCreateWrite = flags::Create | flags::Write;                            // 132

// Gives the tests the descriptor that the serial drivers reach as derived classes.
class ProbeStream : public FStream {
public:
    using FStream::fd;
    using FStream::FStream;
};

bool descriptorIsOpen(int fd)
{
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

size_t openDescriptorCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

std::string readAll(FStream& f)
{
    std::string out(f.size(), '\0');
    const unsigned long n = f.read(reinterpret_cast<unsigned char*>(out.data()), out.size());
    out.resize(n);
    return out;
}

TEST(FStream, OpenFlagsGiveTheirPosixAccessModeAndOptions)
{
    struct Case {
        unsigned int flags;
        int accessMode;
        bool append;
        bool nonBlock;
    };
    const Case cases[] = {
        {0, O_RDONLY, false, false},  // no access bit reads
        {flags::Read, O_RDONLY, false, false},
        {flags::Write, O_WRONLY, false, false},
        {flags::Read | flags::Write, O_RDWR, false, false},
        {flags::Write | flags::Append, O_WRONLY, true, false},
        {flags::Read | flags::NonBlock, O_RDONLY, false, true},
        {flags::Read | flags::NoDelay, O_RDONLY, false, true},
        {flags::Read | flags::NoCtty, O_RDONLY, false, false},
    };
    zarn::test::TempDir dir;
    const std::string path = dir.file("f");
    zarn::test::writeFile(path, "x");
    for (const auto& c : cases) {
        ProbeStream f(path, c.flags);
        ASSERT_TRUE(f.isOpen()) << "flags " << c.flags;
        const int fl = ::fcntl(f.fd(), F_GETFL);
        EXPECT_EQ(fl & O_ACCMODE, c.accessMode) << "flags " << c.flags;
        EXPECT_EQ((fl & O_APPEND) != 0, c.append) << "flags " << c.flags;
        EXPECT_EQ((fl & O_NONBLOCK) != 0, c.nonBlock) << "flags " << c.flags;
        EXPECT_EQ(f.flags(), c.flags);
        EXPECT_EQ(f.path(), path);
    }
}

TEST(FStream, CreateTruncateWriteReplacesAndCreateWriteKeepsContent)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("f");
    zarn::test::writeFile(path, "abcdef");
    {
        FStream f(path, kCreateWrite);
        ASSERT_TRUE(f.isOpen());
        EXPECT_EQ(f.write("XY", 2), 2u);
    }
    EXPECT_EQ(zarn::test::readFile(path), "XYcdef");
    {
        FStream f(path, kCreateTruncateWrite);
        ASSERT_TRUE(f.isOpen());
        EXPECT_EQ(f.write("12", 2), 2u);
    }
    EXPECT_EQ(zarn::test::readFile(path), "12");
    {
        FStream f(path, flags::Write | flags::Append);
        f << "+" << 3;
    }
    EXPECT_EQ(zarn::test::readFile(path), "12+3");
}

TEST(FStream, OpeningAMissingFileFailsAndLogsErrno)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("missing");
    zarn::test::LogCapture log;
    FStream f(path, kRead);
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(static_cast<bool>(f));
    EXPECT_TRUE(log.contains("error", "File \"" + path + "\" not open. Error 2")) << log.text();
    EXPECT_FALSE(zarn::test::fileExists(path));
}

TEST(FStream, CreateMakesANewFileWithMode0664LessTheMask)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("new");
    const mode_t previous = ::umask(022);
    FStream f;
    const bool opened = f.open(path, kCreateTruncateWrite);
    ::umask(previous);
    ASSERT_TRUE(opened);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FStream, SeekPastTheEndSucceedsAndSizeKeepsThePosition)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("f");
    zarn::test::writeFile(path, "abc");
    FStream f(path, kRead);
    ASSERT_TRUE(f.isOpen());
    EXPECT_TRUE(f.seek(1, FStream::Begin));
    EXPECT_EQ(f.size(), 3u);
    EXPECT_EQ(f.position(), 1u);
    EXPECT_TRUE(f.seek(5, FStream::Begin));
    EXPECT_EQ(f.position(), 5u);
    EXPECT_TRUE(f.seek(0, FStream::End));
    EXPECT_EQ(f.position(), 3u);
    EXPECT_TRUE(f.seek(0, FStream::Begin));
    EXPECT_TRUE(f.seek(2, FStream::Current));
    unsigned char c = 0;
    EXPECT_EQ(f.read(&c, 1), 1u);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(f.read(&c, 1), 0u);  // end of file
}

TEST(FStream, ReadOnAWriteOnlyStreamReportsZeroAndLogs)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("f");
    zarn::test::writeFile(path, "abc");
    FStream f(path, flags::Write);
    zarn::test::LogCapture log;
    unsigned char buffer[4];
    EXPECT_EQ(f.read(buffer, sizeof(buffer)), 0u);
    EXPECT_TRUE(log.contains("error", "Reading file \"" + path + "\" failed! -1 error: 9")) << log.text();
}

TEST(FStream, CloseAndReopenUseTheNewFile)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("a"), "first");
    zarn::test::writeFile(dir.file("b"), "second");
    FStream f(dir.file("a"), kRead);
    EXPECT_EQ(readAll(f), "first");
    f.close();
    EXPECT_FALSE(f.isOpen());
    ASSERT_TRUE(f.open(dir.file("b"), kRead));
    EXPECT_EQ(readAll(f), "second");
    EXPECT_EQ(f.path(), dir.file("b"));
}

TEST(FStream, OpenOnAnOpenStreamClosesThePreviousDescriptor)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("a"), "a");
    const size_t before = openDescriptorCount();
    FStream f(dir.file("a"), kRead);
    ASSERT_TRUE(f.open(dir.file("a"), kRead));
    ASSERT_TRUE(f.open(dir.file("a"), kRead));
    EXPECT_EQ(openDescriptorCount(), before + 1);
}

TEST(FStream, MoveTakesTheFileAndLeavesTheSourceHarmless)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("a"), "alpha");
    {
        FStream source(dir.file("a"), kRead);
        FStream moved(std::move(source));
        EXPECT_TRUE(moved.isOpen());
        EXPECT_EQ(moved.path(), dir.file("a"));
        EXPECT_EQ(readAll(moved), "alpha");
        // source is destroyed here without an implementation object and without an assertion
    }
    EXPECT_EQ(zarn::test::readFile(dir.file("a")), "alpha");
}

TEST(FStream, MoveAssignmentClosesTheTargetsPreviousFile)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("a"), "a");
    zarn::test::writeFile(dir.file("b"), "b");
    ProbeStream target(dir.file("a"), kRead);
    const int previous = target.fd();
    ProbeStream source(dir.file("b"), kRead);
    const int taken = source.fd();
    target = std::move(source);
    EXPECT_FALSE(descriptorIsOpen(previous));
    EXPECT_EQ(target.fd(), taken);
    EXPECT_EQ(readAll(target), "b");
}

TEST(FStream, LoadReadsTheRestOnlyWhenItIsTheWholeSize)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("f");
    zarn::test::writeFile(path, std::string("ab\0c", 4));
    FStream f(path, kRead);
    const std::vector<unsigned char> whole = stl::stream::load(f);
    EXPECT_EQ(whole, (std::vector<unsigned char>{'a', 'b', 0, 'c'}));
    // From the middle fewer bytes than the size remain: nothing is returned.
    ASSERT_TRUE(f.seek(1, FStream::Begin));
    EXPECT_TRUE(stl::stream::load(f).empty());
    ASSERT_TRUE(f.seek(0, FStream::Begin));
    const stl::String text = stl::stream::loadString(f);
    EXPECT_EQ(text.length(), 4u);
    ASSERT_TRUE(f.seek(2, FStream::Begin));
    EXPECT_TRUE(stl::stream::loadString(f).empty());
}

TEST(FStreamObserver, LearnsThatItsStreamHasGone)
{
    FStreamObserver* leftover = nullptr;
    {
        FStream stream;
        leftover = new FStreamObserver(stream);
        EXPECT_TRUE(leftover->alive());
        EXPECT_EQ(&leftover->file(), &stream);
    }
    EXPECT_FALSE(leftover->alive());
    EXPECT_FALSE(static_cast<bool>(*leftover));
    delete leftover;  // must not touch the gone stream
}

TEST(FStreamObserver, DestroyedObserverLeavesTheRegistry)
{
    FStream stream;
    {
        FStreamObserver first(stream);
    }
    FStreamObserver second(stream);
    EXPECT_TRUE(second.alive());
}

TEST(FStreamObserver, MovedObserverIsNotifiedInPlaceOfTheSource)
{
    FStreamObserver* moved = nullptr;
    {
        FStream stream;
        {
            FStreamObserver source(stream);
            moved = new FStreamObserver(std::move(source));
            EXPECT_FALSE(source.alive());
        }  // the source is gone; the stream must not refer to it any more
        EXPECT_TRUE(moved->alive());
        EXPECT_EQ(&moved->file(), &stream);

        FStream other;
        FStreamObserver assigned(other);
        assigned = std::move(*moved);  // leaves other's registry, takes moved's place
        EXPECT_TRUE(assigned.alive());
        EXPECT_EQ(&assigned.file(), &stream);
        delete moved;
        moved = new FStreamObserver(std::move(assigned));
    }
    EXPECT_FALSE(moved->alive());
    delete moved;
}

TEST(FStreamObserver, FollowsAStreamThatIsMoved)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("a"), "a");
    auto source = std::make_unique<FStream>(dir.file("a"), kRead);
    FStreamObserver observer(*source);
    {
        FStream moved(std::move(*source));
        source.reset();  // the moved-from object goes first
        EXPECT_TRUE(observer.alive());
        EXPECT_EQ(&observer.file(), &moved);
    }
    EXPECT_FALSE(observer.alive());
}

TEST(FStreamObserver, ObserversOfAMoveAssignedTargetLearnTheirFileHasGone)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("a"), "a");
    zarn::test::writeFile(dir.file("b"), "b");
    FStream target(dir.file("a"), kRead);
    FStream source(dir.file("b"), kRead);
    FStreamObserver ofTarget(target);
    FStreamObserver ofSource(source);
    target = std::move(source);
    EXPECT_FALSE(ofTarget.alive());
    EXPECT_TRUE(ofSource.alive());
    EXPECT_EQ(&ofSource.file(), &target);
}

// Programming errors end the process with an assertion line on standard output.
TEST(FStreamDeathTest, MisuseAsserts)
{
    zarn::test::TempDir dir;
    zarn::test::writeFile(dir.file("a"), "a");
    const auto redirect = [] { ::dup2(2, 1); };

    EXPECT_EXIT(
        {
            redirect();
            FStream closed;
            unsigned char c;
            closed.read(&c, 1);
        },
        testing::ExitedWithCode(255), "\\[assert\\] fstream_linux:");
    EXPECT_EXIT(
        {
            redirect();
            FStream closed;
            closed.size();
        },
        testing::ExitedWithCode(255), "\\[assert\\] fstream_linux:");
    EXPECT_EXIT(
        {
            redirect();
            FStream f(dir.file("a"), kRead);
            f.seek(0, static_cast<FStream::SeekModeE>(3));
        },
        testing::ExitedWithCode(255), "\\[assert\\] fstream_linux:");
    EXPECT_EXIT(
        {
            redirect();
            FStream source;
            FStream moved(std::move(source));
            source.isOpen();
        },
        testing::ExitedWithCode(255), "\\[assert\\] fstream:");
    EXPECT_EXIT(
        {
            redirect();
            auto stream = std::make_unique<FStream>();
            FStreamObserver observer(*stream);
            stream.reset();
            observer.file();
        },
        testing::ExitedWithCode(255), "\\[assert\\] fstream:");
}

TEST(FStream, ClosedStreamAllowsFlushIsOpenAndDestruction)
{
    FStream f;
    f.flush();
    EXPECT_FALSE(f.isOpen());
}

}  // namespace
