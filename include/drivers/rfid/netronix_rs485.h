// The Netronix D4R and NANO-US card readers on the RS-485 bus. Both speak one request/reply
// protocol (address, length of the whole frame, command, data, CRC-16/XMODEM most significant
// byte first); the bus worker configures a reader once (configuration, transponder type, buzzer)
// and then polls it with a read-card request every 200 ms. A 13-byte reply carries a card UID
// for the card-read callback (once while the card stays in the field); a 7-byte reply means that
// no card is in the field.
//
// Lock: none of its own. configureHardware() and poll() run on the bus worker under the bus's
// communication lock ("rs485_com"), and the callbacks are called there; the connection state is
// the base's atomic. configureHardwareCustom() and the destructor run on the owner's thread and
// must not be called while holding a lock that a callback takes.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/board/rs485.h"
#include "drivers/rfid/rfid_reader_base.h"

namespace stl::driver::rfid {

// Frames of the protocol, shared by both models.
namespace netronix {

inline constexpr uint8_t kReadCardCommand = 0x12;
inline constexpr uint8_t kReadCardReplyCommand = 0x13;
inline constexpr uint8_t kStatusSuccess = 0xFF;
inline constexpr size_t kCardReplySize = 13;
inline constexpr size_t kNoCardReplySize = 7;
inline constexpr size_t kMinFrameSize = 5;  // address, length, command, CRC
inline constexpr size_t kReplyBufferSize = 128;

// CRC-16 with polynomial 0x1021, initial value 0, no reflection, no final XOR.
uint16_t calcCRC(const uint8_t* data, size_t length);
// A whole frame: address, length (of the whole frame), command, data, CRC.
std::vector<uint8_t> buildFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data);
// The UID text of a 13-byte reply's bytes 5..9 (least significant first): the five bytes as ten
// upper-case hex digits from byte 9 down, then the first two digits and the zeros after them
// dropped; all ten digits when every digit from the third on is '0'.
stl::String uidText(const uint8_t* uidBytes);

}  // namespace netronix

template <typename ModelBase>
class NetronixRS485Reader : public ModelBase, public stl::driver::board::RS485SlaveBase {
public:
    static constexpr long kPollPeriodMs = 200;     // read-card request period
    static constexpr long kReplyTimeoutMs = 3000;  // wait for a reply's head, then for its body
    static constexpr long kReadStepMs = 10;        // a removal checks the detach this often
    static constexpr long kDetachWaitMs = 10000;   // destructor's wait for the bus to let go

    NetronixRS485Reader(ModelE model, stl::driver::board::RS485& bus, uint8_t address);
    // Detaches from the bus and waits until the worker has let the reader go.
    ~NetronixRS485Reader() override;

    // Attaches the reader to its bus; the bus worker does the rest. Ok.
    stl::ErrorE configureHardwareCustom() override;
    // Takes the reader off its bus and waits until the worker has let it go, so that the bus
    // never steps a reader that is being destroyed.
    void deinitHardwareCustom() override;

    stl::ErrorE configureHardware() override;
    void deinitHardware() override {}
    stl::ErrorE poll() override;

    bool push(const std::vector<uint8_t>& frame);
    bool pull(std::vector<uint8_t>& reply);
    void processReadCardPacketResponse(const std::vector<uint8_t>& reply);

    std::vector<uint8_t> createReadCardPacket() const;
    std::vector<uint8_t> createConfigPacket() const;
    std::vector<uint8_t> createSetTransponderTypePacket() const;
    std::vector<uint8_t> createBuzzerVolumeConfigPacket() const;

    static uint16_t calcCRC(const uint8_t* data, size_t length) { return netronix::calcCRC(data, length); }

    uint8_t address() const { return m_address; }

private:
    // Marks the reader online or offline, calling the status callback on a change.
    void setState(RFIDConnectionStateE state);
    // Drops whatever input is waiting (a late or garbled reply).
    void drainInput();
    // Detaches and waits for the worker (a warning when it takes long).
    void leaveBus();

    uint8_t m_address;
    uint32_t m_buzzerVolume = 100;
    CardPresence m_presence;  // bus worker only
};

class NetronixD4R_RS485 final : public NetronixRS485Reader<NetronixD4RBase> {
public:
    NetronixD4R_RS485(stl::driver::board::RS485& bus, uint8_t address) : NetronixRS485Reader(ModelE::D4R, bus, address)
    {
    }
};

class NetronixNANOUS_RS485 final : public NetronixRS485Reader<NetronixNANOUSBase> {
public:
    NetronixNANOUS_RS485(stl::driver::board::RS485& bus, uint8_t address)
        : NetronixRS485Reader(ModelE::NANO_US, bus, address)
    {
    }
};

}  // namespace stl::driver::rfid
