#include "zarn/ws/publish_duties.h"

#include "drivers/rfid/elatec_hid_flasher.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_enums.h"

namespace zarn::ws {

namespace {

// Resumes charge points that were paused because their paired energy meter dropped out, once the
// meter is back. The energy-meter manager does not offer this check yet; until it does there is
// no pause to end.
void checkPairedMeterResumes() {}

}  // namespace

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
    checkPairedMeterResumes();
}

void runCardReaderDuties()
{
    // Detection, then the switch when a reader in keyboard mode was found.
    stl::driver::rfid::ElatecHidFlasher::instance().step();
}

}  // namespace zarn::ws
