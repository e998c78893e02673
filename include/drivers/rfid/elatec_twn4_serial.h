// A TWN4 reader on a USB serial port. At configuration it asks the reader for its firmware
// version; a reader that answers is driven in command mode (a tag search every read cycle, a card
// reported once while it stays in the field), one
// that does not is taken to be in its text mode, in which it sends each card number as a line of
// hexadecimal text that the driver collects. DESFire cards are reported as "DF:<uid>", ISO 15693
// cards as "V:<uid>".
//
// Lock: the port lock of the serial base, taken by the protocol around every exchange (see
// twn4_protocol.h). The card-read callback is called by the worker with no lock held.
// configureHardwareCustom(), setSpeakerVolume() and deinitHardwareCustom() belong to the owner's
// thread; the protocol may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "drivers/rfid/rfid_reader_base.h"
#include "drivers/rfid/rfid_serial_base.h"
#include "drivers/rfid/twn4_protocol.h"

namespace stl::driver::rfid {

class ElatecTWN4_Serial : public ElatecTWN4Base, public RFIDSerialBase {
public:
    static constexpr long kReadPeriodMs = 300;       // one read cycle
    static constexpr long kTextPollMs = 100;         // text mode: longest wait for input per cycle
    static constexpr unsigned long kTextChunk = 64;  // text mode: bytes read per cycle
    static constexpr unsigned long kTextLineMax = 32;

    explicit ElatecTWN4_Serial(const std::filesystem::path& path);
    // Stops the worker: it must not run into a driver that is going.
    ~ElatecTWN4_Serial() override;

    // Starts the worker, chooses command or text mode once and announces Online; always Ok.
    stl::ErrorE configureHardwareCustom() override;
    // Stops the worker and closes the port when the worker runs.
    void deinitHardwareCustom() override;

    // Stores min(volume, 100); sends it at once while the reader is online.
    void setSpeakerVolume(uint32_t volume);
    uint32_t speakerVolume() const { return m_speakerVolume.load(); }

    TWN4Protocol& protocol() { return m_protocol; }
    // The firmware version the reader reported at configuration (empty in text mode).
    stl::String version() const;
    bool asciiMode() const { return m_asciiMode.load(); }

protected:
    void onStatusChanged(RFIDConnectionStateE state) override;
    stl::ErrorE update() override;

private:
    stl::ErrorE updateCommandMode();
    stl::ErrorE updateTextMode();
    void emitAsciiLineAsUid();

    TWN4Protocol m_protocol;
    std::atomic<uint32_t> m_speakerVolume{100};
    stl::String m_version;  // written once by configureHardwareCustom before any reader of it
    std::atomic<bool> m_asciiMode{false};
    stl::String m_asciiLine;  // worker only
    CardPresence m_presence;  // worker only
};

}  // namespace stl::driver::rfid
