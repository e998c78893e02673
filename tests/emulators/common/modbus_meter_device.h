// Emulated energy meters on one Modbus RTU bus: one or more slave addresses, each holding the
// register map of one meter model filled with test values. It answers read-holding (3) and
// read-input (4) requests from the addressed slave's map and keeps every request it received.
// Fault knobs: silence, a bad CRC, replies claiming another address, exception replies, replies
// cut short, stale bytes left on the line after a reply, a late reply, and pacing of each reply
// at a baud rate (10 bits per byte). Its CRC is its own code, so a fault in the driver's CRC
// cannot hide behind a shared one.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::emu {

class ModbusMeterDevice {
public:
    static uint16_t crc16(const uint8_t* data, size_t length)
    {
        uint16_t crc = 0xFFFF;
        for (size_t i = 0; i < length; ++i) {
            crc = static_cast<uint16_t>(crc ^ data[i]);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1U) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
            }
        }
        return crc;
    }
    static void appendCrc(std::vector<uint8_t>& frame)
    {
        const uint16_t crc = crc16(frame.data(), frame.size());
        frame.push_back(static_cast<uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
    }

    // ----- register maps ------------------------------------------------------------------
    void setRegister(uint8_t slave, uint16_t reg, uint16_t value) { m_slaves[slave][reg] = value; }
    void setInt32(uint8_t slave, uint16_t reg, int32_t value)
    {
        const auto bits = static_cast<uint32_t>(value);
        setRegister(slave, reg, static_cast<uint16_t>(bits >> 16));
        setRegister(slave, static_cast<uint16_t>(reg + 1), static_cast<uint16_t>(bits & 0xFFFF));
    }
    void setFloat(uint8_t slave, uint16_t reg, float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        setInt32(slave, reg, static_cast<int32_t>(bits));
    }
    void removeSlave(uint8_t slave) { m_slaves.erase(slave); }

    // A slave holding one model's map ("em340", "sdm320c", "sdm630", "ex9ems") filled with the
    // test values below; false for another model name.
    bool addModel(uint8_t slave, const std::string& model)
    {
        const float volts[3] = {230.1F, 231.2F, 229.8F};
        const float amps[3] = {10.5F, 11.25F, 9.75F};
        const float pf[3] = {0.95F, -0.9F, 0.85F};
        m_slaves[slave];
        if (model == "em340") {
            const uint16_t v[3] = {0x0000, 0x0002, 0x0004};
            const uint16_t a[3] = {0x000C, 0x000E, 0x0010};
            const uint16_t p[3] = {0x003A, 0x003B, 0x003C};
            for (int i = 0; i < 3; ++i) {
                setInt32(slave, v[i], static_cast<int32_t>(volts[i] * 10.0F + 0.5F));
                setInt32(slave, a[i], static_cast<int32_t>(amps[i] * 1000.0F + 0.5F));
                setRegister(slave, p[i], static_cast<uint16_t>(static_cast<int16_t>(pf[i] * 1000.0F)));
            }
            setRegister(slave, 0x0033, 500);
            setInt32(slave, 0x0028, 7200);
            setInt32(slave, 0x0040, 12);
        } else if (model == "sdm320c") {
            setFloat(slave, 0x0000, volts[0]);
            setFloat(slave, 0x0006, amps[0]);
            setFloat(slave, 0x001E, pf[0]);
            setFloat(slave, 0x0046, 50.0F);
            setFloat(slave, 0x000C, 2300.0F);
            setFloat(slave, 0x0048, 1.5F);
        } else if (model == "sdm630") {
            const uint16_t v[3] = {0x0000, 0x0002, 0x0004};
            const uint16_t a[3] = {0x0006, 0x0008, 0x000A};
            const uint16_t p[3] = {0x001E, 0x0020, 0x0022};
            for (int i = 0; i < 3; ++i) {
                setFloat(slave, v[i], volts[i]);
                setFloat(slave, a[i], amps[i]);
                setFloat(slave, p[i], pf[i]);
            }
            setFloat(slave, 0x0046, 50.0F);
            setFloat(slave, 0x0034, 7200.0F);
            setFloat(slave, 0x0048, 1.5F);
        } else if (model == "ex9ems") {
            for (int i = 0; i < 3; ++i) {
                setFloat(slave, static_cast<uint16_t>(0x5002 + 2 * i), volts[i]);
                setFloat(slave, static_cast<uint16_t>(0x500C + 2 * i), amps[i]);
                setFloat(slave, static_cast<uint16_t>(0x502C + 2 * i), pf[i]);
            }
            setFloat(slave, 0x5008, 50.0F);
            setFloat(slave, 0x5012, 7.2F);
            setFloat(slave, 0x600C, 1.5F);
        } else {
            m_slaves.erase(slave);
            return false;
        }
        return true;
    }

    // ----- fault knobs --------------------------------------------------------------------
    void setSilent(bool on) { m_silent = on; }
    void setBadCrc(bool on) { m_badCrc = on; }
    void setReplyAddress(std::optional<uint8_t> address) { m_replyAddress = address; }
    void setException(std::optional<uint8_t> code) { m_exception = code; }
    void setCutAfter(size_t n) { m_cutAfter = n; }
    // Bytes sent after each reply, so that they wait on the line before the next exchange.
    void setStaleBytes(size_t n) { m_stale = n; }
    void setReplyDelayMs(long ms) { m_delayMs = ms; }
    // Each reply is held back for its own time on the wire at this rate (0: off).
    void setBaud(long baud) { m_baud = baud; }

    const std::vector<std::vector<uint8_t>>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // ----- the runner's interface ---------------------------------------------------------
    std::vector<uint8_t> receive(const std::vector<uint8_t>& bytes)
    {
        m_input.insert(m_input.end(), bytes.begin(), bytes.end());
        std::vector<uint8_t> out;
        m_lastReplySize = 0;
        while (m_input.size() >= 8) {
            std::vector<uint8_t> request(m_input.begin(), m_input.begin() + 8);
            if (crc16(request.data(), 6) != static_cast<uint16_t>(request[6] | (request[7] << 8))) {
                m_input.erase(m_input.begin());  // resynchronise on the next byte
                continue;
            }
            m_input.erase(m_input.begin(), m_input.begin() + 8);
            m_requests.push_back(request);
            std::vector<uint8_t> reply = answer(request);
            out.insert(out.end(), reply.begin(), reply.end());
        }
        m_lastReplySize = out.size();
        return out;
    }
    std::vector<uint8_t> takeOutput() { return {}; }
    long replyDelayMs() const
    {
        long pace = m_baud > 0 ? static_cast<long>((m_lastReplySize * 10 * 1000 + m_baud - 1) / m_baud) : 0;
        return m_delayMs + pace;
    }

private:
    std::vector<uint8_t> answer(const std::vector<uint8_t>& request)
    {
        const uint8_t slave = request[0];
        const uint8_t function = request[1];
        const auto map = m_slaves.find(slave);
        if (m_silent || map == m_slaves.end()) {
            return {};
        }
        const uint8_t from = m_replyAddress.value_or(slave);
        std::vector<uint8_t> reply{from};
        const uint16_t start = static_cast<uint16_t>((request[2] << 8) | request[3]);
        const uint16_t count = static_cast<uint16_t>((request[4] << 8) | request[5]);
        if (m_exception.has_value() || (function != 3 && function != 4) || count == 0 || count > 125) {
            reply.push_back(static_cast<uint8_t>(function | 0x80));
            reply.push_back(m_exception.value_or(function != 3 && function != 4 ? 1 : 3));
        } else {
            reply.push_back(function);
            reply.push_back(static_cast<uint8_t>(2 * count));
            for (uint16_t i = 0; i < count; ++i) {
                const auto it = map->second.find(static_cast<uint16_t>(start + i));
                const uint16_t value = it == map->second.end() ? 0 : it->second;
                reply.push_back(static_cast<uint8_t>(value >> 8));
                reply.push_back(static_cast<uint8_t>(value & 0xFF));
            }
        }
        appendCrc(reply);
        if (m_badCrc) {
            reply.back() ^= 0x5A;
        }
        if (m_cutAfter > 0 && reply.size() > m_cutAfter) {
            reply.resize(m_cutAfter);
        }
        reply.insert(reply.end(), m_stale, 0xEE);
        return reply;
    }

    std::map<uint8_t, std::map<uint16_t, uint16_t>> m_slaves;
    std::vector<uint8_t> m_input;
    std::vector<std::vector<uint8_t>> m_requests;
    bool m_silent = false;
    bool m_badCrc = false;
    std::optional<uint8_t> m_replyAddress;
    std::optional<uint8_t> m_exception;
    size_t m_cutAfter = 0;
    size_t m_stale = 0;
    long m_delayMs = 0;
    long m_baud = 0;
    size_t m_lastReplySize = 0;
};

}  // namespace zarn::emu
