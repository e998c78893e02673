#include "drivers/board/uart.h"
#include "drivers/board/uart_termios.h"

#include <cerrno>
#include <exception>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "drivers/board/gpio.h"
#include "log/logging.h"
#include "stl/thread.h"

namespace stl::driver::board {

namespace {

struct BaudEntry {
    uint32_t rate;
    speed_t speed;
};

constexpr BaudEntry kBaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

constexpr tcflag_t kCharSizeFlags[] = {CS8, CS7, CS6, CS5};  // by character-size code

// The direction line as a reserved GPIO line.
class GPIODirectionLine final : public IDirectionLine {
public:
    explicit GPIODirectionLine(stl::UniquePtr<GPIO> gpio) : m_gpio(std::move(gpio)) {}
    stl::ErrorE set(GPIODirE direction) override { return m_gpio->set(direction); }
    stl::ErrorE set(GPIOLvlE level) override { return m_gpio->set(level); }

private:
    stl::UniquePtr<GPIO> m_gpio;
};

class GPIODirectionLineProvider final : public IDirectionLineProvider {
public:
    stl::UniquePtr<IDirectionLine> reserve(uint16_t pin) override
    {
        stl::UniquePtr<GPIO> gpio = GPIO_reserve(pin);
        if (!gpio) {
            return {};
        }
        return stl::makeUnique<GPIODirectionLine>(std::move(gpio));
    }
};

// The process-wide direction line: reserved by the first RS-485 open that manages to, kept until
// the process ends (or the provider changes).
struct DirectionLineHolder {
    std::mutex lock;
    IDirectionLineProvider* provider = nullptr;  // null: the GPIO line
    stl::UniquePtr<IDirectionLine> line;
};

DirectionLineHolder& holder()
{
    // Never destroyed: a bus worker may still switch the line while the process exits, and the
    // kernel releases the line with the process.
    static DirectionLineHolder* s_holder = new DirectionLineHolder;
    return *s_holder;
}

IDirectionLineProvider& gpioProvider()
{
    static GPIODirectionLineProvider s_provider;
    return s_provider;
}

// Reserves the line when none is held; false when the provider threw.
bool reserveDirectionLine()
{
    DirectionLineHolder& h = holder();
    std::lock_guard<std::mutex> guard(h.lock);
    if (h.line) {
        return true;
    }
    IDirectionLineProvider& provider = h.provider != nullptr ? *h.provider : gpioProvider();
    try {
        h.line = provider.reserve(UART::kDirectionPin);
    } catch (...) {
        h.line.reset();
        return false;
    }
    return true;
}

void driveDirectionLine(GPIOLvlE level)
{
    DirectionLineHolder& h = holder();
    std::lock_guard<std::mutex> guard(h.lock);
    if (h.line) {
        h.line->set(level);
    }
}

}  // namespace

speed_t baudRateToSpeed(uint32_t baudRate)
{
    for (const BaudEntry& entry : kBaudTable) {
        if (entry.rate == baudRate) {
            return entry.speed;
        }
    }
    return B0;
}

bool applyUARTConfig(termios& tio, const UARTConfig& config)
{
    const speed_t speed = baudRateToSpeed(config.baudRate);
    ::cfmakeraw(&tio);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
        return false;
    }
    if (config.charSize > 3 || config.parity > 2 || config.stopBits > 1) {
        return false;
    }
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    tio.c_cflag |= kCharSizeFlags[config.charSize];
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    if (config.parity == 1) {
        tio.c_cflag |= PARENB | PARODD;
    } else if (config.parity == 2) {
        tio.c_cflag |= PARENB;
    }
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (config.stopBits == 1) {
        tio.c_cflag |= CSTOPB;
    }
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 100;
    return true;
}

UART::UART(UARTKindE kind) : m_kind(kind)
{
}

UART::~UART()
{
    if (isOpen()) {
        close();
    }
}

void UART::setDirectionLineProvider(IDirectionLineProvider* provider)
{
    DirectionLineHolder& h = holder();
    std::lock_guard<std::mutex> guard(h.lock);
    h.line.reset();
    h.provider = provider;
}

bool UART::transmitterInit()
{
    if (m_kind != UARTKindE::RS485) {
        return true;
    }
    bool ok = false;
    {
        DirectionLineHolder& h = holder();
        std::lock_guard<std::mutex> guard(h.lock);
        ok = h.line && h.line->set(GPIODirE::Output) == stl::ErrorE::Ok;
    }
    if (ok) {
        stl::thread::sleepFor(kDirectionSettleMs);
    }
    return ok;
}

void UART::setModeTransmit()
{
    if (m_kind != UARTKindE::RS485) {
        return;
    }
    driveDirectionLine(GPIOLvlE::Low);
    stl::thread::sleepFor(kDirectionSettleMs);
}

void UART::setModeReceive()
{
    if (m_kind != UARTKindE::RS485) {
        return;
    }
    driveDirectionLine(GPIOLvlE::High);
    stl::thread::sleepFor(kDirectionSettleMs);
}

bool UART::open(const std::filesystem::path& path, unsigned int mode, const UARTConfig& config)
{
    const bool opened = _open(path, mode, config);
    if (!opened && isOpen()) {
        // A half-configured port is not left open for its users.
        close();
    }
    return opened;
}

bool UART::_open(const std::filesystem::path& path, unsigned int mode, const UARTConfig& config)
{
    LOG_INFO("Opening UART {}", path.string());
    if (m_kind == UARTKindE::RS485) {
        if (!reserveDirectionLine()) {
            LOG_ERROR("Failed to reserve UART mode GPIO {}", kDirectionPin);
            return false;
        }
        if (!transmitterInit()) {
            LOG_ERROR("UART transmitter init failed");
            return false;
        }
    }
    if (!stl::stream::FStream::open(path, mode)) {
        LOG_ERROR("UART FStream open failed");
        return false;
    }
    const int descriptor = fd();
    // From here on the descriptor is blocking: reads wait as VMIN/VTIME say.
    if (::fcntl(descriptor, F_SETFL, O_RDWR) != 0) {
        LOG_DEBUG("UART fcntl failed, errno {}", errno);
        return false;
    }
    termios tio{};
    if (::tcgetattr(descriptor, &tio) != 0) {
        LOG_DEBUG("UART tcgetattr failed, errno {}", errno);
        return false;
    }
    if (!applyUARTConfig(tio, config)) {
        LOG_DEBUG("UART framing refused (parity {}, stop bits {}, char size {})", config.parity, config.stopBits,
                  config.charSize);
        return false;
    }
    if (::tcsetattr(descriptor, TCSANOW, &tio) != 0) {
        LOG_DEBUG("UART tcsetattr failed, errno {}", errno);
        return false;
    }
    int lines = 0;
    if (::ioctl(descriptor, TIOCMGET, &lines) == 0) {
        lines |= TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(descriptor, TIOCMSET, &lines) != 0) {
            LOG_DEBUG("UART TIOCMSET failed, errno {}", errno);
            return false;
        }
    } else if (errno == ENOTTY) {
        // Devices without modem lines (pseudo-terminals) have nothing to raise.
        LOG_DEBUG("UART {} has no modem lines", path.string());
    } else {
        LOG_DEBUG("UART TIOCMGET failed, errno {}", errno);
        return false;
    }
    stl::thread::sleepFor(1);
    if (fd() == -1) {
        LOG_ERROR("UART open failed: fd is invalid");
        return false;
    }
    m_framing = config;
    LOG_INFO("UART opened successfully (fd={})", fd());
    return true;
}

unsigned long UART::read(unsigned char* buffer, unsigned long size)
{
    if (!isOpen()) {
        return 0;
    }
    setModeReceive();
    return stl::stream::FStream::read(buffer, size);
}

unsigned long UART::write(const unsigned char* data, unsigned long size)
{
    if (!isOpen()) {
        return 0;
    }
    setModeTransmit();
    const unsigned long written = stl::stream::FStream::write(data, size);
    if (m_kind == UARTKindE::RS485) {
        // The line goes back to receive only once the last bit has left the wire.
        while (::tcdrain(fd()) != 0 && errno == EINTR) {
        }
        setModeReceive();
    }
    return written;
}

void UART::flush()
{
    if (isOpen()) {
        ::tcflush(fd(), TCIOFLUSH);
    }
}

unsigned long UART::available() const
{
    if (!isOpen()) {
        return 0;
    }
    int count = 0;
    if (::ioctl(fd(), FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<unsigned long>(count);
}

bool UART::waitForInput(long timeoutMs) const
{
    if (!isOpen()) {
        return false;
    }
    if (available() > 0) {
        return true;
    }
    const long waitMs = timeoutMs < 0 ? 0 : timeoutMs;
    pollfd watch{fd(), POLLIN, 0};
    const int result = ::poll(&watch, 1, static_cast<int>(waitMs));
    if (result > 0 && (watch.revents & POLLIN) != 0) {
        return true;
    }
    if (result > 0) {
        // Hung up or failed (the device went, the far end of a terminal closed): poll would
        // answer at once every time, so the wait is slept out instead of spun through.
        stl::thread::sleepFor(waitMs);
    }
    return false;
}

}  // namespace stl::driver::board
