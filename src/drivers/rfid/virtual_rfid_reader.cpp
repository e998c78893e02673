#include "drivers/rfid/virtual_rfid_reader.h"

#include "log/logging.h"

namespace stl::driver::rfid {

stl::ErrorE VirtualRFIDReader::configureHardwareCustom()
{
    LOG_INFO("[VirtualRFID] Virtual reader configured — always online");
    storeConnectionState(RFIDConnectionStateE::Online);
    notifyStatus(RFIDConnectionStateE::Online);
    return stl::ErrorE::Ok;
}

void VirtualRFIDReader::deinitHardwareCustom()
{
    storeConnectionState(RFIDConnectionStateE::Offline);
    notifyStatus(RFIDConnectionStateE::Offline);
}

bool VirtualRFIDReader::simulateScan(const stl::String& uid)
{
    if (connectionState() != RFIDConnectionStateE::Online) {
        LOG_WARN("[VirtualRFID] Scan ignored — reader is offline");
        return false;
    }
    LOG_INFO("[VirtualRFID] Simulated card scan: {}", uid);
    notifyCardRead(uid);
    return true;
}

void VirtualRFIDReader::setSimulatedConnectionState(RFIDConnectionStateE state)
{
    if (connectionState() == state) {
        return;
    }
    LOG_INFO("[VirtualRFID] Connection state changed to {}",
             state == RFIDConnectionStateE::Online ? "Online" : "Offline");
    storeConnectionState(state);
    notifyStatus(state);
}

}  // namespace stl::driver::rfid
