#include "zarn/ws/publish_duties.h"

#include "drivers/rfid/elatec_hid_flasher.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_energymeter_manager.h"
#include "zarn/zarn_enums.h"

namespace zarn::ws {

void runDeviceDuties()
{
    DeviceManager& device = DeviceManager::instance();
    if (device.stopping()) {
        return;
    }
    device.checkTemporaryDeactivation();
    device.checkOcppConnectionLossDeauth();
    const bool maintenance = device.deviceGet().status.status.get() == device::StateE::Maintenance;
    cp::GeneralCPManager::instance().checkAuthTimers(device.autoAuthorize(), maintenance);
    // Charge points paused because their paired meter dropped out resume once it is back.
    EnergymeterManager::instance().checkPendingResumes();
}

void runCardReaderDuties()
{
    // Detection, then the switch when a reader in keyboard mode was found.
    stl::driver::rfid::ElatecHidFlasher::instance().step();
}

}  // namespace zarn::ws
