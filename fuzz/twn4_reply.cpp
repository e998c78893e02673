// Reply frames of a TWN4 reader (STX, length, data, check byte) as the protocol reads them from
// its serial port: the bytes are played from the device side of a pseudo-terminal and read by
// TWN4Protocol::readResponse, with a deadline that has already passed once every byte has come,
// so that a frame cut short ends the read at once instead of after the reply time-out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/board/uart.h"
#include "drivers/rfid/twn4_protocol.h"
#include "emulators/common/pty_master.h"
#include "fuzz_input.h"

namespace {

// The pseudo-terminal's line buffer holds 4096 bytes; a longer input could not wait there whole.
constexpr size_t kMaxInput = 4000;

struct Wire {
    Wire() { open = pty.valid() && port.open(pty.slavePath(), stl::driver::board::UART::kOpenMode, {}); }
    zarn::emu::PtyMaster pty;
    stl::driver::board::UART port;
    bool open = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Wire wire;
    static stl::driver::rfid::TWN4Protocol protocol(wire.port);
    if (!wire.open) {
        __builtin_trap();
    }
    if (size == 0 || size > kMaxInput) {
        return 0;
    }
    wire.port.flush();
    if (!wire.pty.writeAll(zarn::fuzz::inputBytes(data, size))) {
        __builtin_trap();
    }
    // The pseudo-terminal hands bytes over asynchronously: wait until all of them are readable.
    for (int i = 0; i < 1000 && wire.port.available() < size; ++i) {
        wire.port.waitForInput(1);
    }
    std::vector<uint8_t> reply;
    protocol.readResponse(reply, 0);
    if (reply.size() > stl::driver::rfid::TWN4Protocol::kMaxDataLength) {
        __builtin_trap();
    }
    return 0;
}
