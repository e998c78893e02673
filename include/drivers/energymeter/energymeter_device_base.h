// The energy-meter driver model: the reading record every driver reports, the status record the
// manager keeps per meter, the enumerations with their fixed texts, and the abstract driver base
// through which a driver reports each reading (or the loss of its meter) to its owner. Also the
// model bases that add nothing, and the pulse drivers, whose pulses the charge point's EVSE board
// counts itself, so they do no I/O and stay online.
//
// Lock: none. The owner installs the callback argument and the callback before it starts the
// driver and does not change them afterwards; the callback runs on the driver's own thread and
// must not assume any lock of the owner. The text tables are constants.
#pragma once

#include <cstdint>

#include "stl/error.h"
#include "stl/parameter.h"
#include "stl/string.h"

namespace stl::driver::energymeter {

// How the meter is reached.
enum class ConnectionTypeE : uint32_t { Unknown = 0, Ip = 1, RS485 = 2, Pulse = 3, PulseEvse = 4, Simulator = 5 };
enum class ManufacturerE : uint32_t {
    Unknown = 0,
    Eastron = 1,
    CarloGavazzi = 2,
    Shelly = 3,
    ZarnTech = 4,
    Noark = 5,
    Simulator = 6
};
enum class ModelE : uint32_t {
    Unknown = 0,
    SDM320C = 1,
    SDM630 = 2,
    Shelly3EM = 3,
    Shelly3EM63G3 = 4,
    EM340 = 5,
    EX9EMS = 6,
    ZarnMeter = 7,
    ZarnMeter2 = 8,
    Simulator = 9
};
// The meter's role: the meter of one charge point, or the one at the station's grid connection.
enum class UsageE : uint32_t { Unknown = 0, EVSEMonitor = 1, ENetMonitor = 2 };
// Who counts the pulses of a pulse meter: the charge point's EVSE board, or a controller pin.
enum class PulseModeE : uint32_t { Evse = 0, Gpio = 1 };
// State a meter's driver reports: 1 offline, 2 online; 0 when none was set (no driver reports it).
enum class ConnectionStateE : uint32_t { Unknown = 0, Offline = 1, Online = 2 };
// Phase layout given at construction: 0 single-phase, 2 three-phase. Stored only.
enum class PhaseE : uint32_t { Single = 0, Three = 2 };
// The Modbus function of a register read; the value is the function code on the wire.
enum class ModbusFunctionE : uint8_t { ReadHoldingRegisters = 3, ReadInputRegisters = 4 };

// The reading of one line.
struct LineMeasurement {
    float current = 0.0F;       // A
    float voltage = 0.0F;       // V, line to neutral
    float frequency = 0.0F;     // Hz
    float power_factor = 0.0F;  // sign: direction of the power on the line

    bool operator==(const LineMeasurement& o) const
    {
        return current == o.current && voltage == o.voltage && frequency == o.frequency &&
               power_factor == o.power_factor;
    }
    bool operator!=(const LineMeasurement& o) const { return !(*this == o); }
};

// One complete reading; a single-phase meter fills L1 only.
struct Measurement {
    LineMeasurement phases[3];  // L1, L2, L3
    float total_power = 0.0F;   // W
    float total_energy = 0.0F;  // Wh

    bool operator==(const Measurement& o) const
    {
        return phases[0] == o.phases[0] && phases[1] == o.phases[1] && phases[2] == o.phases[2] &&
               total_power == o.total_power && total_energy == o.total_energy;
    }
    bool operator!=(const Measurement& o) const { return !(*this == o); }
};

// A driver's status as the manager keeps it: the state starts offline with its flag raised.
struct EnergymeterStatus {
    EnergymeterStatus() { connectionState.markChanged(); }
    stl::Parameter<ConnectionStateE> connectionState{ConnectionStateE::Offline};
    stl::Parameter<Measurement> measurement;
};

// Texts of the enumerations; each lives for the whole run. Callers pass listed values only.
const stl::String& emConnectionTypeToString(ConnectionTypeE value);
const stl::String& emManufacturerToString(ManufacturerE value);
const stl::String& emModelToString(ModelE value);
const stl::String& emUsageToString(UsageE value);
const stl::String& emPulseModeToString(PulseModeE value);
// The first value whose text equals `text` ignoring ASCII case; the fall-back (0, evse for the
// pulse mode) with a warning when none does.
ConnectionTypeE stringToEmConnectionType(const stl::String& text);
ManufacturerE stringToEmManufacturer(const stl::String& text);
ModelE stringToEmModel(const stl::String& text);
UsageE stringToEmUsage(const stl::String& text);
PulseModeE stringToEmPulseMode(const stl::String& text);

// Called by a driver from its own thread with a copy of the reading, the state and the argument.
using StatusUpdateCb = void (*)(Measurement measurement, ConnectionStateE state, void* arg);

class EnergymeterDeviceBase {
public:
    EnergymeterDeviceBase(ManufacturerE manufacturer, ModelE model, UsageE usage, PhaseE phase,
                          ConnectionTypeE connectionType, ConnectionStateE initialState);
    virtual ~EnergymeterDeviceBase() = default;

    EnergymeterDeviceBase(const EnergymeterDeviceBase&) = delete;
    EnergymeterDeviceBase& operator=(const EnergymeterDeviceBase&) = delete;

    // Starts the driver; Ok on success.
    virtual stl::ErrorE configureHardwareCustom() = 0;
    // Stops the driver; safe when it was not started.
    virtual void deinitHardwareCustom() = 0;
    virtual bool isSimulator() const { return false; }
    virtual stl::String getScenario() const { return "none"; }
    virtual void setScenario(const stl::String& /*name*/) {}

    ManufacturerE getManufacturer() const { return m_manufacturer; }
    ModelE getModel() const { return m_model; }
    UsageE getUsage() const { return m_usage; }
    PhaseE getPhase() const { return m_phase; }
    ConnectionTypeE getConnectionType() const { return m_connectionType; }
    ConnectionStateE connectionState() const { return m_connectionState; }

    // The argument handed back on every call; must not be null.
    void setArg(void* arg);
    // The status callback; must not be null.
    void setStatusUpdateCb(StatusUpdateCb callback);

protected:
    // Calls the callback when one is installed.
    void report(const Measurement& measurement, ConnectionStateE state) const;
    bool hasCallback() const { return m_statusCb != nullptr; }
    void setConnectionState(ConnectionStateE state) { m_connectionState = state; }

private:
    ManufacturerE m_manufacturer;
    ModelE m_model;
    UsageE m_usage;
    PhaseE m_phase;
    ConnectionTypeE m_connectionType;
    StatusUpdateCb m_statusCb = nullptr;
    void* m_arg = nullptr;
    ConnectionStateE m_connectionState;
};

// Model bases: the attributes of one meter model, reached over any connection.
class CarloGavazziEM340Base : public EnergymeterDeviceBase {
    using EnergymeterDeviceBase::EnergymeterDeviceBase;
};
class EastronSDM320CBase : public EnergymeterDeviceBase {
    using EnergymeterDeviceBase::EnergymeterDeviceBase;
};
class EastronSDM630Base : public EnergymeterDeviceBase {
    using EnergymeterDeviceBase::EnergymeterDeviceBase;
};
class NoarkEX9EMSBase : public EnergymeterDeviceBase {
    using EnergymeterDeviceBase::EnergymeterDeviceBase;
};
class Shelly3EMBase : public EnergymeterDeviceBase {
    using EnergymeterDeviceBase::EnergymeterDeviceBase;
};
class Shelly3EM63G3Base : public EnergymeterDeviceBase {
    using EnergymeterDeviceBase::EnergymeterDeviceBase;
};

// A meter whose pulse output the charge point's EVSE board counts: no I/O, always online, never
// reports.
template <typename ModelBase, ManufacturerE Manufacturer, ModelE Model, PhaseE Phase>
class PulseEvseMeter : public ModelBase {
public:
    explicit PulseEvseMeter(UsageE usage)
        : ModelBase(Manufacturer, Model, usage, Phase, ConnectionTypeE::PulseEvse, ConnectionStateE::Online)
    {
    }
    stl::ErrorE configureHardwareCustom() override { return stl::ErrorE::Ok; }
    void deinitHardwareCustom() override {}
};

using CarloGavazziEM340_PulseEVSE =
    PulseEvseMeter<CarloGavazziEM340Base, ManufacturerE::CarloGavazzi, ModelE::EM340, PhaseE::Three>;
using EastronSDM320C_PulseEVSE =
    PulseEvseMeter<EastronSDM320CBase, ManufacturerE::Eastron, ModelE::SDM320C, PhaseE::Single>;
using EastronSDM630_PulseEVSE =
    PulseEvseMeter<EastronSDM630Base, ManufacturerE::Eastron, ModelE::SDM630, PhaseE::Three>;
using NoarkEX9EMS_PulseEVSE = PulseEvseMeter<NoarkEX9EMSBase, ManufacturerE::Noark, ModelE::EX9EMS, PhaseE::Three>;

}  // namespace stl::driver::energymeter
