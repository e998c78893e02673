// An emulated TWN4 reader on a USB serial port, in its three personalities: command mode (framed
// commands: version, tag search, beeper, APDU exchange, entry into the bootloader), text mode
// (no replies; each card is typed as a line of hex digits) and the bootloader (block writes and
// the reset, after which it reports the flashed version). Fault knobs: silence, bytes before a
// reply's STX, a wrong check byte, an oversized length field. It keeps every frame it received
// and every block written. Its framing is its own code, not the driver's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::emu {

class TWN4Device {
public:
    enum class ModeE { Command, Text, Bootloader };

    struct Block {
        uint32_t address = 0;
        std::vector<uint8_t> data;
    };

    static std::vector<uint8_t> frame(const std::vector<uint8_t>& data)
    {
        const uint8_t high = static_cast<uint8_t>(data.size() >> 8);
        const uint8_t low = static_cast<uint8_t>(data.size() & 0xFF);
        std::vector<uint8_t> out{0x02, high, low};
        uint8_t check = static_cast<uint8_t>(high ^ low);
        for (const uint8_t byte : data) {
            out.push_back(byte);
            check = static_cast<uint8_t>(check ^ byte);
        }
        out.push_back(check);
        return out;
    }

    // ----- knobs --------------------------------------------------------------------------
    void setMode(ModeE mode) { m_mode = mode; }
    ModeE mode() const { return m_mode; }
    void setVersion(const std::string& version) { m_version = version; }
    // The version it reports after a flash and reset.
    void setFlashedVersion(const std::string& version) { m_flashedVersion = version; }
    void presentCard(uint8_t type, const std::vector<uint8_t>& uid) { m_card = std::make_pair(type, uid); }
    void removeCard() { m_card.reset(); }
    void setApduAnswer(const std::vector<uint8_t>& answer) { m_apduAnswer = answer; }
    void setSilent(bool silent) { m_silent = silent; }
    void setNoiseBeforeReply(const std::vector<uint8_t>& noise) { m_noise = noise; }
    void setBadCheck(bool bad) { m_badCheck = bad; }
    // Replies carry this length field (the data stay the same); 0: the true length.
    void setLengthField(uint16_t length) { m_lengthField = length; }
    // The block write at this index gets no reply.
    void failBlock(std::optional<size_t> index) { m_failBlock = index; }
    void setReplyDelayMs(long ms) { m_delayMs = ms; }
    // Text mode: types one line; `text` goes out as it is given (with its own line end).
    void type(const std::string& text) { m_output.insert(m_output.end(), text.begin(), text.end()); }

    // ----- what it saw --------------------------------------------------------------------
    const std::vector<std::vector<uint8_t>>& frames() const { return m_frames; }
    const std::vector<Block>& blocks() const { return m_blocks; }
    size_t searches() const { return m_searches; }
    size_t searchesInBootloader() const { return m_searchesInBootloader; }
    uint32_t beeperVolume() const { return m_volume; }
    bool resetSeen() const { return m_reset; }
    // Raw bytes received, frames or not (text mode sees everything here too).
    const std::vector<uint8_t>& raw() const { return m_raw; }

    // ----- runner interface ---------------------------------------------------------------
    long replyDelayMs() const { return m_delayMs; }
    std::vector<uint8_t> takeOutput() { return std::exchange(m_output, {}); }

    std::vector<uint8_t> receive(const std::vector<uint8_t>& bytes)
    {
        m_raw.insert(m_raw.end(), bytes.begin(), bytes.end());
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        std::vector<uint8_t> out;
        for (;;) {
            while (!m_buffer.empty() && m_buffer[0] != 0x02) {
                m_buffer.erase(m_buffer.begin());
            }
            if (m_buffer.size() < 3) {
                break;
            }
            const size_t length = (static_cast<size_t>(m_buffer[1]) << 8) | m_buffer[2];
            if (m_buffer.size() < length + 4) {
                break;
            }
            uint8_t check = static_cast<uint8_t>(m_buffer[1] ^ m_buffer[2]);
            for (size_t i = 0; i < length; ++i) {
                check = static_cast<uint8_t>(check ^ m_buffer[3 + i]);
            }
            std::vector<uint8_t> data(m_buffer.begin() + 3, m_buffer.begin() + 3 + static_cast<long>(length));
            const bool intact = check == m_buffer[3 + length];
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(length + 4));
            if (!intact) {
                continue;
            }
            m_frames.push_back(data);
            const std::optional<std::vector<uint8_t>> reply = answer(data);
            if (reply && !m_silent && m_mode != ModeE::Text) {
                const std::vector<uint8_t> framed = wire(*reply);
                out.insert(out.end(), framed.begin(), framed.end());
            }
        }
        return out;
    }

private:
    std::vector<uint8_t> wire(const std::vector<uint8_t>& data) const
    {
        std::vector<uint8_t> out = m_noise;
        std::vector<uint8_t> framed = frame(data);
        if (m_lengthField != 0) {
            framed[1] = static_cast<uint8_t>(m_lengthField >> 8);
            framed[2] = static_cast<uint8_t>(m_lengthField & 0xFF);
        }
        if (m_badCheck) {
            framed.back() = static_cast<uint8_t>(framed.back() ^ 0x5A);
        }
        out.insert(out.end(), framed.begin(), framed.end());
        return out;
    }

    // The reply data to a command, or none.
    std::optional<std::vector<uint8_t>> answer(const std::vector<uint8_t>& data)
    {
        if (data.size() < 2) {
            return std::nullopt;
        }
        const uint8_t group = data[0];
        const uint8_t command = data[1];
        if (m_mode == ModeE::Bootloader) {
            if (group == 0x00 && command == 0x03 && data.size() >= 6) {
                const size_t index = m_blocks.size();
                Block block;
                block.address = static_cast<uint32_t>(data[2]) | (static_cast<uint32_t>(data[3]) << 8) |
                                (static_cast<uint32_t>(data[4]) << 16) | (static_cast<uint32_t>(data[5]) << 24);
                block.data.assign(data.begin() + 6, data.end());
                m_blocks.push_back(std::move(block));
                if (m_failBlock && *m_failBlock == index) {
                    return std::nullopt;
                }
                return std::vector<uint8_t>{0x00};
            }
            if (group == 0x00 && command == 0x00) {
                m_reset = true;
                m_mode = ModeE::Command;
                m_version = m_flashedVersion;
                return std::nullopt;
            }
            if (group == 0x01 && command == 0x00) {
                ++m_searchesInBootloader;
            }
            return std::nullopt;
        }
        if (group == 0x00 && command == 0x04) {
            return std::vector<uint8_t>(m_version.begin(), m_version.end());
        }
        if (group == 0x01 && command == 0x00) {
            ++m_searches;
            if (!m_card) {
                return std::vector<uint8_t>{0x00};
            }
            std::vector<uint8_t> reply{m_card->first};
            reply.insert(reply.end(), m_card->second.begin(), m_card->second.end());
            return reply;
        }
        if (group == 0x01 && command == 0x12) {
            return m_apduAnswer;
        }
        if (group == 0x04 && command == 0x07 && data.size() >= 3) {
            m_volume = data[2];
            return std::vector<uint8_t>{0x00};
        }
        if (group == 0x00 && command == 0x01) {
            m_mode = ModeE::Bootloader;
            return std::vector<uint8_t>{0x00};
        }
        if (group == 0x00 && command == 0x00) {
            m_reset = true;
            return std::nullopt;
        }
        return std::vector<uint8_t>{0x00};
    }

    ModeE m_mode = ModeE::Command;
    std::string m_version = "TWN4/B1.00/CDC";
    std::string m_flashedVersion = "2.0.0";
    std::optional<std::pair<uint8_t, std::vector<uint8_t>>> m_card;
    std::vector<uint8_t> m_apduAnswer{0x90, 0x00};
    bool m_silent = false;
    std::vector<uint8_t> m_noise;
    bool m_badCheck = false;
    uint16_t m_lengthField = 0;
    std::optional<size_t> m_failBlock;
    long m_delayMs = 0;
    std::vector<uint8_t> m_output;
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_raw;
    std::vector<std::vector<uint8_t>> m_frames;
    std::vector<Block> m_blocks;
    size_t m_searches = 0;
    size_t m_searchesInBootloader = 0;
    uint32_t m_volume = 0;
    bool m_reset = false;
};

}  // namespace zarn::emu
