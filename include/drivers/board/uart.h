// The controller's serial port: a file stream over a serial device opened in raw mode through
// termios. An RS-485 port also drives the half-duplex transceiver's direction line (GPIO line 4,
// one line shared by every RS-485 port of the process: low transmits, high receives): it switches
// to transmit before each write, waits until the bytes have left the wire and switches back to
// receive, so the transceiver never masks a reply. A plain port (USB serial card readers) never
// reserves or touches the line.
//
// Lock: a port has no lock; callers sharing a port serialise their use of it (the RS-485 bus does
// so with its "rs485_com" lock). The process-wide direction line and its provider are guarded by
// one leaf lock inside this module, held only while the line is reserved or driven.
#pragma once

#include <cstdint>
#include <filesystem>

#include "drivers/board/gpio_chip.h"
#include "stl/error.h"
#include "stl/fstream.h"
#include "stl/memory.h"

namespace stl::driver::board {

// Framing of a port.
struct UARTConfig {
    uint32_t baudRate = 9600;  // bits per second; a rate outside the baud table gives speed code 0
    uint32_t parity = 0;       // 0 none, 1 odd, 2 even
    uint32_t stopBits = 0;     // 0 one stop bit, 1 two
    uint32_t charSize = 0;     // 0 eight data bits, 1 seven, 2 six, 3 five
};

// Whether the port drives the RS-485 direction line.
enum class UARTKindE : uint32_t {
    Plain = 0,
    RS485 = 1,
};

// The transceiver's direction line as the RS-485 ports drive it.
class IDirectionLine {
public:
    virtual ~IDirectionLine() = default;
    virtual stl::ErrorE set(GPIODirE direction) = 0;
    virtual stl::ErrorE set(GPIOLvlE level) = 0;
};

// Where the direction line comes from: by default GPIO line 4 of the first GPIO chip.
class IDirectionLineProvider {
public:
    virtual ~IDirectionLineProvider() = default;
    // The reserved line, or empty (the reason logged); may throw.
    virtual stl::UniquePtr<IDirectionLine> reserve(uint16_t pin) = 0;
};

class UART : public stl::stream::FStream {
public:
    static constexpr uint16_t kDirectionPin = 4;
    // Open mode of every port: read-write, no controlling terminal, non-blocking open.
    static constexpr unsigned int kOpenMode =
        stl::stream::NonBlock | stl::stream::Read | stl::stream::Write | stl::stream::NoCtty | stl::stream::NoDelay;
    static constexpr long kDirectionSettleMs = 1;  // wait after every direction change

    // A closed port.
    explicit UART(UARTKindE kind = UARTKindE::Plain);
    // Closes the port when open.
    ~UART() override;

    // Opens and configures the device; false (reason logged) when any step fails, and the port is
    // then closed. An RS-485 port reserves the direction line on the first open of the process
    // and makes it an output at every open.
    bool open(const std::filesystem::path& path, unsigned int mode, const UARTConfig& config);

    // One read after switching an RS-485 port to receive; 0 on an error, a time-out or a closed port.
    unsigned long read(unsigned char* buffer, unsigned long size) override;
    // One write; an RS-485 port switches to transmit first and drains the output and switches
    // back to receive afterwards. 0 on an error or a closed port.
    unsigned long write(const unsigned char* data, unsigned long size) override;
    using stl::stream::FStream::write;
    // Discards unread input and unsent output; the direction line is left alone.
    void flush() override;
    // Received bytes waiting in the driver; 0 when closed or when the query fails.
    unsigned long available() const;
    // Waits up to `timeoutMs` for received bytes without reading them; true once some wait.
    // False at once on a closed port; a port that has hung up sleeps the wait out and gives false.
    // Lets a driver wait for a reply without polling available().
    bool waitForInput(long timeoutMs) const;

    // Direction-line steps of an RS-485 port (a plain port does nothing): make the line an output
    // (false without a line), drive it to transmit or to receive; each waits 1 ms afterwards.
    bool transmitterInit();
    void setModeTransmit();
    void setModeReceive();

    UARTKindE kind() const { return m_kind; }
    // The framing of the last successful open.
    const UARTConfig& framing() const { return m_framing; }

    // Installs the source of the direction line and drops the line held so far, so that the next
    // RS-485 open reserves it from the new provider; null restores the GPIO line.
    static void setDirectionLineProvider(IDirectionLineProvider* provider);

private:
    // The plain file open stays out of reach: a port is only opened with its line settings.
    using stl::stream::FStream::open;

    bool _open(const std::filesystem::path& path, unsigned int mode, const UARTConfig& config);

    UARTKindE m_kind;
    UARTConfig m_framing;
};

}  // namespace stl::driver::board
