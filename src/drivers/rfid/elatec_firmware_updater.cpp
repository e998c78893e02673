#include "drivers/rfid/elatec_firmware_updater.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "drivers/rfid/firmware_download.h"
#include "log/logging.h"
#include "stl/thread.h"

namespace stl::driver::rfid {

namespace {

constexpr const char* kImagePrefix = "firmware-elatec-twn4-v";
constexpr const char* kImageSuffix = ".bin";
constexpr const char* kServerPath = "/rfid/elatec/twn4";

std::string lowerText(const stl::String& text)
{
    std::string out(text.c_str(), text.length());
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

ElatecFirmwareUpdater::ElatecFirmwareUpdater(TWN4Protocol& protocol, ElatecFirmwareSettings settings)
    : m_protocol(protocol), m_settings(std::move(settings))
{
}

bool ElatecFirmwareUpdater::isVersionText(const stl::String& version)
{
    if (version.empty()) {
        return false;
    }
    for (unsigned long i = 0; i < version.length(); ++i) {
        const char c = version[i];
        if (!(c == '.' || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

std::filesystem::path ElatecFirmwareUpdater::localImagePath(const stl::String& version) const
{
    return m_settings.localDir / (std::string(kImagePrefix) + version.c_str() + kImageSuffix);
}

stl::String ElatecFirmwareUpdater::downloadUrl(const stl::String& version) const
{
    stl::String url("https://");
    url += m_settings.host;
    url += kServerPath;
    url += "/";
    url += kImagePrefix;
    url += version;
    url += kImageSuffix;
    return url;
}

bool ElatecFirmwareUpdater::flashFirmware(const std::vector<uint8_t>& image)
{
    const size_t size = image.size();
    const size_t blocks = (size + kBlockSize - 1) / kBlockSize;
    LOG_INFO("RFID FW: flashing {} bytes in {} blocks", size, blocks);
    for (size_t i = 0; i < blocks; ++i) {
        const size_t offset = i * kBlockSize;
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(kBlockSize, size - offset));
        if (!m_protocol.writeBootloaderBlock(static_cast<uint32_t>(offset), image.data() + offset, length)) {
            LOG_ERROR("RFID FW: block write failed at offset {}", offset);
            return false;
        }
        if ((i + 1) % 10 == 0 || i + 1 == blocks) {
            LOG_INFO("RFID FW: flashed {}/{} blocks", i + 1, blocks);
        }
    }
    LOG_INFO("RFID FW: all {} blocks written", blocks);
    return true;
}

bool ElatecFirmwareUpdater::loadLocalFirmware(const stl::String& version, std::vector<uint8_t>& image)
{
    const std::filesystem::path path = localImagePath(version);
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        LOG_INFO("RFID FW: no local firmware at {}, will try CDN", path.string());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        LOG_ERROR("RFID FW: failed to read local firmware file {}", path.string());
        return false;
    }
    image = std::move(bytes);
    LOG_INFO("RFID FW: loaded {} bytes from local file {}", image.size(), path.string());
    return true;
}

bool ElatecFirmwareUpdater::downloadFirmware(const stl::String& version, std::vector<uint8_t>& image)
{
    if (m_settings.host.empty()) {
        LOG_ERROR("RFID FW: no firmware server configured");
        return false;
    }
    const stl::String url = downloadUrl(version);
    LOG_INFO("RFID FW: downloading from {}", url);
    const std::string program = m_settings.curlPath.empty() ? std::string("curl") : m_settings.curlPath.c_str();
    std::vector<uint8_t> bytes;
    int status = -1;
    switch (FirmwareDownload::fetch(program, url.c_str(), m_settings.tempDir, bytes, status)) {
    case FirmwareDownload::ResultE::Ok:
        break;
    case FirmwareDownload::ResultE::NoProgram:
        LOG_ERROR("RFID FW: download program {} not available", program);
        return false;
    case FirmwareDownload::ResultE::ProgramFailed:
        LOG_ERROR("RFID FW: curl download failed (exit {})", status);
        return false;
    case FirmwareDownload::ResultE::NotReadable:
        LOG_ERROR("RFID FW: downloaded file not readable");
        return false;
    case FirmwareDownload::ResultE::ReadFailed:
        LOG_ERROR("RFID FW: failed to read downloaded firmware");
        return false;
    }
    LOG_INFO("RFID FW: downloaded {} bytes", bytes.size());

    // Only an image the operator vouched for by its digest is ever written to a reader.
    const std::string expected = lowerText(m_settings.sha256);
    if (expected.empty()) {
        LOG_ERROR("RFID FW: no firmware digest configured, downloaded image refused");
        return false;
    }
    const std::string actual = FirmwareDownload::sha256Hex(bytes);
    if (actual != expected) {
        LOG_ERROR("RFID FW: downloaded image digest {} does not match the configured digest, refused", actual);
        return false;
    }
    image = std::move(bytes);
    return true;
}

stl::ErrorE ElatecFirmwareUpdater::checkAndUpdate(const stl::String& current, const stl::String& target)
{
    if (current == target) {
        LOG_INFO("RFID FW: reader already at target version {}", target);
        return stl::ErrorE::Ok;
    }
    if (!isVersionText(target)) {
        LOG_ERROR("RFID FW: invalid target version \"{}\"", target);
        return stl::ErrorE::InvalidArgument;
    }
    LOG_WARN("RFID FW: version mismatch — reader={}, target={}", current, target);

    std::vector<uint8_t> image;
    if (!loadLocalFirmware(target, image) && !downloadFirmware(target, image)) {
        LOG_ERROR("RFID FW: firmware download failed, aborting update");
        return stl::ErrorE::NotFound;
    }

    // The worker's tag search must not reach the bootloader.
    TWN4Protocol::ReadCyclePause pause(m_protocol);
    if (!m_protocol.enterBootloader()) {
        LOG_ERROR("RFID FW: failed to enter bootloader mode");
        return stl::ErrorE::ExternalDeviceError;
    }
    stl::thread::sleepFor(kBootloaderSettleMs);
    if (!flashFirmware(image)) {
        LOG_ERROR("RFID FW: flashing failed — reader may be in broken state");
        return stl::ErrorE::ExternalDeviceError;
    }
    m_protocol.systemReset();
    stl::thread::sleepFor(kResetSettleMs);

    stl::String version;
    if (!m_protocol.getVersionString(version)) {
        LOG_WARN("RFID FW: could not read version after update");
        return stl::ErrorE::NoData;
    }
    if (version == target) {
        LOG_INFO("RFID FW: update successful — now running {}", version);
        return stl::ErrorE::Ok;
    }
    LOG_WARN("RFID FW: version after update is {} (expected {})", version, target);
    return stl::ErrorE::ValueDoesNotMatch;
}

}  // namespace stl::driver::rfid
