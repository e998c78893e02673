// Read-card replies of a Netronix reader on the RS-485 bus, through the reader's own reply
// handler (CRC, address, size, command and status checks, then the UID text and the card
// presence). The bus is never opened: the handler works on the reply it is given.
#include <cstddef>
#include <cstdint>

#include "drivers/board/rs485.h"
#include "drivers/rfid/netronix_rs485.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static stl::driver::board::RS485 bus;
    static stl::driver::rfid::NetronixD4R_RS485 reader(bus, 1);
    static const bool callbackSet = [] {
        reader.setCardReadCallback([](const stl::String& uid, void*) { (void)uid.size(); });
        return true;
    }();
    (void)callbackSet;

    std::vector<uint8_t> reply = zarn::fuzz::inputBytes(data, size);
    reader.processReadCardPacketResponse(reply);
    return 0;
}
