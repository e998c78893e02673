#include "drivers/rfid/elatec_hid_flasher.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "log/logging.h"

namespace stl::driver::rfid {

namespace {

// The reader's switch to configuration mode, sent unchanged.
const std::vector<uint8_t> kConfigModeReport = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class RealHidrawDevice final : public IHidrawDevice {
public:
    ResultE sendFeatureReport(const std::string& node, const std::vector<uint8_t>& report, int& error) override
    {
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            return ResultE::OpenFailed;
        }
        std::vector<uint8_t> buffer(report);
        const int rc = ::ioctl(fd, HIDIOCSFEATURE(buffer.size()), buffer.data());
        error = rc < 0 ? errno : 0;
        ::close(fd);
        return rc < 0 ? ResultE::SetFeatureFailed : ResultE::Ok;
    }
};

RealHidrawDevice& realHidraw()
{
    static RealHidrawDevice s_device;
    return s_device;
}

// A product or vendor id: hexadecimal digits only; false for an empty or other text.
bool parseHexId(const stl::String& text, uint32_t& value)
{
    if (text.empty() || text.length() > 8) {
        return false;
    }
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (end == nullptr || *end != '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

// The smallest path below `dir` whose name starts with `prefix` and whose parent satisfies
// `parentOk`; empty when none. Symbolic links are not followed, so sysfs loops cannot trap it.
template <typename ParentOk>
std::filesystem::path findNode(const std::filesystem::path& dir, const std::string& prefix, ParentOk parentOk)
{
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    std::filesystem::path best;
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (it.depth() >= ElatecHidFlasher::kMaxSysfsDepth) {
            it.disable_recursion_pending();
        }
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && parentOk(path.parent_path()) &&
            (best.empty() || path < best)) {
            best = path;
        }
    }
    return best;
}

stl::String deviceNode(const std::filesystem::path& found)
{
    if (found.empty()) {
        return stl::String();
    }
    return stl::String(("/dev/" + found.filename().string()).c_str());
}

}  // namespace

nlohmann::json ElatecHidFlashStatus::serialize() const
{
    return {{"state", static_cast<uint32_t>(state)},
            {"message", message.c_str()},
            {"progress", progress},
            {"detected_pid", detected_pid.c_str()},
            {"hidraw_path", hidraw_path.c_str()},
            {"serial_port", serial_port.c_str()}};
}

nlohmann::json ElatecHidFlashStatus::serializeSummary() const
{
    return {{"state", static_cast<uint32_t>(state)}, {"message", message.c_str()}, {"progress", progress}};
}

ElatecHidFlasher& ElatecHidFlasher::instance()
{
    static ElatecHidFlasher s_instance;
    return s_instance;
}

ElatecHidFlasher::ElatecHidFlasher() : m_hidraw(&realHidraw())
{
}

ElatecHidFlashStatus ElatecHidFlasher::status() const
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    return m_status;
}

void ElatecHidFlasher::setSysfsRoot(const std::filesystem::path& root)
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    m_sysfsRoot = root;
}

void ElatecHidFlasher::setHidrawDevice(IHidrawDevice* device)
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    m_hidraw = device != nullptr ? device : &realHidraw();
}

void ElatecHidFlasher::reset()
{
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    m_status = ElatecHidFlashStatus();
    m_devicePath.clear();
}

stl::String ElatecHidFlasher::readSysfsFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    if (!file.is_open()) {
        return stl::String();
    }
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    return stl::String(line.c_str());
}

stl::String ElatecHidFlasher::findTtyForDevice(const std::filesystem::path& dir)
{
    return deviceNode(findNode(dir, "ttyACM", [](const std::filesystem::path&) { return true; }));
}

stl::String ElatecHidFlasher::findHidrawForDevice(const std::filesystem::path& dir)
{
    return deviceNode(
        findNode(dir, "hidraw", [](const std::filesystem::path& parent) { return parent.filename() == "hidraw"; }));
}

void ElatecHidFlasher::scan()
{
    std::filesystem::path root;
    {
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        root = m_sysfsRoot;
    }
    std::error_code error;
    std::filesystem::directory_iterator it(root, error);
    if (error) {
        return;
    }
    std::vector<std::filesystem::path> devices;
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.') {
            devices.push_back(it->path());
        }
    }
    std::sort(devices.begin(), devices.end());

    bool found = false;
    for (const std::filesystem::path& dir : devices) {
        uint32_t vendor = 0;
        uint32_t product = 0;
        if (!parseHexId(readSysfsFile(dir / "idVendor"), vendor) || vendor != kVendorId ||
            !parseHexId(readSysfsFile(dir / "idProduct"), product)) {
            continue;
        }
        found = true;
        const stl::String dirText(dir.string().c_str());
        switch (product) {
        case kPidHidKeyboard: {
            const stl::String hidraw = findHidrawForDevice(dir);
            stl::LockGuard<stl::Mutex> guard(m_mutex);
            if (m_status.state == ElatecHidFlashStateE::Idle || m_status.state == ElatecHidFlashStateE::Failed) {
                m_status.state = ElatecHidFlashStateE::FlashNeeded;
                m_status.detected_pid = "0410";
                m_status.message = "TWN4 HID keyboard detected — CDC firmware flash needed";
                m_devicePath = dirText;
                m_status.hidraw_path = hidraw;
                LOG_WARN("[ElatecFlasher] TWN4 HID keyboard detected at {}, hidraw={}", dirText, hidraw);
            }
            break;
        }
        case kPidCdcSerial: {
            const stl::String tty = findTtyForDevice(dir);
            stl::LockGuard<stl::Mutex> guard(m_mutex);
            m_status.state = ElatecHidFlashStateE::Idle;
            m_status.detected_pid = "0420";
            m_status.message = "TWN4 CDC reader detected";
            m_status.serial_port = tty;
            break;
        }
        case kPidConfigMode:
        case kPidBootloaderA:
        case kPidBootloaderB: {
            const stl::String hidraw = findHidrawForDevice(dir);
            stl::LockGuard<stl::Mutex> guard(m_mutex);
            if (m_status.state != ElatecHidFlashStateE::FlashNeeded &&
                m_status.state != ElatecHidFlashStateE::WaitingForConfigMode) {
                break;
            }
            m_status.state = ElatecHidFlashStateE::ConfigModeDetected;
            m_status.hidraw_path = hidraw;
            m_devicePath = dirText;
            if (product == kPidConfigMode) {
                m_status.detected_pid = "000a";
                m_status.message = "TWN4 config mode detected — starting flash";
                LOG_INFO("[ElatecFlasher] TWN4 config mode at {}", dirText);
            } else {
                LOG_INFO("[ElatecFlasher] TWN4 bootloader detected at {}", dirText);
            }
            break;
        }
        default:
            break;
        }
    }

    if (!found) {
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        if (m_status.state == ElatecHidFlashStateE::FlashNeeded) {
            m_status.state = ElatecHidFlashStateE::Idle;
            m_status.message.clear();
        }
    }
}

void ElatecHidFlasher::startFlash()
{
    {
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        if (m_status.state != ElatecHidFlashStateE::FlashNeeded) {
            LOG_WARN("[ElatecFlasher] Cannot start flash — state is {}", static_cast<uint32_t>(m_status.state));
            return;
        }
        if (m_status.hidraw_path.empty()) {
            m_status.state = ElatecHidFlashStateE::Failed;
            m_status.message = "No hidraw device found for TWN4";
            return;
        }
        m_status.state = ElatecHidFlashStateE::EnteringConfigMode;
        m_status.message = "Entering config mode...";
        m_status.progress = 0;
    }
    const bool sent = enterConfigMode();
    stl::LockGuard<stl::Mutex> guard(m_mutex);
    if (sent) {
        m_status.state = ElatecHidFlashStateE::WaitingForConfigMode;
        m_status.message = "Waiting for config mode re-enumeration (PID 000A)...";
    } else {
        m_status.state = ElatecHidFlashStateE::Failed;
        m_status.message = "Failed to enter config mode";
    }
}

bool ElatecHidFlasher::enterConfigMode()
{
    stl::String node;
    IHidrawDevice* device = nullptr;
    {
        stl::LockGuard<stl::Mutex> guard(m_mutex);
        node = m_status.hidraw_path;
        device = m_hidraw;
    }
    int error = 0;
    switch (device->sendFeatureReport(node.c_str(), kConfigModeReport, error)) {
    case IHidrawDevice::ResultE::OpenFailed:
        LOG_ERROR("[ElatecFlasher] Failed to open {}: errno={}", node, error);
        return false;
    case IHidrawDevice::ResultE::SetFeatureFailed:
        LOG_ERROR("[ElatecFlasher] Config mode SET_REPORT failed: errno={}", error);
        return false;
    case IHidrawDevice::ResultE::Ok:
        break;
    }
    LOG_INFO("[ElatecFlasher] Config mode command sent to {}", node);
    return true;
}

void ElatecHidFlasher::step()
{
    scan();
    if (status().state == ElatecHidFlashStateE::FlashNeeded) {
        startFlash();
    }
}

}  // namespace stl::driver::rfid
