#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "log/logging.h"
#include "support/child_run.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using zarn::test::runInChild;

// Removes the colour sequences (ESC '[' digits and ';' ... 'm').
std::string withoutColours(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) {
                ++j;
            }
            if (j < text.size() && text[j] == 'm') {
                i = j;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string padded(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The fixed part of a line before its date: "[file<pad 30>:line<pad 5>][levl][".
std::string linePrefix(const std::string& file, int line, const std::string& level)
{
    return "[" + padded(file, 30) + ":" + padded(std::to_string(line), 5) + "][" + level + "][";
}

// True when the text starts with "YYYY-MM-DD hh:mm:ss] ".
bool startsWithDate(const std::string& text)
{
    const std::string shape = "dddd-dd-dd dd:dd:dd] ";
    if (text.size() < shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Splits a line into its prefix up to the date, and checks date and message.
void expectLine(const std::string& line, const std::string& prefix, const std::string& message)
{
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    const std::string rest = line.substr(prefix.size());
    ASSERT_TRUE(startsWithDate(rest)) << line;
    EXPECT_EQ(rest.substr(21), message);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) {
        out.push_back(text.substr(start));
    }
    return out;
}

// First in the file: it needs a process in which no logger was made yet.
TEST(Logger, SetLevelBeforeTheLoggerExistsIsIgnored)
{
    logging::setLevel(spdlog::level::err);
    EXPECT_EQ(logging::getLogger()->level(), spdlog::level::debug);
}

TEST(Logger, FirstUseCreatesAppAtDebugAndKeepsTheSameObject)
{
    auto& first = logging::getLogger();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "app");
    EXPECT_EQ(first->level(), spdlog::level::debug);
    EXPECT_EQ(&logging::getLogger(), &first);
    EXPECT_EQ(logging::getLogger().get(), first.get());
    EXPECT_EQ(spdlog::default_logger().get(), first.get());
    EXPECT_EQ(logging::log, 1);
}

TEST(Logger, InitReplacesTheLoggerAndMakesItTheDefault)
{
    auto previous = logging::getLogger();
    logging::init("other", spdlog::level::warn);
    EXPECT_NE(logging::getLogger().get(), previous.get());
    EXPECT_EQ(logging::getLogger()->name(), "other");
    EXPECT_EQ(logging::getLogger()->level(), spdlog::level::warn);
    EXPECT_EQ(spdlog::default_logger().get(), logging::getLogger().get());
}

TEST(Logger, LibraryLevelsMapOntoSpdlogLevels)
{
    struct Case {
        uint32_t level;
        spdlog::level::level_enum expected;
    };
    const Case cases[] = {
        {0, spdlog::level::off},      {1, spdlog::level::debug},    {2, spdlog::level::info},
        {3, spdlog::level::info},     {4, spdlog::level::warn},     {5, spdlog::level::err},
        {6, spdlog::level::err},      {7, spdlog::level::critical}, {8, spdlog::level::trace},
        {9, spdlog::level::critical}, {10, spdlog::level::info},    {12, spdlog::level::info},
    };
    logging::getLogger();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const auto level = static_cast<logging::LvlE>(c.level);
        EXPECT_EQ(logging::toSpdlogLevel(level), c.expected);
        logging::setLevel(level);
        EXPECT_EQ(logging::getLogger()->level(), c.expected);
    }
}

TEST(Logger, LevelNamesParseOnlyInTheirTwoSpellings)
{
    struct Case {
        const char* text;
        logging::LvlE expected;
    };
    const Case cases[] = {
        {"warning", logging::LvlE::Warning},     {"Warning", logging::LvlE::Warning}, {"WARNING", logging::LvlE::Info},
        {"warn", logging::LvlE::Info},           {"", logging::LvlE::Info},           {"none", logging::LvlE::None},
        {"None", logging::LvlE::None},           {"extra", logging::LvlE::Extra},     {"Force", logging::LvlE::Force},
        {"exception", logging::LvlE::Exception}, {"Fail", logging::LvlE::Fail},       {"debug ", logging::LvlE::Info},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logging::strToLvl(c.text), c.expected) << "'" << c.text << "'";
    }
}

TEST(Logger, LevelSettingsNameALevelInAnyCase)
{
    struct Case {
        const char* text;
        bool named;
        logging::LvlE expected;
    };
    const Case cases[] = {
        {"warn", true, logging::LvlE::Warning}, {"WARNING", true, logging::LvlE::Warning},
        {"Error", true, logging::LvlE::Error},  {"err", true, logging::LvlE::Error},
        {"debug", true, logging::LvlE::Debug},  {"off", true, logging::LvlE::None},
        {"trace", true, logging::LvlE::Extra},  {"critical", true, logging::LvlE::Exception},
        {"info", true, logging::LvlE::Info},    {"verbose", false, logging::LvlE::Force},
        {"", false, logging::LvlE::Force},      {"debug ", false, logging::LvlE::Force},
    };
    for (const Case& c : cases) {
        logging::LvlE level = logging::LvlE::Force;
        EXPECT_EQ(logging::levelByName(c.text, level), c.named) << "'" << c.text << "'";
        EXPECT_EQ(level, c.expected) << "'" << c.text << "'";
    }
    // Every level's own name reads back as that level.
    for (uint32_t value = 0; value <= 9; ++value) {
        const auto level = static_cast<logging::LvlE>(value);
        logging::LvlE read = logging::LvlE::Force;
        ASSERT_NE(logging::levelName(level), nullptr) << value;
        EXPECT_TRUE(logging::levelByName(logging::levelName(level), read)) << value;
        EXPECT_EQ(read, level) << value;
    }
    EXPECT_EQ(logging::levelName(static_cast<logging::LvlE>(12)), nullptr);
}

TEST(LogLine, MatchesTheFixedPatternWithColours)
{
    const int logLine = __LINE__ + 1;
    const auto child = runInChild([] { LOG_INFO("[Test] hello {} {}", stl::String("world"), 42); });
    ASSERT_TRUE(child.exited);
    ASSERT_EQ(child.exitCode, 0);
    // The colour sequences are written although the output is a file.
    EXPECT_NE(child.output.find("\x1b["), std::string::npos);
    const auto out = lines(withoutColours(child.output));
    ASSERT_EQ(out.size(), 1u) << child.output;
    expectLine(out[0], linePrefix("logging_test.cpp", logLine, "info"), "[Test] hello world 42");
}

TEST(LogLine, LevelNamesAreCutToFourCharacters)
{
    const auto child = runInChild([] {
        logging::getLogger();  // a level set before the logger exists is dropped
        logging::setLevel(logging::LvlE::Extra);
        LOG_TRACE("t");
        LOG_DEBUG("d");
        LOG_INFO("i");
        LOG_WARN("w");
        LOG_ERROR("e");
        LOG_CRITICAL("c");
    });
    ASSERT_TRUE(child.exited);
    const auto out = lines(withoutColours(child.output));
    const char* expected[][2] = {{"trac", "t"}, {"debu", "d"}, {"info", "i"},
                                 {"warn", "w"}, {"erro", "e"}, {"crit", "c"}};
    ASSERT_EQ(out.size(), std::size(expected)) << child.output;
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(expected[i][0]);
        const std::string level = out[i].substr(out[i].find("]["), 8);
        EXPECT_EQ(level, std::string("][") + expected[i][0] + "][");
        EXPECT_EQ(out[i].substr(out[i].size() - 3), std::string("] ") + expected[i][1]);
    }
}

TEST(LogLine, ThresholdSuppressesLowerLevels)
{
    const auto child = runInChild([] {
        logging::getLogger();
        logging::setLevel(logging::LvlE::Warning);
        LOG_INFO("hidden");
        LOG_WARN("shown");
        logging::setLevel(logging::LvlE::None);
        LOG_CRITICAL("hidden too");
    });
    ASSERT_TRUE(child.exited);
    const auto out = lines(withoutColours(child.output));
    ASSERT_EQ(out.size(), 1u) << child.output;
    EXPECT_NE(out[0].find("] shown"), std::string::npos);
}

TEST(LogLine, ArgumentsOfASuppressedLineAreNotEvaluated)
{
    const auto child = runInChild([] {
        logging::getLogger();
        logging::setLevel(logging::LvlE::Info);
        int evaluated = 0;
        const auto costly = [&evaluated] {
            ++evaluated;
            return std::string("body");
        };
        LOG_DEBUG("request {}", costly());
        LOG_TRACE("request {}", costly());
        LOG_INFO("evaluated {} times before", evaluated);
        LOG_INFO("request {}", costly());
        LOG_INFO("evaluated {} times", evaluated);
    });
    ASSERT_TRUE(child.exited);
    const auto out = lines(withoutColours(child.output));
    ASSERT_EQ(out.size(), 3u) << child.output;
    EXPECT_NE(out[0].find("] evaluated 0 times before"), std::string::npos) << out[0];
    EXPECT_NE(out[2].find("] evaluated 1 times"), std::string::npos) << out[2];
}

TEST(LogLine, LongFileNamePushesTheLineInsteadOfBeingCut)
{
    const std::string name = "a_source_file_name_longer_than_thirty.cpp";
    const auto child = runInChild([&name] {
        logging::getLogger()->log(spdlog::source_loc{("/some/dir/" + name).c_str(), 123456, "f"}, spdlog::level::warn,
                                  "m");
    });
    ASSERT_TRUE(child.exited);
    const auto out = lines(withoutColours(child.output));
    ASSERT_EQ(out.size(), 1u);
    expectLine(out[0], "[" + name + ":123456][warn][", "m");
}

TEST(LogLine, FileSinkGetsTheSameLinesAndStartsEmpty)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("log.txt");
    zarn::test::writeFile(path, "old content\n");
    const int logLine = __LINE__ + 3;
    const auto child = runInChild([&path] {
        logging::initWithFile("app", path, spdlog::level::debug);
        LOG_ERROR("to both {}", 1);
    });
    ASSERT_TRUE(child.exited);
    const auto console = lines(withoutColours(child.output));
    const auto file = lines(zarn::test::readFile(path));
    ASSERT_EQ(console.size(), 1u);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0], console[0]);
    expectLine(file[0], linePrefix("logging_test.cpp", logLine, "erro"), "to both 1");
}

TEST(LogStreamWrapper, EmitsOneLineWithoutTrailingLineEnds)
{
    struct Case {
        const char* name;
        spdlog::level::level_enum level;
        const char* written;
        bool flushTwice;
        const char* expected;  // the captured text, "level|message" lines
    };
    const Case cases[] = {
        {"trailing CR and LFs removed", spdlog::level::err, "abc\r\n\n", false, "error|abc\n"},
        {"inner line feed kept", spdlog::level::info, "a\nb\n", false, "info|a\nb\n"},
        {"only line ends", spdlog::level::err, "\n\n", false, ""},
        {"nothing written", spdlog::level::err, "", false, ""},
        {"flush twice then destroy", spdlog::level::warn, "once", true, "warning|once\n"},
        {"level off", spdlog::level::off, "abc", false, ""},
        {"level outside the scale", static_cast<spdlog::level::level_enum>(42), "abc", false, ""},
    };
    logging::setLevel(spdlog::level::trace);
    logging::getLogger()->set_level(spdlog::level::trace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zarn::test::LogCapture capture;
        {
            logging::LogStreamWrapper line(c.level);
            line << c.written;
            if (c.flushTwice) {
                line.flush();
                line.flush();
            }
        }
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(LogStreamWrapper, StreamInsertionOfValues)
{
    zarn::test::LogCapture capture;
    {
        logging::LogStreamWrapper line(spdlog::level::info);
        line << "v=" << 5 << ' ' << 1.5;
        line.stream() << "!";
    }
    EXPECT_EQ(capture.text(), "info|v=5 1.5!\n");
}

TEST(LogHelperDump, BytesAsHexLinesInOneDebugMessage)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        unsigned long perLine;
        bool noOffsets;
        std::string expected;
    };
    const Case cases[] = {
        {"with offsets", {0x01, 0xAB, 0xFF}, 2, false, "debug|0000: 01 ab\n0002: ff\n"},
        {"without offsets", {0x01, 0xAB, 0xFF}, 2, true, "debug|01 ab\nff\n"},
        {"one full line", {0x00, 0x10}, 15, true, "debug|00 10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zarn::test::LogCapture capture;
        logging::LogHelper::dump(c.data.data(), c.data.size(), c.perLine, c.noOffsets);
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(LogHelperDump, OffsetsGrowPastFourDigits)
{
    const std::vector<unsigned char> data(0x10001, 0x5A);
    zarn::test::LogCapture capture;
    logging::LogHelper::dump(data.data(), data.size(), 0x8000, false);
    const auto out = capture.lines();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].substr(0, 17), "debug|0000: 5a 5a");
    EXPECT_EQ(out[1].substr(0, 11), "8000: 5a 5a");
    EXPECT_EQ(out[2], "10000: 5a");
}

TEST(LogHelperDump, FortyBytesMakeTwoLinesOfFiftyNineCharacters)
{
    std::vector<unsigned char> data(40);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    zarn::test::LogCapture capture;
    logging::LogHelper::dump(data.data(), data.size(), 20, true);
    const auto out = capture.lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), std::string("debug|").size() + 59);
    EXPECT_EQ(out[1].size(), 59u);
    EXPECT_EQ(out[0].substr(6, 8), "00 07 0e");
}

TEST(LogHelperDump, NullOrEmptyBufferLogsNothing)
{
    zarn::test::LogCapture capture;
    const unsigned char byte = 1;
    logging::LogHelper::dump(nullptr, 4, 2, true);
    logging::LogHelper::dump(&byte, 0, 2, true);
    EXPECT_EQ(capture.text(), "");
}

TEST(LoggerSinks, AttachedSinkKeepsItsPatternAndOutlivesALoggerReplacement)
{
    zarn::test::LogCapture capture;
    LOG_INFO("before {}", 1);
    logging::init("replaced", spdlog::level::debug);
    LOG_WARN("after {}", 2);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"info|before 1", "warning|after 2"}));
}

}  // namespace
