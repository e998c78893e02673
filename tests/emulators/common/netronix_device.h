// An emulated Netronix card reader on the RS-485 bus: it answers the configuration, transponder,
// buzzer and read-card requests addressed to it, with a card in its field or without, and has
// fault knobs (silence, a bad CRC, another address, a reply cut short, a reply with a garbage
// length byte, a late reply). It keeps every request it received. Its CRC is its own code, so a
// fault in the driver's CRC cannot hide behind a shared one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zarn::emu {

class NetronixDevice {
public:
    static uint16_t crc16(const uint8_t* data, size_t length)
    {
        uint16_t crc = 0x0000;
        for (size_t i = 0; i < length; ++i) {
            for (int bit = 7; bit >= 0; --bit) {
                const bool in = ((data[i] >> bit) & 1) != 0;
                const bool top = (crc & 0x8000) != 0;
                crc = static_cast<uint16_t>(crc << 1);
                if (in != top) {
                    crc ^= 0x1021;
                }
            }
        }
        return crc;
    }

    // A frame with its length byte and CRC.
    static std::vector<uint8_t> frame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> out;
        out.reserve(data.size() + 5);
        out.push_back(address);
        out.push_back(static_cast<uint8_t>(data.size() + 5));
        out.push_back(command);
        for (const uint8_t byte : data) {
            out.push_back(byte);
        }
        const uint16_t crc = crc16(out.data(), out.size());
        out.push_back(static_cast<uint8_t>(crc >> 8));
        out.push_back(static_cast<uint8_t>(crc & 0xFF));
        return out;
    }

    // ----- knobs --------------------------------------------------------------------------
    void setAddress(uint8_t address) { m_address = address; }
    // The five UID bytes as they stand in the reply (offsets 5 to 9, least significant first).
    void presentCard(const std::vector<uint8_t>& uidBytes) { m_card = uidBytes; }
    void removeCard() { m_card.reset(); }
    // A tap: the card is in the field for the next read-card reply only.
    void tapCard(const std::vector<uint8_t>& uidBytes)
    {
        m_card = uidBytes;
        m_cardOnce = true;
    }
    // Read-card replies that carried a card.
    size_t cardReplies() const { return m_cardReplies; }
    void setStatus(uint8_t status) { m_status = status; }
    void setSilent(bool silent) { m_silent = silent; }
    void setBadCrc(bool bad) { m_badCrc = bad; }
    void setReplyAddress(std::optional<uint8_t> address) { m_replyAddress = address; }
    // Only the first `bytes` of each reply are sent (0: whole replies).
    void setCutAfter(size_t bytes) { m_cutAfter = bytes; }
    // Read-card replies carry this length byte and `bytes` bytes in all (0: proper replies).
    void setGarbageLength(uint8_t lengthByte, size_t bytes)
    {
        m_garbageLength = lengthByte;
        m_garbageBytes = bytes;
    }
    void setReplyDelayMs(long ms) { m_delayMs = ms; }

    // ----- what it saw --------------------------------------------------------------------
    const std::vector<std::vector<uint8_t>>& requests() const { return m_requests; }
    size_t readCardRequests() const { return m_readCards; }
    void clearRequests()
    {
        m_requests.clear();
        m_readCards = 0;
    }

    // ----- runner interface ---------------------------------------------------------------
    long replyDelayMs() const { return m_delayMs; }
    std::vector<uint8_t> takeOutput() { return {}; }

    std::vector<uint8_t> receive(const std::vector<uint8_t>& bytes)
    {
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        std::vector<uint8_t> out;
        while (m_buffer.size() >= 2) {
            const size_t length = m_buffer[1];
            if (length < 5) {
                m_buffer.erase(m_buffer.begin());  // resynchronise on garbage
                continue;
            }
            if (m_buffer.size() < length) {
                break;
            }
            std::vector<uint8_t> request(m_buffer.begin(), m_buffer.begin() + static_cast<long>(length));
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(length));
            const uint16_t crc = crc16(request.data(), length - 2);
            if (request[length - 2] != (crc >> 8) || request[length - 1] != (crc & 0xFF)) {
                continue;
            }
            m_requests.push_back(request);
            const std::vector<uint8_t> reply = answer(request);
            out.insert(out.end(), reply.begin(), reply.end());
        }
        return out;
    }

private:
    std::vector<uint8_t> answer(const std::vector<uint8_t>& request)
    {
        if (request[0] != m_address || m_silent) {
            return {};
        }
        const uint8_t from = m_replyAddress.value_or(m_address);
        std::vector<uint8_t> reply;
        if (request[2] == 0x12) {
            ++m_readCards;
            if (m_garbageLength != 0) {
                reply.assign(m_garbageBytes, 0xA5);
                reply[0] = from;
                if (reply.size() > 1) {
                    reply[1] = m_garbageLength;
                }
                return reply;
            }
            if (m_card) {
                std::vector<uint8_t> data(2, 0x00);
                for (const uint8_t byte : *m_card) {
                    data.push_back(byte);
                }
                data.push_back(m_status);
                reply = frame(from, 0x13, data);
                ++m_cardReplies;
                if (m_cardOnce) {
                    m_card.reset();
                    m_cardOnce = false;
                }
            } else {
                reply = frame(from, 0x13, {0x00, 0x00});
            }
        } else {
            reply = frame(from, request[2], {0x00});
        }
        if (m_badCrc) {
            reply.back() ^= 0xFF;
        }
        if (m_cutAfter != 0 && reply.size() > m_cutAfter) {
            reply.resize(m_cutAfter);
        }
        return reply;
    }

    uint8_t m_address = 1;
    std::optional<std::vector<uint8_t>> m_card;
    bool m_cardOnce = false;
    size_t m_cardReplies = 0;
    uint8_t m_status = 0xFF;
    bool m_silent = false;
    bool m_badCrc = false;
    std::optional<uint8_t> m_replyAddress;
    size_t m_cutAfter = 0;
    uint8_t m_garbageLength = 0;
    size_t m_garbageBytes = 0;
    long m_delayMs = 0;
    std::vector<uint8_t> m_buffer;
    std::vector<std::vector<uint8_t>> m_requests;
    size_t m_readCards = 0;
};

}  // namespace zarn::emu
