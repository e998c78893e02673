// The meter enumerations' texts both ways, their fall-backs, and the pulse drivers.
#include "drivers/energymeter/energymeter_device_base.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using namespace stl::driver::energymeter;
using zarn::test::LogCapture;

TEST(EnergymeterTexts, TextToValueIgnoresCaseAndFallsBackWithItsWarning)
{
    EXPECT_EQ(stringToEmConnectionType("PULSE_EVSE"), ConnectionTypeE::PulseEvse);
    EXPECT_EQ(stringToEmConnectionType("Rs485"), ConnectionTypeE::RS485);
    EXPECT_EQ(stringToEmManufacturer("Carlo gavazzi"), ManufacturerE::CarloGavazzi);
    EXPECT_EQ(stringToEmModel("zarn meter 2"), ModelE::ZarnMeter2);
    EXPECT_EQ(stringToEmManufacturer("Simulator"), ManufacturerE::Simulator);
    EXPECT_EQ(stringToEmModel("Simulator"), ModelE::Simulator);
    EXPECT_EQ(stringToEmConnectionType("Simulator"), ConnectionTypeE::Simulator);

    struct Case {
        const char* warning;
        bool (*convert)(const char*);
    };
    const Case cases[] = {
        {"Invalid connection type \"modbus\"",
         [](const char*) { return stringToEmConnectionType("modbus") == ConnectionTypeE::Unknown; }},
        {"Invalid manufacturer \"modbus\"",
         [](const char*) { return stringToEmManufacturer("modbus") == ManufacturerE::Unknown; }},
        {"Invalid model \"modbus\"", [](const char*) { return stringToEmModel("modbus") == ModelE::Unknown; }},
        {"Invalid usage \"modbus\"", [](const char*) { return stringToEmUsage("modbus") == UsageE::Unknown; }},
        {"Invalid pulse mode \"\", defaulting to evse",
         [](const char*) { return stringToEmPulseMode("") == PulseModeE::Evse; }},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_TRUE(c.convert(nullptr)) << c.warning;
        EXPECT_TRUE(log.contains("warning", c.warning)) << log.text();
    }
}

TEST(EnergymeterTexts, EveryRowGoesToTextAndBack)
{
    for (uint32_t v = 0; v <= 5; ++v) {
        const auto e = static_cast<ConnectionTypeE>(v);
        EXPECT_EQ(stringToEmConnectionType(emConnectionTypeToString(e)), e);
    }
    for (uint32_t v = 0; v <= 6; ++v) {
        const auto e = static_cast<ManufacturerE>(v);
        EXPECT_EQ(stringToEmManufacturer(emManufacturerToString(e)), e);
    }
    for (uint32_t v = 0; v <= 9; ++v) {
        const auto e = static_cast<ModelE>(v);
        EXPECT_EQ(stringToEmModel(emModelToString(e)), e);
    }
    for (uint32_t v = 0; v <= 2; ++v) {
        const auto e = static_cast<UsageE>(v);
        EXPECT_EQ(stringToEmUsage(emUsageToString(e)), e);
    }
    EXPECT_EQ(emUsageToString(UsageE::ENetMonitor), "ENet Monitor");
    EXPECT_EQ(emModelToString(ModelE::Shelly3EM63G3), "3EM_63_G3");
    EXPECT_EQ(stringToEmPulseMode("GPIO"), PulseModeE::Gpio);
}

TEST(EnergymeterPulse, PulseDriversAreOnlineAndNeverReport)
{
    static int calls = 0;
    EastronSDM320C_PulseEVSE meter(UsageE::EVSEMonitor);
    int arg = 0;
    meter.setArg(&arg);
    meter.setStatusUpdateCb([](Measurement, ConnectionStateE, void*) { ++calls; });
    EXPECT_EQ(meter.configureHardwareCustom(), stl::ErrorE::Ok);
    meter.deinitHardwareCustom();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(meter.connectionState(), ConnectionStateE::Online);
    EXPECT_EQ(meter.getConnectionType(), ConnectionTypeE::PulseEvse);
    EXPECT_EQ(meter.getModel(), ModelE::SDM320C);
    EXPECT_EQ(meter.getPhase(), PhaseE::Single);
    const NoarkEX9EMS_PulseEVSE noark(UsageE::ENetMonitor);
    EXPECT_EQ(noark.getManufacturer(), ManufacturerE::Noark);
    EXPECT_EQ(noark.getUsage(), UsageE::ENetMonitor);
}

TEST(EnergymeterStatusRecord, StartsOfflineWithItsFlagRaised)
{
    const EnergymeterStatus status;
    EXPECT_EQ(status.connectionState.get(), ConnectionStateE::Offline);
    EXPECT_TRUE(status.connectionState.isChanged());
    EXPECT_FALSE(status.measurement.isChanged());
    EXPECT_EQ(status.measurement.get(), Measurement{});
}

}  // namespace
