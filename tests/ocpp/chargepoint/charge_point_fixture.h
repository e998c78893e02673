// The fixture of the OCPP 1.6 charge point's tests: a strict central system (tests/system/csms.js)
// on loopback, fake settings and a recording events handler, and helpers to read what the
// station sent. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_charge_point_events_handler.h"
#include "fakes/fake_ocpp_config.h"
#include "ocpp/chargepoint/charge_point.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace {

using namespace ocpp::chargepoint;
using namespace ocpp::types::ocpp16;
using namespace std::chrono_literals;
using nlohmann::json;
using zarn::test::CsmsPeer;

class ChargePointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_GT(csms.listen(), 0);
        stack.set("DatabasePath", dir.file("ocpp/ocpp16.db"));
        stack.set("JsonSchemasPath", zarn::test::sourceDir() + "/tests/data/schemas/ocpp16/");
        stack.set("ConnexionUrl", "ws://127.0.0.1:" + std::to_string(csms.port()) + "/ocpp");
        stack.set("ChargePointIdentifier", "CP-1");
        stack.set("ConnectionTimeout", "2000");
        stack.set("RetryInterval", "1000");
        stack.set("CallRequestTimeout", "2000");
        stack.set("ChargePointVendor", "Vendor");
        stack.set("ChargePointModel", "Model");
        ocpp.set("HeartbeatInterval", "300");
        ocpp.set("NumberOfConnectors", "2");
        ocpp.set("MinimumStatusDuration", "0");
        ocpp.set("TransactionMessageAttempts", "3");
        ocpp.set("TransactionMessageRetryInterval", "1");
        ocpp.set("StopTransactionOnInvalidId", "true");
        ocpp.set("MeterValuesSampledData", "Energy.Active.Import.Register,Power.Active.Import");
        ocpp.set("MeterValuesAlignedData", "Energy.Active.Import.Register");
        ocpp.set("ClockAlignedDataInterval", "0");
        ocpp.set("SecurityProfile", "0");
        ocpp.set("GetConfigurationMaxKeys", "150");
    }

    std::unique_ptr<ChargePoint> make()
    {
        ChargePointOptions options;
        options.jitter = [] { return 0.0; };
        return std::make_unique<ChargePoint>(stack, ocpp, handler, options);
    }

    bool accepted(IChargePoint& cp, long ms = 5000)
    {
        return csms.waitFor([&] { return cp.getRegistrationStatus() == RegistrationStatus::Accepted; }, ms);
    }

    // The payloads of the station's CALLs of one action, oldest first.
    std::vector<json> sent(const std::string& action) const
    {
        std::vector<json> out;
        for (const auto& [frame, t] : csms.stationCalls(action)) {
            out.push_back(frame[3]);
        }
        return out;
    }
    // The station's CALL actions in the order they came.
    std::vector<std::string> actions() const
    {
        std::vector<std::string> out;
        for (const auto& frame : csms.stationFrames()) {
            if (frame.is_array() && frame.size() == 4 && frame[0] == 2) {
                out.push_back(frame[2].get<std::string>());
            }
        }
        return out;
    }
    json request(const std::string& action, const json& params) { return csms.request(action, params); }
    void expectNoFaults() const
    {
        const auto faults = csms.faults();
        EXPECT_TRUE(faults.empty()) << faults.front().dump();
    }

    zarn::test::TempDir dir;
    CsmsPeer csms;
    zarn::test::FakeChargePointConfig stack;
    zarn::test::FakeOcppConfig ocpp;
    zarn::test::FakeChargePointEventsHandler handler;
};

}  // namespace
