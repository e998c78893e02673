// An emulator of Dorvane charge-controller boards on the device end of a pseudo-terminal: one or
// more boards sharing the bus, each answering the control exchange (V2, V3, V4), the
// configuration exchange and the vendor-string exchange from a state that a test (or the
// command channel of the standalone program) sets, with fault knobs for the replies (silence, a
// reply cut short, a bad CRC, a wrong id, length or EVSE id, a late reply, one protocol only).
// Every request received is logged with its arrival time so that a test can assert on the wire.
//
// Header-only, free of firmware code: its frame and CRC code are its own, so that it checks the
// firmware's rather than repeating it. Used in-process by the tests and by the standalone
// program tests/emulators/dorvane_board_emulator.cpp.
//
// Lock: m_mutex guards the boards, the request log and the scheduled replies; the I/O thread
// takes it around each step and never while it waits on the terminal.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace dorvane_emu {

using Bytes = std::vector<uint8_t>;

inline int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CRC-32/MPEG-2 of a frame as a 32-bit CRC unit computes it: fed with the frame's little-endian
// 32-bit words, most significant bit first.
inline uint32_t crcWords(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFU;
    for (size_t i = 0; i + 4 <= length; i += 4) {
        crc ^= static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8) |
               (static_cast<uint32_t>(data[i + 2]) << 16) | (static_cast<uint32_t>(data[i + 3]) << 24);
        for (int bit = 0; bit < 32; ++bit) {
            crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04C11DB7U : crc << 1;
        }
    }
    return crc;
}

inline uint16_t le16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
    }
}

// A frame of `length` bytes with id, length and EVSE id filled in; the CRC comes with seal().
inline Bytes newFrame(uint16_t id, size_t length, uint32_t evseId)
{
    Bytes f(length, 0);
    f[0] = static_cast<uint8_t>(id >> 8);
    f[1] = static_cast<uint8_t>(id & 0xFF);
    put16(f, 2, static_cast<uint16_t>(length));
    put32(f, 4, evseId);
    return f;
}
inline void seal(Bytes& f)
{
    put32(f, f.size() - 4, crcWords(f.data(), f.size() - 4));
}

inline std::string toHex(const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(b.size() * 2);
    for (uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 0x0F];
    }
    return out;
}

inline Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Which control requests a board answers.
enum class ProtocolE { Any, V2Only, V3Only, V4Only };

// Faults of the next replies.
enum class FaultE { None, Silence, Short, BadCrc, WrongId, WrongLength, WrongEvse };

// One board: what it reports and how it misbehaves. Voltages and currents in V and A.
struct Board {
    uint32_t evseId = 1;
    std::map<uint16_t, std::string> vendor{{0, "7.23.3"},  {1, "2.1"},      {4, "30mA"},   {5, "TN-S"},  {7, "basic"},
                                           {8, "none"},    {9, "solenoid"}, {10, "type2"}, {13, "16"},   {14, "3x32"},
                                           {15, "normal"}, {16, "3-phase"}, {17, "none"},  {18, "none"}, {19, "off"}};
    std::map<uint16_t, uint8_t> vendorStatus;  // items answered with another status than 1
    ProtocolE protocol = ProtocolE::Any;

    uint8_t vehicle = 0;
    uint8_t charging = 0;
    uint8_t warnings = 0;
    uint8_t warnings2 = 0;
    uint8_t errors = 0;
    uint8_t errors2 = 0;
    uint8_t socket = 4;
    int8_t temperature = 25;
    int8_t extTemperature = 20;
    uint8_t pp = 1;
    uint8_t cpPwm = 255;
    double voltage[3] = {230.0, 230.0, 230.0};
    double current[3] = {0.0, 0.0, 0.0};
    double powerFactor[3] = {1.0, 1.0, 1.0};
    double frequency[3] = {50.0, 50.0, 50.0};
    double sessionWh = 0.0;
    uint32_t totalWh = 0;

    // What the controller last told the board.
    int lastCommand = -1;
    int lastCurrent = -1;
    int lastDefaults = -1;
    int lastConfig8 = -1;
    int lastConfig9 = -1;

    FaultE fault = FaultE::None;
    int faultCount = 0;         // replies the fault still applies to; -1 until cleared
    int64_t silentUntilMs = 0;  // no reply before this time
    int64_t lateMs = 0;         // delay of the next `lateCount` replies
    int lateCount = 0;
    int64_t replyDelayMs = 0;  // delay of every reply
};

// One request as it arrived.
struct Request {
    int64_t timeMs = 0;  // monotonic
    Bytes bytes;
    bool crcOk = true;
    uint16_t id() const { return bytes.size() >= 2 ? static_cast<uint16_t>((bytes[0] << 8) | bytes[1]) : 0; }
    uint32_t evseId() const { return bytes.size() >= 8 ? le32(bytes, 4) : 0; }
};

class DorvaneBoardEmulator {
public:
    DorvaneBoardEmulator() = default;
    ~DorvaneBoardEmulator() { stop(); }
    DorvaneBoardEmulator(const DorvaneBoardEmulator&) = delete;
    DorvaneBoardEmulator& operator=(const DorvaneBoardEmulator&) = delete;

    // Opens a pseudo-terminal (raw), starts the I/O thread; false when no terminal opens.
    bool start()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0) {
            return false;
        }
        char name[128];
        if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof(name)) != 0) {
            return false;
        }
        m_slavePath = name;
        // Holding the device end open keeps the terminal up while the firmware opens and
        // closes it; raw mode keeps it from echoing before the firmware sets it up.
        m_slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slaveHold >= 0) {
            termios tio{};
            if (::tcgetattr(m_slaveHold, &tio) == 0) {
                ::cfmakeraw(&tio);
                ::tcsetattr(m_slaveHold, TCSANOW, &tio);
            }
        }
        m_running = true;
        m_thread = std::thread([this] { loop(); });
        return true;
    }

    void stop()
    {
        if (m_running.exchange(false) && m_thread.joinable()) {
            m_thread.join();
        }
        if (m_slaveHold >= 0) {
            ::close(m_slaveHold);
            m_slaveHold = -1;
        }
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    const std::string& slavePath() const { return m_slavePath; }

    // Adds a board with default state (or replaces the one with that id).
    void addBoard(uint32_t evseId)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Board board;
        board.evseId = evseId;
        m_boards[evseId] = board;
    }

    // Changes a board under the emulator's lock.
    void withBoard(uint32_t evseId, const std::function<void(Board&)>& change)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_boards.find(evseId);
        if (it != m_boards.end()) {
            change(it->second);
        }
    }
    Board board(uint32_t evseId)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_boards.count(evseId) != 0 ? m_boards[evseId] : Board{};
    }

    // Called (from the I/O thread, lock not held) for every request received.
    void onRequest(std::function<void(const Request&)> callback)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_onRequest = std::move(callback);
    }
    // Called for every reply sent.
    void onReply(std::function<void(int64_t, const Bytes&)> callback)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_onReply = std::move(callback);
    }

    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_requests;
    }
    void clearRequests()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_requests.clear();
    }
    // Waits until `done` holds for the request log or the time is up; the result of `done`.
    bool waitFor(const std::function<bool(const std::vector<Request>&)>& done, long timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_requests); });
    }

    // One line of the command channel; "OK" or "ERR <reason>". Commands:
    //   set <evse> vehicle|charging|warnings|warnings2|errors|errors2|socket|temp|exttemp|pp|cppwm <n>
    //   set <evse> voltage|current|pf|freq <l1> <l2> <l3>
    //   set <evse> totalwh|sessionwh <n>
    //   vendor <evse> <item> <text>          vendor-status <evse> <item> <status>
    //   protocol <evse> any|v2|v3|v4         delay <evse> <ms>
    //   fault <evse> none|silence|short|badcrc|wrongid|wronglen|wrongevse [count|forever]
    //   silence <evse> <ms>                  late <evse> <ms> [count]
    //   add <evse>                           clear-log
    std::string command(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb.empty()) {
            return "ERR empty";
        }
        if (verb == "clear-log") {
            clearRequests();
            return "OK";
        }
        uint32_t evse = 0;
        if (!(in >> evse)) {
            return "ERR missing evse id";
        }
        if (verb == "add") {
            addBoard(evse);
            return "OK";
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_boards.find(evse);
        if (it == m_boards.end()) {
            return "ERR no board " + std::to_string(evse);
        }
        Board& b = it->second;
        if (verb == "set") {
            return setField(b, in);
        }
        if (verb == "vendor") {
            uint16_t item = 0;
            std::string text;
            if (!(in >> item)) {
                return "ERR missing item";
            }
            std::getline(in >> std::ws, text);
            b.vendor[item] = text;
            return "OK";
        }
        if (verb == "vendor-status") {
            unsigned item = 0;
            unsigned status = 0;
            if (!(in >> item >> status)) {
                return "ERR missing item or status";
            }
            b.vendorStatus[static_cast<uint16_t>(item)] = static_cast<uint8_t>(status);
            return "OK";
        }
        if (verb == "protocol") {
            std::string p;
            in >> p;
            if (p == "any") {
                b.protocol = ProtocolE::Any;
            } else if (p == "v2") {
                b.protocol = ProtocolE::V2Only;
            } else if (p == "v3") {
                b.protocol = ProtocolE::V3Only;
            } else if (p == "v4") {
                b.protocol = ProtocolE::V4Only;
            } else {
                return "ERR unknown protocol";
            }
            return "OK";
        }
        if (verb == "delay") {
            in >> b.replyDelayMs;
            return "OK";
        }
        if (verb == "silence") {
            int64_t ms = 0;
            in >> ms;
            b.silentUntilMs = monotonicMs() + ms;
            return "OK";
        }
        if (verb == "late") {
            int count = 1;
            in >> b.lateMs;
            if (!(in >> count)) {
                count = 1;
            }
            b.lateCount = count;
            return "OK";
        }
        if (verb == "fault") {
            std::string kind;
            std::string count;
            in >> kind >> count;
            static const std::map<std::string, FaultE> kinds{
                {"none", FaultE::None},          {"silence", FaultE::Silence}, {"short", FaultE::Short},
                {"badcrc", FaultE::BadCrc},      {"wrongid", FaultE::WrongId}, {"wronglen", FaultE::WrongLength},
                {"wrongevse", FaultE::WrongEvse}};
            auto k = kinds.find(kind);
            if (k == kinds.end()) {
                return "ERR unknown fault";
            }
            b.fault = k->second;
            b.faultCount = count.empty() ? 1 : (count == "forever" ? -1 : std::stoi(count));
            return "OK";
        }
        return "ERR unknown command " + verb;
    }

    // The reply a board gives to a request (empty for none), built from its state.
    static Bytes reply(Board& b, const Bytes& request)
    {
        const uint16_t id = static_cast<uint16_t>((request[0] << 8) | request[1]);
        switch (id) {
        case 0x55DD:
        case 0x54DD:
        case 0x53DD: {
            const bool answers = b.protocol == ProtocolE::Any || (id == 0x55DD && b.protocol == ProtocolE::V2Only) ||
                                 (id == 0x54DD && b.protocol == ProtocolE::V3Only) ||
                                 (id == 0x53DD && b.protocol == ProtocolE::V4Only);
            if (request.size() >= 12) {
                b.lastCommand = request[8];
                b.lastCurrent = request[9];
                b.lastDefaults = request[11];
            }
            if (!answers) {
                return {};
            }
            return id == 0x55DD ? controlV2(b) : (id == 0x54DD ? controlV3(b) : controlV4(b));
        }
        case 0x33BB: {
            b.lastConfig8 = request[8];
            b.lastConfig9 = request[9];
            Bytes f = newFrame(0x33BA, 36, b.evseId);
            const uint8_t grid = static_cast<uint8_t>(request[8] >> 4);
            f[8] = grid <= 3 ? grid : 0;
            f[9] = static_cast<uint8_t>(request[8] & 0x0F);
            f[10] = static_cast<uint8_t>(request[9] >> 4);
            seal(f);
            return f;
        }
        case 0x44CC: {
            const uint16_t item = le16(request, 8);
            Bytes f = newFrame(0x44CC, 36, b.evseId);
            auto status = b.vendorStatus.find(item);
            f[8] = status != b.vendorStatus.end() ? status->second : 1;
            auto text = b.vendor.find(item);
            if (text != b.vendor.end()) {
                for (size_t i = 0; i < text->second.size() && i < 23; ++i) {
                    f[9 + i] = static_cast<uint8_t>(text->second[i]);
                }
            }
            seal(f);
            return f;
        }
        default:
            return {};
        }
    }

private:
    static std::string setField(Board& b, std::istringstream& in)
    {
        std::string field;
        in >> field;
        auto byteField = [&](uint8_t& target) {
            unsigned v = 0;
            if (!(in >> v)) {
                return std::string("ERR missing value");
            }
            target = static_cast<uint8_t>(v);
            return std::string("OK");
        };
        auto triple = [&](double(&target)[3]) {
            double a = 0, c = 0, d = 0;
            if (!(in >> a >> c >> d)) {
                return std::string("ERR three values expected");
            }
            target[0] = a;
            target[1] = c;
            target[2] = d;
            return std::string("OK");
        };
        if (field == "vehicle")
            return byteField(b.vehicle);
        if (field == "charging")
            return byteField(b.charging);
        if (field == "warnings")
            return byteField(b.warnings);
        if (field == "warnings2")
            return byteField(b.warnings2);
        if (field == "errors")
            return byteField(b.errors);
        if (field == "errors2")
            return byteField(b.errors2);
        if (field == "socket")
            return byteField(b.socket);
        if (field == "pp")
            return byteField(b.pp);
        if (field == "cppwm")
            return byteField(b.cpPwm);
        if (field == "temp" || field == "exttemp") {
            int v = 0;
            if (!(in >> v)) {
                return "ERR missing value";
            }
            (field == "temp" ? b.temperature : b.extTemperature) = static_cast<int8_t>(v);
            return "OK";
        }
        if (field == "voltage")
            return triple(b.voltage);
        if (field == "current")
            return triple(b.current);
        if (field == "pf")
            return triple(b.powerFactor);
        if (field == "freq")
            return triple(b.frequency);
        if (field == "totalwh") {
            in >> b.totalWh;
            return "OK";
        }
        if (field == "sessionwh") {
            in >> b.sessionWh;
            return "OK";
        }
        return "ERR unknown field " + field;
    }

    static uint16_t units(double value, double per) { return static_cast<uint16_t>(value / per + 0.5); }

    // Bytes 8 to 31, common to V2 and V3.
    static void commonV2V3(const Board& b, Bytes& f)
    {
        f[8] = b.vehicle;
        f[9] = b.charging;
        f[10] = b.warnings;
        f[11] = b.errors;
        for (size_t i = 0; i < 3; ++i) {
            put16(f, 12 + 2 * i, units(b.voltage[i], 0.25));
            put16(f, 18 + 2 * i, units(b.current[i], 0.1));
        }
        put32(f, 24, static_cast<uint32_t>(b.sessionWh));
        put32(f, 28, b.totalWh);
    }

    static Bytes controlV2(const Board& b)
    {
        Bytes f = newFrame(0x55DD, 36, b.evseId);
        commonV2V3(b, f);
        seal(f);
        return f;
    }

    static Bytes controlV3(const Board& b)
    {
        Bytes f = newFrame(0x54DC, 64, b.evseId);
        commonV2V3(b, f);
        f[32] = b.socket;
        f[33] = static_cast<uint8_t>(b.temperature);
        f[34] = static_cast<uint8_t>(b.extTemperature);
        f[36] = b.pp;
        for (size_t i = 0; i < 3; ++i) {
            f[37 + i] = static_cast<uint8_t>(b.powerFactor[i] * 100.0 + 0.5);
            put16(f, 40 + 2 * i, units(b.frequency[i], 0.1));
            put16(f, 51 + 2 * i, units(b.current[i], 0.1));
        }
        f[57] = b.cpPwm;
        seal(f);
        return f;
    }

    static Bytes controlV4(const Board& b)
    {
        Bytes f = newFrame(0x53DC, 128, b.evseId);
        f[8] = b.vehicle;
        f[9] = b.charging;
        f[10] = b.warnings;
        f[11] = b.warnings2;
        f[13] = b.errors;
        f[14] = b.errors2;
        for (size_t i = 0; i < 3; ++i) {
            put16(f, 16 + 2 * i, units(b.voltage[i], 0.25));
            put16(f, 24 + 2 * i, units(b.current[i], 0.1));
            put16(f, 38 + 2 * i, units(b.frequency[i], 0.1));
            f[44 + i] = static_cast<uint8_t>(b.powerFactor[i] * 100.0 + 0.5);
            put16(f, 70 + 2 * i, units(b.voltage[i], 0.25));
            put16(f, 76 + 2 * i, units(b.current[i], 0.1));
        }
        put32(f, 30, static_cast<uint32_t>(b.sessionWh * 10.0));
        put32(f, 34, b.totalWh);
        f[47] = b.socket;
        f[48] = static_cast<uint8_t>(b.temperature);
        f[49] = static_cast<uint8_t>(b.extTemperature);
        f[51] = b.pp;
        f[93] = b.cpPwm;
        seal(f);
        return f;
    }

    // Applies the board's fault knobs to a reply; false when nothing is to be sent.
    static bool applyFaults(Board& b, Bytes& f, int64_t now, int64_t& sendAt)
    {
        sendAt = now + b.replyDelayMs;
        if (now < b.silentUntilMs) {
            return false;
        }
        if (b.lateCount > 0) {
            --b.lateCount;
            sendAt = now + b.lateMs;
        }
        if (b.fault == FaultE::None || b.faultCount == 0) {
            return true;
        }
        if (b.faultCount > 0) {
            --b.faultCount;
        }
        switch (b.fault) {
        case FaultE::Silence:
            return false;
        case FaultE::Short:
            f.resize(f.size() / 2);
            return true;
        case FaultE::BadCrc:
            f[f.size() - 1] ^= 0x5A;
            return true;
        case FaultE::WrongId:
            std::swap(f[0], f[1]);
            seal(f);
            return true;
        case FaultE::WrongLength:
            put16(f, 2, static_cast<uint16_t>(f.size() - 4));
            seal(f);
            return true;
        case FaultE::WrongEvse:
            put32(f, 4, b.evseId + 1);
            seal(f);
            return true;
        case FaultE::None:
            break;
        }
        return true;
    }

    // Cuts complete requests off the input, logs and answers them (m_mutex held).
    void takeRequests(int64_t now, std::vector<Request>& arrived)
    {
        while (m_input.size() >= 4) {
            const size_t length = le16(m_input, 2);
            if (length < 12 || length > 2048) {
                m_input.erase(m_input.begin());  // not a frame start: resynchronise
                continue;
            }
            if (m_input.size() < length) {
                return;
            }
            Request request;
            request.timeMs = now;
            request.bytes.assign(m_input.begin(), m_input.begin() + static_cast<long>(length));
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(length));
            request.crcOk = le32(request.bytes, length - 4) == crcWords(request.bytes.data(), length - 4);
            m_requests.push_back(request);
            arrived.push_back(request);
            if (!request.crcOk) {
                continue;
            }
            auto board = m_boards.find(request.evseId());
            if (board == m_boards.end()) {
                continue;
            }
            Bytes answer = reply(board->second, request.bytes);
            int64_t sendAt = now;
            if (!answer.empty() && applyFaults(board->second, answer, now, sendAt)) {
                m_outgoing.push_back({sendAt, std::move(answer)});
            }
        }
    }

    void loop()
    {
        uint8_t buffer[512];
        while (m_running.load()) {
            int timeout = kIdlePollMs;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                const int64_t now = monotonicMs();
                for (const auto& pending : m_outgoing) {
                    timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(timeout, pending.first - now)));
                }
            }
            pollfd p{m_master, POLLIN, 0};
            ::poll(&p, 1, timeout);
            const int64_t now = monotonicMs();
            std::vector<Request> arrived;
            std::vector<Bytes> due;
            std::function<void(const Request&)> onRequest;
            std::function<void(int64_t, const Bytes&)> onReply;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if ((p.revents & POLLIN) != 0) {
                    ssize_t n;
                    while ((n = ::read(m_master, buffer, sizeof(buffer))) > 0) {
                        m_input.insert(m_input.end(), buffer, buffer + n);
                    }
                    takeRequests(now, arrived);
                }
                for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
                    if (it->first <= now) {
                        due.push_back(std::move(it->second));
                        it = m_outgoing.erase(it);
                    } else {
                        ++it;
                    }
                }
                onRequest = m_onRequest;
                onReply = m_onReply;
            }
            for (const Bytes& frame : due) {
                writeAll(frame);
                if (onReply) {
                    onReply(now, frame);
                }
            }
            if (!arrived.empty()) {
                if (onRequest) {
                    for (const Request& r : arrived) {
                        onRequest(r);
                    }
                }
                m_changed.notify_all();
            }
        }
    }

    void writeAll(const Bytes& frame)
    {
        size_t done = 0;
        while (done < frame.size()) {
            const ssize_t n = ::write(m_master, frame.data() + done, frame.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{m_master, POLLOUT, 0};
                if (::poll(&p, 1, 100) <= 0 || !m_running.load()) {
                    return;
                }
            }
        }
    }

    static constexpr int kIdlePollMs = 50;  // longest wait of the I/O thread (stop latency)

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint32_t, Board> m_boards;
    std::vector<Request> m_requests;
    Bytes m_input;
    std::vector<std::pair<int64_t, Bytes>> m_outgoing;
    std::function<void(const Request&)> m_onRequest;
    std::function<void(int64_t, const Bytes&)> m_onReply;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    int m_master = -1;
    int m_slaveHold = -1;
    std::string m_slavePath;
};

}  // namespace dorvane_emu
