// The device manager's answers to the Dorvane boards' questions about the station.
#include "zarn/zarn_device_evse_state.h"

#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_device.h"

namespace zarn {

bool DeviceEVSEStationState::maintenance() const
{
    return DeviceManager::instance().inMaintenance();
}

bool DeviceEVSEStationState::autoAuthorize() const
{
    return DeviceManager::instance().autoAuthorize();
}

bool DeviceEVSEStationState::timersEnabled() const
{
    return AuthTimerManager::enabled();
}

bool DeviceEVSEStationState::timerOpen(cp::InternalId& id) const
{
    stl::LockGuard<stl::Mutex> guard(AuthTimerManager::m_lock);
    return AuthTimerManager::_mayAuthorize(id);
}

const IEVSEStationState& deviceEVSEStationState()
{
    // Without state of its own and never destroyed, so that a board polling during process exit
    // still finds it.
    static const DeviceEVSEStationState* const s_state = new DeviceEVSEStationState();
    return *s_state;
}

}  // namespace zarn
