#include "zarn/cp/manufacturer/dorvane/evse/evse_protocol_text.h"

#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using zarn::test::LogCapture;

struct TextCase {
    const char* table;
    stl::String (*toText)(uint8_t);
    uint8_t value;
    const char* expected;
};

TEST(DorvaneTexts, ValuesGiveTheirTableText)
{
    const TextCase cases[] = {
        {"command", zarn::chargingAuthorizedToString, 0, "Keep current state"},
        {"command", zarn::chargingAuthorizedToString, 3, "Charge 3-phase enabled"},
        {"command", zarn::chargingAuthorizedToString, 6, "<Unknown>"},
        {"command", zarn::chargingAuthorizedToString, 133, "Start 5% PWM for ISO (priority)"},
        {"command", zarn::chargingAuthorizedToString, 134, "Start 5% PWM for ISO (priority)"},
        {"command", zarn::chargingAuthorizedToString, 136, "Set continuous -12V (priority)"},
        {"command", zarn::chargingAuthorizedToString, 137, "<Unknown>"},
        {"relay", zarn::externalRelayToString, 2, "Put Voltage To Relay"},
        {"default type", zarn::defaultTypeOfChargingToString, 1, "Charge 1-phase"},
        {"EV", zarn::stateOfEVToString, 4, "Error state"},
        {"EV", zarn::stateOfEVToString, 5, "<Unknown>"},
        {"charging", zarn::stateOfChargingToString, 2, "Charging 3-phase"},
        {"socket", zarn::socketStateToString, 5, "Error"},
        {"e-stop", zarn::emergencyStopToString, 2, "Released but blocked (replug needed)"},
        {"PP", zarn::ppResistanceToString, 0, "<220 ohm (64A) or cable type"},
        {"adapter", zarn::inputAdapterToString, 0, "<220 ohm (64A)"},
        {"adapter", zarn::inputAdapterToString, 7, "<Unknown>"},
        {"CP PWM", zarn::cpPwmToString, 0, "0A signaled"},
        {"CP PWM", zarn::cpPwmToString, 16, "16A signaled"},
        {"CP PWM", zarn::cpPwmToString, 80, "80A signaled"},
        {"CP PWM", zarn::cpPwmToString, 81, "Reserved (81)"},
        {"CP PWM", zarn::cpPwmToString, 251, "Reserved (251)"},
        {"CP PWM", zarn::cpPwmToString, 252, "5% PWM (ISO 15118)"},
        {"CP PWM", zarn::cpPwmToString, 255, "Continuous 12V"},
        {"grid", zarn::gridTypeToString, 6, "TN-S - UK grid - NC relay"},
        {"grid confirmation", zarn::gridTypeConfirmToString, 0, "Error/Unknown"},
        {"grid confirmation", zarn::gridTypeConfirmToString, 3, "USA-IT"},
        {"Wh", zarn::whMeasurementToString, 0, "No Change"},
        {"Wh", zarn::whMeasurementToString, 10, "2000"},
        {"Wh", zarn::whMeasurementToString, 11, "<Unknown>"},
        {"Wh", zarn::whMeasurementToString, 15, "SDM630 ModBus"},
        {"Wh confirmation", zarn::whMeasurementConfirmToString, 0, "Error/Unknown"},
        {"Wh confirmation", zarn::whMeasurementConfirmToString, 1, "Internal Data"},
        {"EVSE type", zarn::evseTypeToString, 0, "No Change"},
        {"EVSE type confirmation", zarn::evseTypeConfirmToString, 0, "Error/Unknown"},
        {"EVSE type confirmation", zarn::evseTypeConfirmToString, 3, "EVSE without lock"},
        // Bit masks: set bits lowest first, joined; the "none" text without a listed bit.
        {"warnings", zarn::warningToString, 0x00, "No Warning"},
        {"warnings", zarn::warningToString, 0x03,
         "Relay B (phase 2 and 3) could not close, Low voltage or missing phase (doesn't work in US/JP device)"},
        {"errors", zarn::errorToString, 0x00, "No Error"},
        {"errors", zarn::errorToString, 0x21, "Relay stuck closed, Overcurrent"},
        {"warnings2", zarn::warnings2ToString, 0xC0, "None"},
        {"warnings2", zarn::warnings2ToString, 0x18, "Paused by external DLM, Paused by priority command"},
        {"errors2", zarn::errors2ToString, 0x0E, "None"},
        {"errors2", zarn::errors2ToString, 0x81, "Overcurrent, Unsupported mode (CP error)"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(std::string(c.toText(c.value).c_str()), c.expected) << c.table << " " << int(c.value);
    }
}

TEST(DorvaneTraceDumps, ConfigurationReplyOfAnotherLengthIsReportedNotDumped)
{
    LogCapture log;
    zarn::dorvane::traceConfigResponse(zarn::dorvane::Frame(20, 0));
    EXPECT_TRUE(log.contains("error", "Invalid packet length of 20 36 expected!"));
}

TEST(DorvaneTraceDumps, MalformedControlRepliesAreReportedByForm)
{
    struct Row {
        zarn::dorvane::Frame frame;
        const char* message;
    };
    zarn::dorvane::Frame v2Head(30, 0);
    v2Head[0] = 0x55;
    v2Head[1] = 0xDD;
    zarn::dorvane::Frame unknown(40, 0);
    unknown[0] = 0x12;
    unknown[1] = 0xAB;
    const Row rows[] = {
        {zarn::dorvane::Frame(2, 0), "Invalid response packet size 2"},
        {v2Head, "Invalid V2 response: 30B (expected 36)"},
        {unknown, "Unknown response: header=0x12AB size=40"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        zarn::dorvane::traceControlResponse(row.frame, 1);
        EXPECT_TRUE(log.contains("error", row.message)) << row.message;
    }
}

TEST(DorvaneTraceDumps, ControlRequestIsDumpedFieldByFieldAtTrace)
{
    auto& logger = logging::getLogger();
    const auto previous = logger->level();
    logger->set_level(spdlog::level::trace);
    LogCapture log;
    zarn::dorvane::Frame frame;
    zarn::dorvane::beginFrame(frame, zarn::dorvane::kControlV3RequestId, 16, 1);
    frame.insert(frame.end(), {3, 16, 0, 0x90});
    zarn::dorvane::finishFrame(frame);
    zarn::dorvane::traceControlRequest(frame);
    logger->set_level(previous);
    const std::string text = log.text();
    EXPECT_NE(text.find("Control Packet Request"), std::string::npos);
    EXPECT_NE(text.find("\t[8]  03 - Charging Authorized: 3 (Charge 3-phase enabled)"), std::string::npos);
    EXPECT_NE(text.find("\t[9]  10 - Allowed Charging Current: 16 A"), std::string::npos);
    EXPECT_NE(text.find("Default Type of Charging: 1 (Charge 1-phase), Default Max Current: 16 A"), std::string::npos);
}

}  // namespace
