// The TWN4 firmware update against the reader emulator's bootloader: blocks and progress, the
// failure of a block, local and downloaded images, and the digest that a download must match.
#include "drivers/rfid/elatec_firmware_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drivers/rfid/firmware_download.h"
#include "emulators/common/device_runner.h"
#include "emulators/common/twn4_device.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace {

using stl::driver::board::UART;
using stl::driver::board::UARTConfig;
using stl::driver::rfid::ElatecFirmwareSettings;
using stl::driver::rfid::ElatecFirmwareUpdater;
using stl::driver::rfid::FirmwareDownload;
using stl::driver::rfid::TWN4Protocol;
using zarn::emu::TWN4Device;
using zarn::test::LogCapture;
using zarn::test::TempDir;

std::vector<uint8_t> imageOf(size_t size)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return image;
}

class FirmwareUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.valid());
        m_runner.start();
        ASSERT_TRUE(m_port.open(m_pty.slavePath(), UART::kOpenMode, UARTConfig{}));
        m_settings.localDir = m_local.path();
        m_settings.tempDir = m_landing.path();
    }

    template <typename Fn>
    auto device(Fn&& fn)
    {
        return m_runner.with(std::forward<Fn>(fn));
    }

    // A curl stand-in that "downloads" `image` and records its arguments.
    void serveDownload(const std::vector<uint8_t>& image)
    {
        zarn::test::writeFile(m_tools.file("image"), std::string(image.begin(), image.end()));
        const std::string script = m_tools.file("curl");
        zarn::test::writeFile(script,
                              "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > '" +
                                  m_tools.file("args") +
                                  "'\n"
                                  "out=''; prev=''\n"
                                  "for a in \"$@\"; do [ \"$prev\" = '-o' ] && out=\"$a\"; prev=\"$a\"; done\n"
                                  "cat '" +
                                  m_tools.file("image") + "' > \"$out\"\n");
        ::chmod(script.c_str(), 0755);
        m_settings.curlPath = script.c_str();
        m_settings.host = "fw.example";
    }

    bool bootloaderEntered()
    {
        return device([](TWN4Device& d) {
            for (const auto& frame : d.frames()) {
                if (frame == std::vector<uint8_t>{0x00, 0x01}) {
                    return true;
                }
            }
            return false;
        });
    }

    zarn::emu::PtyMaster m_pty;
    zarn::emu::DeviceRunner<TWN4Device> m_runner{m_pty};
    UART m_port;
    TWN4Protocol m_protocol{m_port};
    TempDir m_local;
    TempDir m_landing;
    TempDir m_tools;
    ElatecFirmwareSettings m_settings;
};

TEST_F(FirmwareUpdate, ImageIsWrittenInBlocksOf256BytesWithProgressLines)
{
    struct Case {
        size_t size;
        std::vector<uint32_t> addresses;
        std::vector<std::string> progress;
    };
    const Case cases[] = {
        {1000, {0, 256, 512, 768}, {"RFID FW: flashed 4/4 blocks"}},
        {2560, {}, {"RFID FW: flashed 10/10 blocks"}},
        {2561, {}, {"RFID FW: flashed 10/11 blocks", "RFID FW: flashed 11/11 blocks"}},
    };
    ElatecFirmwareUpdater updater(m_protocol, m_settings);
    for (const Case& c : cases) {
        device([](TWN4Device& d) {
            d.setMode(TWN4Device::ModeE::Bootloader);
            d.failBlock(std::nullopt);
        });
        const size_t before = device([](TWN4Device& d) { return d.blocks().size(); });
        LogCapture log;
        const std::vector<uint8_t> image = imageOf(c.size);
        ASSERT_TRUE(updater.flashFirmware(image)) << c.size;
        const std::vector<TWN4Device::Block> blocks = device([](TWN4Device& d) { return d.blocks(); });
        std::vector<uint8_t> written;
        for (size_t i = before; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].address, (i - before) * 256) << c.size;
            written.insert(written.end(), blocks[i].data.begin(), blocks[i].data.end());
        }
        EXPECT_EQ(written, image) << c.size;
        if (!c.addresses.empty()) {
            ASSERT_EQ(blocks.size() - before, c.addresses.size());
            EXPECT_EQ(blocks.back().data.size(), 232U);
        }
        EXPECT_EQ(log.count("info", "RFID FW: flashed "), c.progress.size()) << c.size;
        for (const std::string& line : c.progress) {
            EXPECT_TRUE(log.contains("info", line)) << line;
        }
    }
}

TEST_F(FirmwareUpdate, FailedBlockStopsTheFlashWithoutAReset)
{
    device([](TWN4Device& d) {
        d.setMode(TWN4Device::ModeE::Bootloader);
        d.failBlock(3);
    });
    LogCapture log;
    ElatecFirmwareUpdater updater(m_protocol, m_settings);
    EXPECT_FALSE(updater.flashFirmware(imageOf(1500)));
    EXPECT_TRUE(log.contains("error", "RFID FW: block write failed at offset 768"));
    EXPECT_EQ(device([](TWN4Device& d) { return d.blocks().size(); }), 4U);
    EXPECT_FALSE(device([](TWN4Device& d) { return d.resetSeen(); }));
}

TEST_F(FirmwareUpdate, LocalImageIsFlashedAndTheNewVersionChecked)
{
    const std::vector<uint8_t> image = imageOf(600);
    zarn::test::writeFile(m_local.file("firmware-elatec-twn4-v2.0.0.bin"), std::string(image.begin(), image.end()));
    device([](TWN4Device& d) { d.setFlashedVersion("2.0.0"); });
    LogCapture log;
    ElatecFirmwareUpdater updater(m_protocol, m_settings);
    EXPECT_EQ(updater.checkAndUpdate("1.9.0", "2.0.0"), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("info", "RFID FW: loaded 600 bytes from local file"));
    EXPECT_TRUE(log.contains("info", "RFID FW: update successful — now running 2.0.0"));
    EXPECT_EQ(device([](TWN4Device& d) { return d.blocks().size(); }), 3U);
    EXPECT_TRUE(device([](TWN4Device& d) { return d.resetSeen(); }));
}

TEST_F(FirmwareUpdate, ReaderAtTheTargetVersionIsLeftAlone)
{
    LogCapture log;
    ElatecFirmwareUpdater updater(m_protocol, m_settings);
    EXPECT_EQ(updater.checkAndUpdate("2.0.0", "2.0.0"), stl::ErrorE::Ok);
    EXPECT_TRUE(log.contains("info", "RFID FW: reader already at target version 2.0.0"));
    EXPECT_TRUE(device([](TWN4Device& d) { return d.frames().empty(); }));
}

TEST_F(FirmwareUpdate, DownloadedImageWithAnotherDigestIsRefusedBeforeTheBootloader)
{
    serveDownload(imageOf(1000));
    m_settings.sha256 = FirmwareDownload::sha256Hex(imageOf(999)).c_str();
    LogCapture log;
    ElatecFirmwareUpdater updater(m_protocol, m_settings);
    EXPECT_EQ(updater.checkAndUpdate("1.0.0", "2.0.0"), stl::ErrorE::NotFound);
    EXPECT_TRUE(log.contains("info", "RFID FW: no local firmware at"));
    EXPECT_TRUE(log.contains("info",
                             "RFID FW: downloading from https://fw.example/rfid/elatec/twn4/"
                             "firmware-elatec-twn4-v2.0.0.bin"));
    EXPECT_TRUE(log.contains("error", "does not match the configured digest, refused"));
    EXPECT_TRUE(log.contains("error", "RFID FW: firmware download failed, aborting update"));
    EXPECT_FALSE(bootloaderEntered());
    EXPECT_TRUE(std::filesystem::is_empty(m_landing.path()));

    // Without any configured digest no download is trusted either.
    m_settings.sha256 = "";
    ElatecFirmwareUpdater unconfigured(m_protocol, m_settings);
    EXPECT_EQ(unconfigured.checkAndUpdate("1.0.0", "2.0.0"), stl::ErrorE::NotFound);
    EXPECT_FALSE(bootloaderEntered());
}

TEST_F(FirmwareUpdate, DownloadedImageWithTheConfiguredDigestIsFlashed)
{
    const std::vector<uint8_t> image = imageOf(1000);
    serveDownload(image);
    // The digest may be configured in upper case.
    std::string digest = FirmwareDownload::sha256Hex(image);
    for (char& c : digest) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    m_settings.sha256 = digest.c_str();
    device([](TWN4Device& d) { d.setFlashedVersion("2.0.0"); });
    ElatecFirmwareUpdater updater(m_protocol, m_settings);
    EXPECT_EQ(updater.checkAndUpdate("1.0.0", "2.0.0"), stl::ErrorE::Ok);
    EXPECT_EQ(device([](TWN4Device& d) { return d.blocks().size(); }), 4U);
    EXPECT_TRUE(std::filesystem::is_empty(m_landing.path()));
}

TEST_F(FirmwareUpdate, SettingsAndVersionsNeverBecomeShellOrPathText)
{
    serveDownload(imageOf(10));
    m_settings.host = "fw.example;touch injected";
    ElatecFirmwareUpdater updater(m_protocol, m_settings);
    std::vector<uint8_t> image;
    EXPECT_FALSE(updater.downloadFirmware("2.0.0", image));  // no digest configured
    // The host went to curl inside one argument; nothing ran it as a command.
    const std::string args = zarn::test::readFile(m_tools.file("args"));
    EXPECT_NE(args.find("\nhttps://fw.example;touch injected/rfid/elatec/twn4/firmware-elatec-twn4-v2.0.0.bin\n"),
              std::string::npos)
        << args;
    EXPECT_FALSE(zarn::test::fileExists(m_tools.file("injected")));
    EXPECT_FALSE(std::filesystem::exists("injected"));

    // A target that is not a version cannot name another file.
    LogCapture log;
    EXPECT_EQ(updater.checkAndUpdate("1.0.0", "../../etc/passwd"), stl::ErrorE::InvalidArgument);
    EXPECT_TRUE(device([](TWN4Device& d) { return d.frames().empty(); }));
}

}  // namespace
