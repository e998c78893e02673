#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>

#include "stl/stream.h"

namespace {

// An output stream that records every write call, so tests see both the bytes and how they
// were split into calls.
class RecordingStream : public stl::stream::OStreamBase {
public:
    using OStreamBase::write;
    unsigned long write(const unsigned char* data, unsigned long size) override
    {
        text.append(reinterpret_cast<const char*>(data), size);
        ++calls;
        return size;
    }
    void flush() override {}
    bool seek(unsigned long, SeekModeE) override { return false; }
    unsigned long position() const override { return 0; }
    unsigned long size() const override { return 0; }
    bool isOpen() const override { return true; }
    void close() override {}

    std::string text;
    int calls = 0;
};

struct InsertionCase {
    const char* what;
    std::function<void(stl::stream::OStreamBase&)> insert;
    std::string expected;
};

TEST(OStream, InsertionsWriteTheirText)
{
    const InsertionCase cases[] = {
        {"a null text writes <null>", [](auto& s) { s << static_cast<const char*>(nullptr); }, "<null>"},
        {"a text writes its characters", [](auto& s) { s << "abc"; }, "abc"},
        {"a std::string writes its text", [](auto& s) { s << std::string("xy"); }, "xy"},
        {"a String writes its text", [](auto& s) { s << stl::String("str"); }, "str"},
        {"a path writes its text", [](auto& s) { s << std::filesystem::path("/a/b"); }, "/a/b"},
        {"a char writes one byte", [](auto& s) { s << 'q'; }, "q"},
        {"true writes true", [](auto& s) { s << true; }, "true"},
        {"false writes false", [](auto& s) { s << false; }, "false"},
        {"an unsigned char writes its number", [](auto& s) { s << static_cast<unsigned char>(65); }, "65"},
        {"a negative int writes a sign", [](auto& s) { s << -42; }, "-42"},
        {"a short writes decimal", [](auto& s) { s << static_cast<short>(-7); }, "-7"},
        {"the largest unsigned long long", [](auto& s) { s << 18446744073709551615ULL; }, "18446744073709551615"},
        {"a float writes six decimals", [](auto& s) { s << 1.5f; }, "1.500000"},
        {"hex does not change the number text", [](auto& s) { s << stl::hex << 255; }, "255"},
        {"oct does not change the number text", [](auto& s) { s << stl::oct << 8u; }, "8"},
        {"precision does not change the float text", [](auto& s) { s << stl::Precision{2} << 0.25f; }, "0.250000"},
        {"endl writes a carriage return and a line feed", [](auto& s) { s << stl::endl; }, "\r\n"},
        {"a colour writes its escape sequence", [](auto& s) { s << stl::ClrE::Red; }, "\x1b[31m"},
        {"insertions chain", [](auto& s) { s << "n=" << 3 << ',' << 2L; }, "n=3,2"},
    };
    for (const auto& c : cases) {
        RecordingStream s;
        c.insert(s);
        EXPECT_EQ(s.text, c.expected) << c.what;
    }
}

TEST(OStream, EndlResetsBaseAndPrecision)
{
    RecordingStream s;
    s << stl::hex << stl::Precision{3};
    EXPECT_EQ(s.base(), stl::stream::OStreamBase::Hexadecimal);
    EXPECT_EQ(s.precision(), 3u);
    s << stl::endl;
    EXPECT_EQ(s.base(), stl::stream::OStreamBase::Decimal);
    EXPECT_EQ(s.precision(), 10u);
}

TEST(OStream, FillWritesOneBytePerCall)
{
    RecordingStream s;
    s.fill('-', 4);
    EXPECT_EQ(s.text, "----");
    EXPECT_EQ(s.calls, 4);
}

TEST(OStream, DumpOfAShortLinePadsTheHexColumn)
{
    RecordingStream s;
    const unsigned char abc[] = {'a', 'b', 'c'};
    s.dump(abc, sizeof(abc), 8, false);
    EXPECT_EQ(s.text, "Data dump [3]:\r\n61 62 63" + std::string(15, ' ') + " | abc\r\n");
}

TEST(OStream, DumpOfNothingWritesOnlyTheHeader)
{
    RecordingStream s;
    s.dump(nullptr, 0, 8, false);
    EXPECT_EQ(s.text, "Data dump [0]:\r\n");
}

TEST(OStream, DumpSplitsLinesAndShowsUnprintableBytesAsDots)
{
    RecordingStream s;
    const unsigned char data[] = {0x00, 0x41, 0x7E, 0x7F, 0xAB};
    s.dump(data, sizeof(data), 2, true);
    EXPECT_EQ(s.text,
              "Data dump [5]:\r\n"
              "00 41 | .A\r\n"
              "7E 7F | ~.\r\n"
              "AB    | .\r\n");

    RecordingStream lower;
    lower.dump(data + 4, 1, 1, false);
    EXPECT_EQ(lower.text, "Data dump [1]:\r\nab | .\r\n");
}

TEST(OStreamDeathTest, WriteOfANullTextAsserts)
{
    RecordingStream s;
    EXPECT_EXIT(
        {
            ::dup2(2, 1);  // the assertion line goes to standard output
            s.write(static_cast<const char*>(nullptr), 1);
        },
        testing::ExitedWithCode(255), "\\[assert\\] ostream:");
}

}  // namespace
