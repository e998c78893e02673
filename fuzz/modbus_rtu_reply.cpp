// Replies of an energy meter to the station's Modbus RTU read, as the meter's RTU master checks
// them: exception, address, function, byte count, length and CRC, then the register values.
// The first input byte picks the number of registers read (1-125), the second the function; the
// rest is the reply as it arrived. The expected address is taken from the reply itself for odd
// sizes, so that the checks after the address comparison are reached too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/energymeter/energymeter_rs485.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace em = stl::driver::energymeter;
    if (size < 2) {
        return 0;
    }
    const auto count = static_cast<unsigned short>(1 + data[0] % em::EnergymeterRS485Base::kMaxRegisters);
    const auto function =
        (data[1] & 1) != 0 ? em::ModbusFunctionE::ReadHoldingRegisters : em::ModbusFunctionE::ReadInputRegisters;
    // Exactly the bytes that arrived, on the heap, so that a read past them is caught.
    const std::vector<uint8_t> reply = zarn::fuzz::inputBytes(data + 2, size - 2);
    const size_t received = reply.size();
    const unsigned char slave = (size & 1) != 0 && received > 0 ? reply[0] : 1;
    unsigned short registers[em::EnergymeterRS485Base::kMaxRegisters];
    em::checkModbusRtuReply(reply.data(), received, slave, function, count, registers);
    return 0;
}
