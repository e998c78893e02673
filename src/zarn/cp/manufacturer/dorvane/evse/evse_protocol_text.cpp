#include "zarn/cp/manufacturer/dorvane/evse/evse_protocol_text.h"

#include <string>

#include <fmt/format.h>

#include "log/logging.h"

namespace zarn {

namespace {

const char* const kUnknown = "<Unknown>";

template <size_t N>
stl::String fromTable(const char* const (&table)[N], uint8_t value)
{
    return value < N ? stl::String(table[value]) : stl::String(kUnknown);
}

template <size_t N>
stl::String joinBits(const char* const (&bits)[N], const char* none, uint8_t value)
{
    stl::String out;
    for (size_t bit = 0; bit < N && bit < 8; ++bit) {
        if ((value & (1U << bit)) == 0 || bits[bit] == nullptr) {
            continue;
        }
        if (!out.empty()) {
            out.append(", ");
        }
        out.append(bits[bit]);
    }
    return out.empty() ? stl::String(none) : out;
}

const char* const kWhMeasurement[] = {"No Change", "Internal Data", "10",   "100",  "200", "400",
                                      "500",       "800",           "1000", "1600", "2000"};
constexpr uint8_t kWhMeasurementModbus = 15;

const char* const kEvseType[] = {"No Change", "EVSE with cable (no socket)", "EVSE with lock", "EVSE without lock"};

}  // namespace

stl::String chargingAuthorizedToString(uint8_t value)
{
    static const char* const kPlain[] = {"Keep current state",     "Charging not enabled", "Charge 1-phase enabled",
                                         "Charge 3-phase enabled", "Restart EVSE",         "Start 5% PWM for ISO"};
    if (value < 6) {
        return kPlain[value];
    }
    switch (value) {
    case 129:
        return "Charging not enabled (priority)";
    case 130:
        return "Charge 1-phase enabled (priority)";
    case 131:
        return "Charge 3-phase enabled (priority)";
    case 132:
        return "Restart EVSE (priority)";
    case 133:
    case 134:
        return "Start 5% PWM for ISO (priority)";
    case 135:
        return "Set continuous 0V (priority)";
    case 136:
        return "Set continuous -12V (priority)";
    default:
        return kUnknown;
    }
}

stl::String externalRelayToString(uint8_t value)
{
    static const char* const kTable[] = {"No Change", "Remove Voltage From Relay", "Put Voltage To Relay"};
    return fromTable(kTable, value);
}

stl::String defaultTypeOfChargingToString(uint8_t value)
{
    static const char* const kTable[] = {"Charge 3-phase", "Charge 1-phase"};
    return fromTable(kTable, value);
}

stl::String stateOfEVToString(uint8_t value)
{
    static const char* const kTable[] = {"EV Not Connected", "EV Connected", "EV Wants to Charge",
                                         "EV Needs to Ventilate", "Error state"};
    return fromTable(kTable, value);
}

stl::String stateOfChargingToString(uint8_t value)
{
    static const char* const kTable[] = {"Not Charging", "Charging 1-phase", "Charging 3-phase"};
    return fromTable(kTable, value);
}

stl::String socketStateToString(uint8_t value)
{
    static const char* const kTable[] = {"Unknown", "Trying to lock", "Trying to unlock",
                                         "Locked",  "Unlocked",       "Error"};
    return fromTable(kTable, value);
}

stl::String emergencyStopToString(uint8_t value)
{
    static const char* const kTable[] = {"Not pressed", "Pressed", "Released but blocked (replug needed)"};
    return fromTable(kTable, value);
}

stl::String ppResistanceToString(uint8_t value)
{
    static const char* const kTable[] = {"<220 ohm (64A) or cable type",
                                         "220 ohm (32A)",
                                         "470 ohm (25A)",
                                         "680 ohm (20A)",
                                         "1000 ohm (16A)",
                                         "1500 ohm (13A)",
                                         ">1500 ohm (not connected)"};
    return fromTable(kTable, value);
}

stl::String inputAdapterToString(uint8_t value)
{
    static const char* const kTable[] = {"<220 ohm (64A)",
                                         "220 ohm (32A)",
                                         "470 ohm (25A)",
                                         "680 ohm (20A)",
                                         "1000 ohm (16A)",
                                         "1500 ohm (13A)",
                                         ">1500 ohm (not connected)"};
    return fromTable(kTable, value);
}

stl::String cpPwmToString(uint8_t value)
{
    if (value <= 80) {
        return stl::String(fmt::format("{}A signaled", value).c_str());
    }
    if (value <= 251) {
        return stl::String(fmt::format("Reserved ({})", value).c_str());
    }
    static const char* const kSpecial[] = {"5% PWM (ISO 15118)", "Continuous -12V", "Continuous 0V", "Continuous 12V"};
    return kSpecial[value - 252];
}

stl::String gridTypeToString(uint8_t value)
{
    static const char* const kTable[] = {"No Change",
                                         "TN-S",
                                         "IT",
                                         "DEPRECATED",
                                         "IGNORE GRID",
                                         "TN-S - UK grid - NO relay",
                                         "TN-S - UK grid - NC relay"};
    return fromTable(kTable, value);
}

stl::String gridTypeConfirmToString(uint8_t value)
{
    static const char* const kTable[] = {"Error/Unknown", "TN-S", "IT", "USA-IT"};
    return fromTable(kTable, value);
}

stl::String whMeasurementToString(uint8_t value)
{
    if (value == kWhMeasurementModbus) {
        return "SDM630 ModBus";
    }
    return fromTable(kWhMeasurement, value);
}

stl::String whMeasurementConfirmToString(uint8_t value)
{
    return value == 0 ? stl::String("Error/Unknown") : whMeasurementToString(value);
}

stl::String evseTypeToString(uint8_t value)
{
    return fromTable(kEvseType, value);
}

stl::String evseTypeConfirmToString(uint8_t value)
{
    return value == 0 ? stl::String("Error/Unknown") : evseTypeToString(value);
}

stl::String warningToString(uint8_t value)
{
    static const char* const kBits[] = {"Relay B (phase 2 and 3) could not close",
                                        "Low voltage or missing phase (doesn't work in US/JP device)",
                                        "Charging paused by DLM",
                                        "Charging slows down due to",
                                        "Error in communication with external current measurement",
                                        "Initialization underway (testing PE)",
                                        "Problem on socket's pin lock",
                                        "Receiving data from another communication channel"};
    return joinBits(kBits, "No Warning", value);
}

stl::String errorToString(uint8_t value)
{
    static const char* const kBits[] = {"Relay stuck closed",
                                        "Relay could not close",
                                        "Error on RCD",
                                        "Error on PE/N wires",
                                        "Overvoltage",
                                        "Overcurrent",
                                        "Temperature too high (80 deg+)",
                                        "Unsupported charging mode and shorted input phases"};
    return joinBits(kBits, "No Error", value);
}

stl::String warnings2ToString(uint8_t value)
{
    static const char* const kBits[] = {"Low voltage",
                                        "Phase not connected",
                                        "Voltage not calibrated",
                                        "Paused by external DLM",
                                        "Paused by priority command",
                                        "Paused by regular comm",
                                        nullptr,
                                        nullptr};
    return joinBits(kBits, "None", value);
}

stl::String errors2ToString(uint8_t value)
{
    static const char* const kBits[] = {"Overcurrent",
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        "Magnetic sensor error",
                                        "Shorted output phases",
                                        "Shorted input phases",
                                        "Unsupported mode (CP error)"};
    return joinBits(kBits, "None", value);
}

}  // namespace zarn

namespace zarn::dorvane {

namespace {

bool traceOn()
{
    return logging::getLogger()->should_log(spdlog::level::trace);
}

std::string hexBytes(const Frame& frame, size_t offset, size_t count)
{
    std::string out;
    for (size_t i = offset; i < offset + count && i < frame.size(); ++i) {
        if (!out.empty()) {
            out += ' ';
        }
        out += fmt::format("{:02X}", frame[i]);
    }
    return out;
}

// One dump line: tab, the offset in brackets padded to five characters, the raw bytes, the label.
void field(std::string& out, const Frame& frame, size_t offset, size_t count, const std::string& label)
{
    const std::string tag = fmt::format("[{}]", offset);
    out += fmt::format("\n\t{:<5}{} - {}", tag, hexBytes(frame, offset, count), label);
}

void headFields(std::string& out, const Frame& frame)
{
    field(out, frame, 0, 2, fmt::format("Packet Id: 0x{:02X}{:02X}", frame[0], frame[1]));
    field(out, frame, 2, 2, fmt::format("Packet length: {}", pktU16(frame, 2)));
    field(out, frame, 4, 4, fmt::format("EVSE Id: {}", pktU32(frame, 4)));
}

void crcField(std::string& out, const Frame& frame)
{
    const size_t offset = frame.size() - kCrcLength;
    field(out, frame, offset, kCrcLength, fmt::format("CRC: 0x{:08X}", pktU32(frame, offset)));
}

void emit(const std::string& text)
{
    LOG_TRACE("{}", text);
}

float volts(uint16_t raw)
{
    return static_cast<float>(raw) * 0.25F;
}
float tenths(uint16_t raw)
{
    return static_cast<float>(raw) * 0.1F;
}

}  // namespace

void traceControlRequest(const Frame& frame)
{
    if (!traceOn() || frame.size() != kControlRequestLength) {
        return;
    }
    std::string out = "Control Packet Request";
    headFields(out, frame);
    field(out, frame, 8, 1,
          fmt::format("Charging Authorized: {} ({})", frame[8], chargingAuthorizedToString(frame[8]).c_str()));
    field(out, frame, 9, 1, fmt::format("Allowed Charging Current: {} A", frame[9]));
    field(out, frame, 10, 1,
          fmt::format("External Relay: {} ({})", frame[10], externalRelayToString(frame[10]).c_str()));
    const uint8_t type = static_cast<uint8_t>(frame[11] >> 7);
    field(out, frame, 11, 1,
          fmt::format("Default Type of Charging: {} ({}), Default Max Current: {} A", type,
                      defaultTypeOfChargingToString(type).c_str(), frame[11] & 0x7F));
    crcField(out, frame);
    emit(out);
}

void traceConfigRequest(const Frame& frame)
{
    if (!traceOn() || frame.size() != kConfigRequestLength) {
        return;
    }
    std::string out = "Configuration Packet Request";
    headFields(out, frame);
    const uint8_t grid = static_cast<uint8_t>(frame[8] >> 4);
    const uint8_t wh = static_cast<uint8_t>(frame[8] & 0x0F);
    field(out, frame, 8, 1,
          fmt::format("GRID Type: {} ({}), Wh measurement: {} ({})", grid, gridTypeToString(grid).c_str(), wh,
                      whMeasurementToString(wh).c_str()));
    const uint8_t type = static_cast<uint8_t>(frame[9] >> 4);
    field(
        out, frame, 9, 1,
        fmt::format("EVSE type: {} ({}), phase selection: {}", type, evseTypeToString(type).c_str(), frame[9] & 0x0F));
    crcField(out, frame);
    emit(out);
}

void traceConfigResponse(const Frame& frame)
{
    if (frame.size() != kConfigReplyLength) {
        LOG_ERROR("Invalid packet length of {} 36 expected!", frame.size());
        return;
    }
    if (!traceOn()) {
        return;
    }
    std::string out = "Configuration Packet Response";
    headFields(out, frame);
    field(out, frame, 8, 1,
          fmt::format("GRID confirmation: {} ({})", frame[8], gridTypeConfirmToString(frame[8]).c_str()));
    field(
        out, frame, 9, 1,
        fmt::format("Wh measurement confirmation: {} ({})", frame[9], whMeasurementConfirmToString(frame[9]).c_str()));
    field(out, frame, 10, 1,
          fmt::format("EVSE type confirmation: {} ({})", frame[10], evseTypeConfirmToString(frame[10]).c_str()));
    crcField(out, frame);
    emit(out);
}

void traceControlResponse(const Frame& frame, uint32_t evseId)
{
    const size_t size = frame.size();
    if (size <= 2) {
        LOG_ERROR("Invalid response packet size {}", size);
        return;
    }
    ControlVersionE version;
    const char* title;
    if (frame[1] == 0xDD) {
        if (size != kControlV2ReplyLength) {
            LOG_ERROR("Invalid V2 response: {}B (expected 36)", size);
            return;
        }
        version = ControlVersionE::V2;
        title = "\u250c\u2500 RESPONSE V2 (0x55DD, 36B) EVSE {}";
    } else if (frame[0] == 0x53 && frame[1] == 0xDC && size >= kControlV4ReplyLength) {
        version = ControlVersionE::V4;
        title = "\u250c\u2500 RESPONSE V4 (0x53DC, 128B) EVSE {}";
    } else if (size >= kControlV3ReplyLength) {
        version = ControlVersionE::V3;
        title = "\u250c\u2500 RESPONSE V3 (0x54DC, 64B) EVSE {}";
    } else {
        LOG_ERROR("Unknown response: header=0x{:02X}{:02X} size={}", frame[0], frame[1], size);
        return;
    }
    if (!traceOn()) {
        return;
    }
    const ControlReply r = decodeControlReply(frame, version);
    std::string out = fmt::format(fmt::runtime(title), evseId);
    out += fmt::format("\n\u2502 Vehicle: {} ({})", r.vehicle, stateOfEVToString(r.vehicle).c_str());
    out += fmt::format("\n\u2502 Charging: {} ({})", r.charging, stateOfChargingToString(r.charging).c_str());
    out += fmt::format("\n\u2502 Warnings: 0x{:02X} ({})", r.warnings, warningToString(r.warnings).c_str());
    if (version == ControlVersionE::V4) {
        out += fmt::format("\n\u2502 Warnings2: 0x{:02X} ({})", r.warnings2, warnings2ToString(r.warnings2).c_str());
        out += fmt::format("\n\u2502 Errors1: 0x{:02X} ({})", r.errors, errorToString(r.errors).c_str());
        out += fmt::format("\n\u2502 Errors2: 0x{:02X} ({})", r.errors2, errors2ToString(r.errors2).c_str());
    } else {
        out += fmt::format("\n\u2502 Errors: 0x{:02X} ({})", r.errors, errorToString(r.errors).c_str());
    }
    out += fmt::format("\n\u2502 Voltage: {:.2f} / {:.2f} / {:.2f} V", volts(r.voltage[0]), volts(r.voltage[1]),
                       volts(r.voltage[2]));
    out += fmt::format("\n\u2502 Current: {:.1f} / {:.1f} / {:.1f} A", tenths(r.current[0]), tenths(r.current[1]),
                       tenths(r.current[2]));
    if (version == ControlVersionE::V4) {
        out += fmt::format("\n\u2502 Session energy: {} Wh (0.1Wh res)", r.sessionEnergy / 10);
    } else {
        out += fmt::format("\n\u2502 Session energy: {} Wh", r.sessionEnergy);
    }
    out += fmt::format("\n\u2502 Total energy: {} Wh", r.totalEnergyWh);
    if (version != ControlVersionE::V2) {
        out += fmt::format("\n\u2502 Socket: {} ({})", r.socket, socketStateToString(r.socket).c_str());
        out += fmt::format("\n\u2502 Temperature: {} C, external {} C", r.temperature, r.extTemperature);
        out += fmt::format("\n\u2502 Frequency: {:.1f} / {:.1f} / {:.1f} Hz", tenths(r.frequency[0]),
                           tenths(r.frequency[1]), tenths(r.frequency[2]));
        out += fmt::format("\n\u2502 PF: {:.2f} / {:.2f} / {:.2f}", r.powerFactor[0] * 0.01F, r.powerFactor[1] * 0.01F,
                           r.powerFactor[2] * 0.01F);
        out += fmt::format("\n\u2502 External current: {:.1f} / {:.1f} / {:.1f} A", tenths(r.extCurrent[0]),
                           tenths(r.extCurrent[1]), tenths(r.extCurrent[2]));
    }
    if (version == ControlVersionE::V4) {
        out += fmt::format("\n\u2502 External voltage: {:.2f} / {:.2f} / {:.2f} V", volts(r.extVoltage[0]),
                           volts(r.extVoltage[1]), volts(r.extVoltage[2]));
        const size_t pwm = 93;
        out += fmt::format("\n\u2502 CP PWM: {} ({})", frame[pwm], cpPwmToString(frame[pwm]).c_str());
    } else if (version == ControlVersionE::V3) {
        const size_t pwm = 57;
        out += fmt::format("\n\u2502 CP PWM: {} ({})", frame[pwm], cpPwmToString(frame[pwm]).c_str());
    }
    out += "\n\u2514\u2500";
    emit(out);
}

}  // namespace zarn::dorvane
