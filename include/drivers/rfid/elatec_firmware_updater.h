// Updates the firmware of a TWN4 reader that runs in its serial mode: takes the image of the
// target version from the local firmware folder (trusted) or downloads it from the firmware
// server (accepted only when its SHA-256 matches the configured digest), switches the reader into
// its bootloader, writes the image in 256-byte blocks, resets the reader and checks the version
// it then reports.
//
// Lock: none of its own; every exchange goes through the reader's protocol, which serialises it
// with the reader's worker. The caller holds a read-cycle pause for the whole update (update()
// does), so the worker never searches while the bootloader runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "drivers/rfid/twn4_protocol.h"
#include "stl/error.h"
#include "stl/string.h"

namespace stl::driver::rfid {

// Where images come from.
struct ElatecFirmwareSettings {
    stl::String host;      // firmware server; empty: no download
    stl::String sha256;    // hex digest a downloaded image must have; empty: no download accepted
    stl::String curlPath;  // the download program; empty: "curl" looked up on PATH
    std::filesystem::path localDir{"/data/firmware/firmware/rfid/elatec/twn4"};
    std::filesystem::path tempDir{"/tmp"};  // where the download lands until it is read
};

class ElatecFirmwareUpdater {
public:
    static constexpr uint32_t kBlockSize = 256;       // bytes per bootloader block
    static constexpr long kBootloaderSettleMs = 500;  // after entering the bootloader
    static constexpr long kResetSettleMs = 2000;      // after the reset, before the version query

    ElatecFirmwareUpdater(TWN4Protocol& protocol, ElatecFirmwareSettings settings);

    // Writes the image block by block; false at the first block that fails.
    bool flashFirmware(const std::vector<uint8_t>& image);
    // The whole update; nothing is flashed when `current` equals `target`. Ok when the reader
    // was already at the target or reports it afterwards; otherwise the step's failure:
    // InvalidArgument (a target that is no version text), NotFound (no image), InvalidChecksum
    // (a downloaded image with another digest), ExternalDeviceError (bootloader or block write),
    // ValueDoesNotMatch (another version after the update), NoData (no version after it).
    stl::ErrorE checkAndUpdate(const stl::String& current, const stl::String& target);

    bool loadLocalFirmware(const stl::String& version, std::vector<uint8_t>& image);
    // Downloads and checks the digest; false (logged) when anything fails or does not match.
    bool downloadFirmware(const stl::String& version, std::vector<uint8_t>& image);

    std::filesystem::path localImagePath(const stl::String& version) const;
    stl::String downloadUrl(const stl::String& version) const;
    // Digits and dots only, so that it can name no other file than an image.
    static bool isVersionText(const stl::String& version);

private:
    TWN4Protocol& m_protocol;
    ElatecFirmwareSettings m_settings;
};

}  // namespace stl::driver::rfid
