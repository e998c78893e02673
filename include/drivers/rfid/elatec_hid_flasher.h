// Finds TWN4 readers that the USB bus shows as keyboards (HID mode, in which no serial port
// drives them) by walking the USB devices in sysfs, sends such a reader the feature report that
// switches it into its configuration mode, and tracks its re-appearance in a status record that
// the local event server publishes.
//
// Lock: m_mutex guards the status record, the device path and the two seams; it is a leaf lock.
// The sysfs walk and the hidraw write happen outside it. scan() and startFlash() are driven by
// one thread (the local event server's publish worker); status() may be read from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stl/mutex.h"
#include "stl/string.h"

namespace stl::driver::rfid {

enum class ElatecHidFlashStateE : uint32_t {
    Idle = 0,
    FlashNeeded = 1,
    EnteringConfigMode = 2,
    WaitingForConfigMode = 3,
    ConfigModeDetected = 4,
    Failed = 7,
};

struct ElatecHidFlashStatus {
    ElatecHidFlashStateE state = ElatecHidFlashStateE::Idle;
    stl::String message;       // for the user interface
    uint32_t progress = 0;     // always 0; reset when a switch to configuration mode starts
    stl::String detected_pid;  // product id of the reader last seen, 4 lower-case hex digits
    stl::String hidraw_path;   // its hidraw node
    stl::String serial_port;   // its ttyACM node, once it shows up in serial mode

    // All six keys.
    nlohmann::json serialize() const;
    // "state", "message" and "progress": the form carried by the charge-point status push.
    nlohmann::json serializeSummary() const;
};

// The hidraw device node as the flasher writes it.
class IHidrawDevice {
public:
    enum class ResultE { Ok, OpenFailed, SetFeatureFailed };
    virtual ~IHidrawDevice() = default;
    // Opens the node read-write and sends the report with the SET_FEATURE request; `error`
    // receives errno of the step that failed.
    virtual ResultE sendFeatureReport(const std::string& node, const std::vector<uint8_t>& report, int& error) = 0;
};

class ElatecHidFlasher {
public:
    static constexpr uint16_t kVendorId = 0x09D8;
    static constexpr uint16_t kPidHidKeyboard = 0x0410;
    static constexpr uint16_t kPidCdcSerial = 0x0420;
    static constexpr uint16_t kPidConfigMode = 0x000A;
    static constexpr uint16_t kPidBootloaderA = 0x0310;
    static constexpr uint16_t kPidBootloaderB = 0x0320;
    static constexpr int kMaxSysfsDepth = 8;  // how deep below a device the nodes are looked for

    static ElatecHidFlasher& instance();

    ElatecHidFlasher(const ElatecHidFlasher&) = delete;
    ElatecHidFlasher& operator=(const ElatecHidFlasher&) = delete;

    ElatecHidFlashStatus status() const;

    // The first line of a file without trailing blanks, CR and LF; empty when it cannot be read.
    static stl::String readSysfsFile(const std::filesystem::path& path);
    // "/dev/<node>" of the first ttyACM node, respectively the first hidraw node inside a
    // "hidraw" directory, below a device's sysfs directory (in name order); empty when none.
    static stl::String findTtyForDevice(const std::filesystem::path& dir);
    static stl::String findHidrawForDevice(const std::filesystem::path& dir);

    // Walks the USB devices and moves the state by what it finds.
    void scan();
    // From FlashNeeded: sends the reader the switch to configuration mode.
    void startFlash();
    // Sends the feature report to the current hidraw node; false (logged) on failure.
    bool enterConfigMode();
    // One detection step: scan, then startFlash when the reader needs it.
    void step();

    // Seams: the USB devices directory ("/sys/bus/usb/devices") and the hidraw writer (null
    // restores the real one). Tests only swap them while no step runs.
    void setSysfsRoot(const std::filesystem::path& root);
    void setHidrawDevice(IHidrawDevice* device);
    // Back to a fresh record (tests, and a reader replaced by hand).
    void reset();

private:
    ElatecHidFlasher();
    ~ElatecHidFlasher() = default;

    mutable stl::Mutex m_mutex{stl::String("elatec_hid_flasher")};
    ElatecHidFlashStatus m_status;
    stl::String m_devicePath;
    std::filesystem::path m_sysfsRoot{"/sys/bus/usb/devices"};
    IHidrawDevice* m_hidraw;
};

}  // namespace stl::driver::rfid
