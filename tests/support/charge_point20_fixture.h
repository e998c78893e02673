// The OCPP 2.0.1 charging station's test fixture: a strict CSMS (tests/system/csms.js, ocpp-rpc
// in strict mode) on loopback, in-memory stack settings and a recording events handler, with
// helpers that make the requests and events the station's service makes and read what the CSMS
// received.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_charge_point_config20.h"
#include "fakes/fake_charge_point_events_handler20.h"
#include "ocpp/chargepoint/charge_point20.h"
#include "support/test_support.h"
#include "system/csms_peer.h"

namespace zarn::test::station20 {

using namespace ocpp::chargepoint::ocpp20;
using namespace ocpp::messages::ocpp20;
using namespace std::chrono_literals;
using nlohmann::json;
using ocpp::types::DateTime;

// A loopback port nobody listens on.
inline int deadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline BootNotificationReq bootRequest()
{
    BootNotificationReq boot;
    boot.reason = BootReasonEnumType::PowerUp;
    boot.chargingStation.model = "Wallbox";
    boot.chargingStation.vendorName = "Vendor";
    boot.chargingStation.firmwareVersion = ocpp::types::CiStringType<50>("1.2.3");
    return boot;
}

inline IdTokenType token(const std::string& text)
{
    IdTokenType t;
    t.idToken = text;
    t.type = IdTokenEnumType::ISO14443;
    return t;
}

// A transaction event as the station's service makes them.
inline TransactionEventReq event(TransactionEventEnumType type, const std::string& id, int seqNo, int evseId,
                                 std::optional<float> energyWh = std::nullopt)
{
    TransactionEventReq e;
    e.eventType = type;
    e.timestamp = DateTime::now();
    e.seqNo = seqNo;
    e.transactionInfo.transactionId = id;
    e.transactionInfo.chargingState =
        type == TransactionEventEnumType::Ended ? ChargingStateEnumType::Idle : ChargingStateEnumType::Charging;
    switch (type) {
    case TransactionEventEnumType::Started:
        e.triggerReason = TriggerReasonEnumType::Authorized;
        e.idToken = token("CARD-1");
        break;
    case TransactionEventEnumType::Updated:
        e.triggerReason = TriggerReasonEnumType::MeterValuePeriodic;
        break;
    case TransactionEventEnumType::Ended:
        e.triggerReason = TriggerReasonEnumType::StopAuthorized;
        e.transactionInfo.stoppedReason = ReasonEnumType::Local;
        break;
    }
    EVSEType evse;
    evse.id = evseId;
    evse.connectorId = 1;
    e.evse = evse;
    if (energyWh) {
        MeterValueType meter;
        meter.timestamp = DateTime::now();
        SampledValueType sample;
        sample.value = *energyWh;
        sample.measurand = MeasurandEnumType::EnergyActiveImportRegister;
        UnitOfMeasureType unit;
        unit.unit = ocpp::types::CiStringType<20>("Wh");
        sample.unitOfMeasure = unit;
        meter.sampledValue.push_back(sample);
        e.meterValue.push_back(meter);
    }
    return e;
}

class ChargePoint20Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CsmsPeer::available()) {
            GTEST_SKIP() << "tests/system/node_modules missing (scripts/setup.sh)";
        }
        ASSERT_GT(csms.listen(), 0);
        stack.set("DatabasePath", dir.file("ocpp/ocpp201.db"));
        stack.set("JsonSchemasPath", zarn::test::sourceDir() + "/tests/data/schemas/ocpp20/");
        stack.set("ConnexionUrl", url(csms.port()));
        stack.set("ChargePointIdentifier", "CS-1");
        stack.set("ConnectionTimeout", "2000");
        stack.set("RetryInterval", "1000");
        stack.set("CallRequestTimeout", "2000");
        stack.set("ChargePointVendor", "Vendor");
        stack.set("ChargePointModel", "Wallbox");
    }

    static std::string url(int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/ocpp"; }

    std::unique_ptr<ChargePoint20> make(ChargePoint20Options options = {})
    {
        options.jitter = [] { return 0.0; };
        return std::make_unique<ChargePoint20>(stack, handler, options);
    }

    // Starts a charge point and registers it with the first boot call.
    std::unique_ptr<ChargePoint20> registered(ChargePoint20Options options = {})
    {
        auto cp = make(options);
        EXPECT_TRUE(cp->start());
        BootNotificationConf conf;
        std::string error;
        std::string message;
        EXPECT_TRUE(cp->call(bootRequest(), conf, error, message)) << error << " " << message;
        EXPECT_EQ(conf.status, RegistrationStatusEnumType::Accepted);
        return cp;
    }

    std::vector<json> sent(const std::string& action) const
    {
        std::vector<json> out;
        for (const auto& [frame, t] : csms.stationCalls(action)) {
            out.push_back(frame[3]);
        }
        return out;
    }
    std::vector<int64_t> sentTimes(const std::string& action) const
    {
        std::vector<int64_t> out;
        for (const auto& [frame, t] : csms.stationCalls(action)) {
            out.push_back(t);
        }
        return out;
    }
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
    json request(const std::string& action, const json& params)
    {
        const std::string ref = "r" + std::to_string(++m_ref);
        csms.command({{"cmd", "call"}, {"ref", ref}, {"action", action}, {"params", params}});
        json answer;
        csms.waitFor(
            [&] {
                for (const auto& e : csms.events()) {
                    if ((e.value("ev", "") == "callResult" || e.value("ev", "") == "callError") &&
                        e.value("ref", "") == ref) {
                        answer = e;
                        return true;
                    }
                }
                return false;
            },
            5000);
        return answer;
    }
    void expectNoFaults() const
    {
        const auto faults = csms.faults();
        EXPECT_TRUE(faults.empty()) << faults.front().dump();
    }

    zarn::test::TempDir dir;
    CsmsPeer csms;
    zarn::test::FakeChargePointConfig20 stack;
    zarn::test::FakeChargePointEventsHandler20 handler;

private:
    int m_ref = 0;
};

}  // namespace zarn::test::station20
