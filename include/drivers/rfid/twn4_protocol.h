// The command protocol of a TWN4 reader on its serial port: framed commands (STX, 16-bit length
// most significant byte first, data, XOR check byte) and their replies, for the tag search, the
// firmware version, the beeper, APDU exchanges with a card in the field and the bootloader.
//
// Lock: every exchange (send plus reply) holds the port lock given at construction (the serial
// reader's port lock, or the protocol's own), so that one caller never reads another's reply.
// The read-cycle pause is an atomic count: while a pause is
// held the reader's worker skips its tag search, so an APDU sequence or a firmware flash is
// never interleaved with a search. The lock is a leaf lock: nothing else is taken and no callback
// is made while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "drivers/board/uart.h"
#include "stl/mutex.h"
#include "stl/string.h"

namespace stl::driver::rfid {

inline constexpr uint8_t TWN4_STX = 0x02;

// The tag-type byte of a search reply (the types the driver marks).
enum class TWN4TagTypeE : uint8_t {
    DESFire = 4,
    ISO15693 = 7,
};

class TWN4Protocol {
public:
    static constexpr uint32_t kMaxDataLength = 4096;        // longest reply data
    static constexpr uint32_t kReplyTimeoutMs = 1000;       // ordinary commands
    static constexpr uint32_t kBootloaderTimeoutMs = 5000;  // bootloader commands

    // Keeps the read cycle from searching while it lives.
    class ReadCyclePause {
    public:
        explicit ReadCyclePause(TWN4Protocol& protocol) : m_protocol(protocol) { m_protocol.m_pauses.fetch_add(1); }
        ~ReadCyclePause() { m_protocol.m_pauses.fetch_sub(1); }
        ReadCyclePause(const ReadCyclePause&) = delete;
        ReadCyclePause& operator=(const ReadCyclePause&) = delete;

    private:
        TWN4Protocol& m_protocol;
    };

    // Over a port that only this protocol uses.
    explicit TWN4Protocol(stl::driver::board::UART& port);
    // Over a port whose opening and closing `portLock` guards.
    TWN4Protocol(stl::driver::board::UART& port, stl::Mutex& portLock);

    TWN4Protocol(const TWN4Protocol&) = delete;
    TWN4Protocol& operator=(const TWN4Protocol&) = delete;

    // Frames and writes one command; false when the port is closed or the write fell short.
    bool sendCommand(const std::vector<uint8_t>& data);
    // Reads one reply frame within `timeoutMs` (for the whole frame) into `data`.
    bool readResponse(std::vector<uint8_t>& data, uint32_t timeoutMs);

    // Replaces the text only on success.
    bool getVersionString(stl::String& version);
    // Fills the type and the UID (cleared first) only on success. `noTag`, when given, tells
    // whether the reader answered that no tag is in its field (rather than not answering).
    bool searchTag(uint8_t& type, std::vector<uint8_t>& uid, bool* noTag = nullptr);
    // The read cycle's search: nothing (false, `paused` set) while a pause is held.
    bool searchTagUnlessPaused(uint8_t& type, std::vector<uint8_t>& uid, bool& paused, bool* noTag = nullptr);
    bool exchangeAPDU(const std::vector<uint8_t>& apdu, std::vector<uint8_t>& response);
    void setBeeperVolume(uint32_t volume);
    bool enterBootloader();
    bool writeBootloaderBlock(uint32_t address, const uint8_t* data, uint32_t length);
    // Sends the reset; no reply is read.
    bool systemReset();

    // Text mode: waits up to `timeoutMs` for input and reads what has come (at most `size`
    // bytes); 0 when nothing came, the port is closed or a pause is held.
    unsigned long readText(unsigned char* buffer, unsigned long size, long timeoutMs);

    bool readCyclePaused() const { return m_pauses.load() > 0; }

private:
    // The same operations with the lock held by the caller.
    bool sendCommandLocked(const std::vector<uint8_t>& data);
    bool readResponseLocked(std::vector<uint8_t>& data, uint32_t timeoutMs);
    bool searchTagLocked(uint8_t& type, std::vector<uint8_t>& uid, bool* noTag);
    // Reads up to `count` bytes into `out` before the deadline (monotonic ms); false on expiry.
    bool readBytesLocked(uint8_t* out, uint32_t count, long deadlineMs);
    // Waits for input until the deadline; false at once when it has passed or the port is closed.
    bool waitLocked(long deadlineMs);

    stl::driver::board::UART& m_port;
    stl::Mutex m_ownLock{stl::String("twn4_protocol")};
    stl::Mutex& m_lock;
    std::atomic<int> m_pauses{0};
};

}  // namespace stl::driver::rfid
