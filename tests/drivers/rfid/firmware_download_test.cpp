// The firmware download: curl run without a shell into a private temporary file that never
// outlives the call, and the digest that decides whether an image is trusted.
#include "drivers/rfid/firmware_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using stl::driver::rfid::FirmwareDownload;
using zarn::test::TempDir;

// A stand-in for curl: records its arguments, writes `body` to the file after "-o", exits with
// `status`.
std::string fakeCurl(const TempDir& dir, const std::string& body, int status)
{
    const std::string script = dir.file("curl");
    zarn::test::writeFile(dir.file("body"), body);
    zarn::test::writeFile(script,
                          "#!/bin/sh\n"
                          "printf '%s\\n' \"$@\" > '" +
                              dir.file("args") +
                              "'\n"
                              "out=''; prev=''\n"
                              "for a in \"$@\"; do [ \"$prev\" = '-o' ] && out=\"$a\"; prev=\"$a\"; done\n"
                              "cat '" +
                              dir.file("body") +
                              "' > \"$out\"\n"
                              "exit " +
                              std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

bool isEmpty(const std::string& dir)
{
    return std::filesystem::is_empty(dir);
}

TEST(FirmwareDownload, FetchReadsTheImageAndRemovesItsTemporaryFile)
{
    TempDir tools;
    TempDir landing;
    const std::string curl = fakeCurl(tools, std::string("\x01\x02\x03firmware", 11), 0);
    std::vector<uint8_t> image;
    int status = -1;
    ASSERT_EQ(FirmwareDownload::fetch(curl, "https://fw.example/a.bin", landing.path(), image, status),
              FirmwareDownload::ResultE::Ok);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(image.size(), 11U);
    EXPECT_EQ(image[0], 0x01);
    EXPECT_TRUE(isEmpty(landing.path()));

    // The argument vector reached curl unchanged, the target inside the landing folder.
    const std::string args = zarn::test::readFile(tools.file("args"));
    EXPECT_EQ(args.find("-sf\n--connect-timeout\n15\n--max-time\n60\n-o\n" + landing.path() + "/rfid-elatec-twn4-fw."),
              0U)
        << args;
    EXPECT_NE(args.find("\nhttps://fw.example/a.bin\n"), std::string::npos);
}

TEST(FirmwareDownload, FailuresLeaveNothingBehind)
{
    TempDir tools;
    TempDir landing;
    const std::string failing = fakeCurl(tools, "partial", 22);
    std::vector<uint8_t> image{1, 2, 3};
    int status = 0;
    EXPECT_EQ(FirmwareDownload::fetch(failing, "https://fw.example/a.bin", landing.path(), image, status),
              FirmwareDownload::ResultE::ProgramFailed);
    EXPECT_EQ(status, 22);
    EXPECT_EQ(image, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(isEmpty(landing.path()));

    EXPECT_EQ(FirmwareDownload::fetch(tools.file("no-such-curl"), "https://x/y", landing.path(), image, status),
              FirmwareDownload::ResultE::NoProgram);
    EXPECT_EQ(FirmwareDownload::fetch(failing, "https://x/y", landing.file("missing-dir"), image, status),
              FirmwareDownload::ResultE::NotReadable);
    EXPECT_TRUE(isEmpty(landing.path()));
}

TEST(FirmwareDownload, ProgramIsLookedUpOnThePath)
{
    EXPECT_FALSE(FirmwareDownload::findOnPath("sh").empty());
    EXPECT_TRUE(FirmwareDownload::findOnPath("no-such-program-here").empty());
}

TEST(FirmwareDownload, Sha256OfKnownVectors)
{
    EXPECT_EQ(FirmwareDownload::sha256Hex({'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(FirmwareDownload::sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
