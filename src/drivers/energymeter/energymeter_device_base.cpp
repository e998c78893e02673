#include "drivers/energymeter/energymeter_device_base.h"

#include "drivers/text_table.h"
#include "log/logging.h"
#include "stl/assert.h"

namespace stl::driver::energymeter {

namespace {

const stl::String kConnectionTypes[6] = {"unknown", "ip", "rs485", "pulse", "pulse_evse", "simulator"};
const stl::String kManufacturers[7] = {"Unknown",   "Eastron", "Carlo Gavazzi", "Shelly",
                                       "ZARN tech", "Noark",   "Simulator"};
const stl::String kModels[10] = {"Unknown", "SDM320C", "SDM630",     "3EM",          "3EM_63_G3",
                                 "EM340",   "EX9EMS",  "ZARN meter", "ZARN meter 2", "Simulator"};
const stl::String kUsages[3] = {"Unknown", "EVSE Monitor", "ENet Monitor"};
const stl::String kPulseModes[2] = {"evse", "gpio"};

template <size_t N>
const stl::String& row(const stl::String (&table)[N], uint32_t value, bool checked)
{
    if (checked) {
        stl::_Assert(value < N, "energymeter_device_base", __LINE__);
    }
    return table[value < N ? value : 0];
}

}  // namespace

const stl::String& emConnectionTypeToString(ConnectionTypeE value)
{
    return row(kConnectionTypes, static_cast<uint32_t>(value), false);
}
const stl::String& emManufacturerToString(ManufacturerE value)
{
    return row(kManufacturers, static_cast<uint32_t>(value), false);
}
const stl::String& emModelToString(ModelE value)
{
    return row(kModels, static_cast<uint32_t>(value), false);
}
const stl::String& emUsageToString(UsageE value)
{
    return row(kUsages, static_cast<uint32_t>(value), true);
}
const stl::String& emPulseModeToString(PulseModeE value)
{
    return row(kPulseModes, static_cast<uint32_t>(value), true);
}

ConnectionTypeE stringToEmConnectionType(const stl::String& text)
{
    return enumFromText(kConnectionTypes, text, "connection type", ConnectionTypeE::Unknown);
}

ManufacturerE stringToEmManufacturer(const stl::String& text)
{
    return enumFromText(kManufacturers, text, "manufacturer", ManufacturerE::Unknown);
}

ModelE stringToEmModel(const stl::String& text)
{
    return enumFromText(kModels, text, "model", ModelE::Unknown);
}

UsageE stringToEmUsage(const stl::String& text)
{
    return enumFromText(kUsages, text, "usage", UsageE::Unknown);
}

PulseModeE stringToEmPulseMode(const stl::String& text)
{
    const long index = findText(kPulseModes, text);
    if (index < 0) {
        LOG_WARN("Invalid pulse mode \"{}\", defaulting to evse", text);
        return PulseModeE::Evse;
    }
    return static_cast<PulseModeE>(index);
}

EnergymeterDeviceBase::EnergymeterDeviceBase(ManufacturerE manufacturer, ModelE model, UsageE usage, PhaseE phase,
                                             ConnectionTypeE connectionType, ConnectionStateE initialState)
    : m_manufacturer(manufacturer),
      m_model(model),
      m_usage(usage),
      m_phase(phase),
      m_connectionType(connectionType),
      m_connectionState(initialState)
{
}

void EnergymeterDeviceBase::setArg(void* arg)
{
    stl::_Assert(arg != nullptr, "energymeter_device_base", __LINE__);
    m_arg = arg;
}

void EnergymeterDeviceBase::setStatusUpdateCb(StatusUpdateCb callback)
{
    stl::_Assert(callback != nullptr, "energymeter_device_base", __LINE__);
    m_statusCb = callback;
}

void EnergymeterDeviceBase::report(const Measurement& measurement, ConnectionStateE state) const
{
    if (m_statusCb != nullptr) {
        m_statusCb(measurement, state, m_arg);
    }
}

}  // namespace stl::driver::energymeter
