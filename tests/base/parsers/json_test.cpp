// ctest-timeout: 300
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "parsers/json.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using stl::ErrorE;
using stl::parser::JSON_backup_create;
using stl::parser::JSON_load;
using stl::parser::JSON_load_internal;
using stl::parser::JSON_save;
namespace fs = std::filesystem;

std::string backupOf(const std::string& path)
{
    return path + ".backup";
}
std::string tempOf(const std::string& path)
{
    return path + ".tmp";
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A station document with `points` charge points, each carrying `scheduleEntries` entries, so
// that tests can make documents of a realistic shape and size.
json stationDocument(int points, int scheduleEntries, const std::string& tag)
{
    json doc;
    doc["version"] = "1.0";
    doc["device"] = {{"name", "station-" + tag}, {"password", "secret-" + tag}, {"max_current", 32}};
    json cps = json::array();
    for (int i = 0; i < points; ++i) {
        json schedule = json::array();
        for (int j = 0; j < scheduleEntries; ++j) {
            schedule.push_back({{"start", j * 60}, {"stop", j * 60 + 30}, {"current", 6 + (i + j) % 26}});
        }
        cps.push_back({{"internal_id", 1000 + i},
                       {"name", "cp-" + tag + "-" + std::to_string(i)},
                       {"max_current", 16},
                       {"enabled", i % 2 == 0},
                       {"schedule", schedule}});
    }
    doc["charging_points"] = cps;
    return doc;
}

TEST(JsonLoad, FallsBackToTheBackupAndOtherwiseReportsTheFilesOwnError)
{
    const json sentinel = {{"sentinel", true}};
    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::optional<std::string> backup;
        ErrorE expected;
        std::optional<json> loaded;  // none: the output stays as it was
    };
    const Case cases[] = {
        {"no file and no backup", std::nullopt, std::nullopt, ErrorE::ItemDoesNotExist, std::nullopt},
        {"an empty file with a valid backup loads the backup", "", R"({"b":2})", ErrorE::Ok, json{{"b", 2}}},
        {"an empty file without backup is unreadable", "", std::nullopt, ErrorE::ReadError, std::nullopt},
        {"a syntax error without backup", R"({"a":)", std::nullopt, ErrorE::FormatError, std::nullopt},
        {"a syntax error with a valid backup loads the backup", R"({"a":)", "[1]", ErrorE::Ok, json{1}},
        {"a valid file wins over its backup", R"({"a":1})", R"({"b":2})", ErrorE::Ok, json{{"a", 1}}},
        {"text after the value is an error", "{} x", std::nullopt, ErrorE::FormatError, std::nullopt},
        {"a comment is an error", "/* c */ {}", std::nullopt, ErrorE::FormatError, std::nullopt},
        {"a trailing comma is an error", "[1,]", std::nullopt, ErrorE::FormatError, std::nullopt},
        {"blanks after the value are allowed", "{\"a\":1}\n \t", std::nullopt, ErrorE::Ok, json{{"a", 1}}},
        {"a missing file reports its own error, not the corrupt backup's", std::nullopt, "{", ErrorE::ItemDoesNotExist,
         std::nullopt},
        {"a corrupt file reports its own error, not the empty backup's", "{", "", ErrorE::FormatError, std::nullopt},
    };
    for (const auto& c : cases) {
        zarn::test::TempDir dir;
        const std::string path = dir.file("config.json");
        if (c.file) {
            zarn::test::writeFile(path, *c.file);
        }
        if (c.backup) {
            zarn::test::writeFile(backupOf(path), *c.backup);
        }
        json out = sentinel;
        stl::parser::JsonLoadReport report;
        EXPECT_EQ(JSON_load(path, out, &report), c.expected) << c.what;
        EXPECT_EQ(out, c.loaded.value_or(sentinel)) << c.what;
        // The report says which file was used, and why the file itself was not.
        const bool fileUsed =
            c.expected == ErrorE::Ok && c.loaded && c.file && json::parse(*c.file, nullptr, false) == *c.loaded;
        EXPECT_EQ(report.fromBackup, c.expected == ErrorE::Ok && !fileUsed) << c.what;
        EXPECT_EQ(report.fileReason.empty(), fileUsed) << c.what;
        // Loading never repairs or creates files.
        EXPECT_EQ(zarn::test::fileExists(path), c.file.has_value()) << c.what;
        EXPECT_EQ(zarn::test::fileExists(backupOf(path)), c.backup.has_value()) << c.what;
    }
}

TEST(JsonLoad, TheReportSaysWhyInWords)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    const struct {
        const char* file;  // nullptr: none
        const char* said;
    } cases[] = {
        {nullptr, "it is missing or cannot be opened"},
        {"", "it is empty"},
        {"{\"a\":\n  }", "it is no valid JSON (parse error at line 2, column 3: syntax error while parsing value"},
    };
    for (const auto& c : cases) {
        fs::remove(path);
        if (c.file != nullptr) {
            zarn::test::writeFile(path, c.file);
        }
        json out;
        std::string reason;
        EXPECT_NE(JSON_load_internal(path, out, &reason), ErrorE::Ok);
        EXPECT_EQ(reason.rfind(c.said, 0), 0U) << "\"" << reason << "\"";
    }
}

TEST(JsonLoad, DirectoryInPlaceOfTheFileIsUnreadable)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    fs::create_directory(path);
    json out = json{{"kept", true}};
    EXPECT_EQ(JSON_load(path, out), ErrorE::ReadError);
    EXPECT_EQ(out, (json{{"kept", true}}));
}

TEST(JsonLoad, LogsOneMessagePerFailedAttempt)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    {
        zarn::test::LogCapture log;
        json out;
        EXPECT_EQ(JSON_load(path, out), ErrorE::ItemDoesNotExist);
        EXPECT_EQ(log.count("error", "Config \"" + path + "\" could not be open."), 1u) << log.text();
        EXPECT_EQ(log.count("error", "Config \"" + backupOf(path) + "\" could not be open."), 1u) << log.text();
    }
    zarn::test::writeFile(path, "");
    zarn::test::writeFile(backupOf(path), "nope");
    {
        zarn::test::LogCapture log;
        json out;
        EXPECT_EQ(JSON_load(path, out), ErrorE::ReadError);
        EXPECT_TRUE(log.contains("error", "Config \"" + path + "\" could not be read. [read size: 0]")) << log.text();
        EXPECT_TRUE(log.contains("error", "Config \"" + backupOf(path) + "\" could not be parsed.")) << log.text();
    }
}

TEST(JsonSave, WritesTheDocumentIndentedByFourWithoutTrailingLineFeed)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    const json doc = json::parse(R"({"s":"grüße","b":1,"a":[1,2],"o":{}})");
    ASSERT_EQ(JSON_save(path, doc), ErrorE::Ok);
    EXPECT_EQ(zarn::test::readFile(path),
              "{\n"
              "    \"a\": [\n"
              "        1,\n"
              "        2\n"
              "    ],\n"
              "    \"b\": 1,\n"
              "    \"o\": {},\n"
              "    \"s\": \"grüße\"\n"
              "}");
    EXPECT_FALSE(zarn::test::fileExists(tempOf(path)));
    json loaded;
    ASSERT_EQ(JSON_load(path, loaded), ErrorE::Ok);
    EXPECT_EQ(loaded, doc);
}

TEST(JsonSave, FirstSaveMakesNoBackupAndTheSecondBacksUpTheFirstByteForByte)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    ASSERT_EQ(JSON_save(path, json{{"n", 1}}), ErrorE::Ok);
    EXPECT_FALSE(zarn::test::fileExists(backupOf(path)));
    const std::string first = zarn::test::readFile(path);

    ASSERT_EQ(JSON_save(path, json{{"n", 2}}), ErrorE::Ok);
    EXPECT_EQ(zarn::test::readFile(backupOf(path)), first);
    json loaded;
    ASSERT_EQ(JSON_load(path, loaded), ErrorE::Ok);
    EXPECT_EQ(loaded, (json{{"n", 2}}));
    EXPECT_FALSE(zarn::test::fileExists(tempOf(path)));
    EXPECT_FALSE(zarn::test::fileExists(tempOf(backupOf(path))));
}

TEST(JsonSave, EveryFileItWritesIsOwnerOnlyWhateverItsModeWas)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    // Files of an older firmware, and a temporary file left by a crash, readable by everyone.
    zarn::test::writeFile(path, R"({"old":true})");
    zarn::test::writeFile(backupOf(path), R"({"older":true})");
    zarn::test::writeFile(tempOf(path), std::string(5000, 'x'));
    ::chmod(path.c_str(), 0644);
    ::chmod(backupOf(path).c_str(), 0664);
    ::chmod(tempOf(path).c_str(), 0666);

    const mode_t previous = ::umask(0);
    const ErrorE result = JSON_save(path, json{{"password", "s3cret"}});
    ::umask(previous);
    ASSERT_EQ(result, ErrorE::Ok);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(backupOf(path)), 0600u);
    EXPECT_FALSE(zarn::test::fileExists(tempOf(path)));
    EXPECT_EQ(zarn::test::readFile(path), "{\n    \"password\": \"s3cret\"\n}");

    // A new document starts owner-only too.
    const std::string fresh = dir.file("fresh.json");
    ASSERT_EQ(JSON_save(fresh, json::object()), ErrorE::Ok);
    EXPECT_EQ(modeOf(fresh), 0600u);
}

TEST(JsonSave, CorruptCurrentFileNeverReplacesTheGoodBackup)
{
    const std::string good = R"({"good":true})";
    const std::string corrupt[] = {"", "{\"good\":tr", "[1,]", std::string("\0\x01", 2)};
    for (const std::string& content : corrupt) {
        zarn::test::TempDir dir;
        const std::string path = dir.file("config.json");
        zarn::test::writeFile(path, content);
        zarn::test::writeFile(backupOf(path), good);

        json loaded;
        ASSERT_EQ(JSON_load(path, loaded), ErrorE::Ok) << "content '" << content << "'";
        EXPECT_EQ(loaded, json::parse(good));

        zarn::test::LogCapture log;
        ASSERT_EQ(JSON_save(path, json{{"new", 1}}), ErrorE::Ok) << "content '" << content << "'";
        EXPECT_EQ(zarn::test::readFile(backupOf(path)), good) << "content '" << content << "'";
        EXPECT_TRUE(log.contains("warning", "is not valid JSON")) << log.text();
        ASSERT_EQ(JSON_load_internal(path, loaded), ErrorE::Ok);
        EXPECT_EQ(loaded, (json{{"new", 1}}));
        EXPECT_EQ(JSON_backup_create(path), ErrorE::Ok);  // a good file is backed up again
        EXPECT_EQ(zarn::test::readFile(backupOf(path)), zarn::test::readFile(path));
    }
}

TEST(JsonSave, IntoAMissingDirectoryFailsAtTheTemporaryFile)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("none/config.json");
    zarn::test::LogCapture log;
    EXPECT_EQ(JSON_save(path, json::object()), ErrorE::PermissionError);
    EXPECT_TRUE(log.contains("error", "File \"" + tempOf(path) + "\" not open! errno=2")) << log.text();
}

TEST(JsonSave, TextThatIsNotUtf8FailsAndLeavesTheFile)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    ASSERT_EQ(JSON_save(path, json{{"k", "v"}}), ErrorE::Ok);
    const std::string before = zarn::test::readFile(path);

    zarn::test::LogCapture log;
    EXPECT_EQ(JSON_save(path, json{{"k", "\xff\xfe"}}), ErrorE::UnknownError);
    EXPECT_EQ(zarn::test::readFile(path), before);
    EXPECT_EQ(zarn::test::readFile(backupOf(path)), before);  // refreshed before the text was made
    EXPECT_FALSE(zarn::test::fileExists(tempOf(path)));
    EXPECT_TRUE(log.contains("error", "JSON for file \"" + path + "\" could not be dumped!")) << log.text();
}

TEST(JsonSave, PathWithoutDirectoryIsSavedInTheWorkingDirectory)
{
    zarn::test::TempDir dir;
    zarn::test::ScopedCwd cwd(dir.path());
    ASSERT_EQ(JSON_save("config.json", json{{"a", 1}}), ErrorE::Ok);
    ASSERT_EQ(JSON_save("config.json", json{{"a", 2}}), ErrorE::Ok);
    json loaded;
    ASSERT_EQ(JSON_load(dir.file("config.json"), loaded), ErrorE::Ok);
    EXPECT_EQ(loaded, (json{{"a", 2}}));
    EXPECT_TRUE(zarn::test::fileExists(dir.file("config.json.backup")));
}

TEST(JsonSave, BackupThatCannotBeReplacedFailsTheSaveAndKeepsTheFile)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    ASSERT_EQ(JSON_save(path, json{{"a", 1}}), ErrorE::Ok);
    const std::string before = zarn::test::readFile(path);
    // A directory in the backup's place: the rename over it fails.
    fs::create_directories(fs::path(backupOf(path)) / "blocker");

    zarn::test::LogCapture log;
    EXPECT_EQ(JSON_save(path, json{{"a", 2}}), ErrorE::WriteError);
    EXPECT_EQ(zarn::test::readFile(path), before);
    EXPECT_FALSE(zarn::test::fileExists(tempOf(path)));
    EXPECT_FALSE(zarn::test::fileExists(tempOf(backupOf(path))));
    EXPECT_TRUE(log.contains("error", "rename \"" + tempOf(backupOf(path)) + "\" -> \"" + backupOf(path) + "\" failed"))
        << log.text();
}

TEST(JsonBackup, MissingFileGivesItemDoesNotExistAndNoBackup)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    EXPECT_EQ(JSON_backup_create(path), ErrorE::ItemDoesNotExist);
    EXPECT_FALSE(zarn::test::fileExists(backupOf(path)));
}

TEST(JsonText, IsCompactWithUtf8Characters)
{
    const json doc = json::parse(R"({"b":[1,"é"],"a":null})");
    const stl::String text = stl::string::toString(doc);
    EXPECT_STREQ(text.c_str(), R"({"a":null,"b":[1,"é"]})");
}

TEST(JsonBoundedParse, LongTextsAmongManyRecordsLandInTheirPlaces)
{
    // The shape of a signed card snapshot: thousands of small records with keys and short
    // strings, and long plain texts before, between and after them.
    json records = json::array();
    for (int i = 0; i < 3000; ++i) {
        records.push_back({{"uid", "U" + std::to_string(i)}, {"name", ""}, {"n", i}, {"on", i % 2 == 0}});
    }
    records[1500]["note"] = std::string(5000, 'm');
    const json doc = {{"head", std::string(4096, 'h')},
                      {"records", records},
                      {"signature", std::string(4500, 's')},
                      {"tail", {std::string(8000, 't'), "short"}}};
    const std::string text = doc.dump();
    json out;
    std::string error;
    ASSERT_EQ(stl::parser::JSON_parse_bounded(text, 8, out, &error), stl::parser::JsonTextE::Ok) << error;
    EXPECT_EQ(out, doc);

    // Too deep is still refused before anything is built.
    EXPECT_EQ(stl::parser::JSON_parse_bounded(text, 2, out, &error), stl::parser::JsonTextE::TooDeep);
}

// ---------------------------------------------------------------------------------------------
// Faults: a saver killed at random moments, a full disk.

void sleepMicros(long micros)
{
    timespec ts{micros / 1000000, (micros % 1000000) * 1000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

TEST(JsonSaveFault, SaverKilledAtRandomMomentsLeavesTheOldOrTheNewDocument)
{
    constexpr int kKills = 200;
    zarn::test::TempDir dir;
    const std::string path = dir.file("config.json");
    const json a = stationDocument(30, 20, "a");
    const json b = stationDocument(30, 21, "b");
    ASSERT_EQ(JSON_save(path, a), ErrorE::Ok);
    ASSERT_EQ(JSON_save(path, b), ErrorE::Ok);

    // The kills are spread over about three saves, measured on this machine.
    constexpr int kCalibrationSaves = 5;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalibrationSaves; ++i) {
        ASSERT_EQ(JSON_save(path, i % 2 == 0 ? a : b), ErrorE::Ok);
    }
    const long saveMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() /
        kCalibrationSaves;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", one save " + std::to_string(saveMicros) + " us");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> delay(0, 3 * saveMicros + 1);

    int killedMidSave = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const char go = 1;
            (void)!::write(ready[1], &go, 1);
            // Bounded, in case the parent never kills.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (unsigned i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
                JSON_save(path, i % 2 == 0 ? a : b);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char go = 0;
        const ssize_t n = ::read(ready[0], &go, 1);
        ::close(ready[0]);
        sleepMicros(delay(rng));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_EQ(n, 1) << "the saver did not start";
        ASSERT_TRUE(WIFSIGNALED(status)) << "kill " << kill;

        if (zarn::test::fileExists(tempOf(path)) || zarn::test::fileExists(tempOf(backupOf(path)))) {
            ++killedMidSave;
        }
        json loaded;
        ASSERT_EQ(JSON_load_internal(path, loaded), ErrorE::Ok) << "kill " << kill;
        ASSERT_TRUE(loaded == a || loaded == b) << "kill " << kill;
        json backup;
        ASSERT_EQ(JSON_load_internal(backupOf(path), backup), ErrorE::Ok) << "kill " << kill;
        ASSERT_TRUE(backup == a || backup == b) << "kill " << kill;
    }
    // The kills did land inside saves, not only between them.
    RecordProperty("killed_mid_save", killedMidSave);
    EXPECT_GT(killedMidSave, 0);
}

// What a child saw on a full disk; plain data so that it crosses a pipe.
struct DiskFullOutcome {
    int failedStep = 0;  // 0: ran; 1: unshare; 2: private mounts; 3: mount tmpfs; 4: preparing files
    int setupErrno = 0;
    ErrorE result = ErrorE::Ok;
    bool fileIdentical = false;
    bool backupAsExpected = false;
    bool temporaryLeft = true;
};

constexpr const char* kSetupSteps[] = {"", "unshare(CLONE_NEWNS)", "making mounts private", "mounting a tmpfs",
                                       "preparing the files"};

// Fills the filesystem that holds `path` until a write fails with ENOSPC.
bool fillDisk(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) {
        return false;
    }
    const std::string block(4096, 'f');
    for (size_t chunk : {block.size(), size_t{1}}) {
        while (::write(fd, block.data(), chunk) > 0) {
        }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// Runs one save on a 64 KiB tmpfs mounted in a private mount namespace of a child process.
DiskFullOutcome saveOnFullDisk(const std::string& mountPoint, bool fillFirst, const json& next, bool backupKeepsOld)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {4, errno};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        DiskFullOutcome out;
        auto fail = [&](int step) {
            out.failedStep = step;
            out.setupErrno = errno;
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            fail(1);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail(2);
        } else if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
            fail(3);
        } else {
            const std::string path = mountPoint + "/config.json";
            if (JSON_save(path, json{{"generation", 1}}) != ErrorE::Ok ||
                JSON_save(path, json{{"generation", 2}}) != ErrorE::Ok ||
                (fillFirst && !fillDisk(mountPoint + "/filler"))) {
                fail(4);
            } else {
                const std::string file = zarn::test::readFile(path);
                const std::string backup = zarn::test::readFile(backupOf(path));
                out.result = JSON_save(path, next);
                out.fileIdentical = zarn::test::readFile(path) == file;
                out.backupAsExpected = zarn::test::readFile(backupOf(path)) == (backupKeepsOld ? backup : file);
                out.temporaryLeft =
                    zarn::test::fileExists(tempOf(path)) || zarn::test::fileExists(tempOf(backupOf(path)));
            }
        }
        (void)!::write(pipeFds[1], &out, sizeof(out));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    DiskFullOutcome out;
    out.failedStep = 4;
    const ssize_t n = ::read(pipeFds[0], &out, sizeof(out));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n != static_cast<ssize_t>(sizeof(out))) {
        out = DiskFullOutcome{};
        out.failedStep = 4;
    }
    return out;
}

TEST(JsonSaveFault, FullDiskGivesWriteErrorAndLeavesTheFileByteIdentical)
{
    struct Case {
        const char* what;
        bool fillFirst;
        json next;
        bool backupKeepsOld;  // the backup could not even be refreshed
    };
    const Case cases[] = {
        {"the new text does not fit", false, stationDocument(30, 40, "big"), false},
        {"the disk is full before the save", true, json{{"generation", 3}}, true},
    };
    for (const auto& c : cases) {
        zarn::test::TempDir dir;
        const std::string mountPoint = dir.file("mnt");
        fs::create_directory(mountPoint);
        const DiskFullOutcome out = saveOnFullDisk(mountPoint, c.fillFirst, c.next, c.backupKeepsOld);
        if (out.failedStep >= 1 && out.failedStep <= 3) {
            GTEST_SKIP() << "no private tmpfs for the full-disk test: " << kSetupSteps[out.failedStep]
                         << " failed with errno " << out.setupErrno;
        }
        ASSERT_EQ(out.failedStep, 0) << c.what << ": " << kSetupSteps[out.failedStep] << " failed";
        EXPECT_EQ(out.result, ErrorE::WriteError) << c.what;
        EXPECT_TRUE(out.fileIdentical) << c.what;
        EXPECT_TRUE(out.backupAsExpected) << c.what;
        EXPECT_FALSE(out.temporaryLeft) << c.what;
    }
}

}  // namespace
