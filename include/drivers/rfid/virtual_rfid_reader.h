// A simulated card reader: always usable once configured, it reports the card texts that the
// HTTP API's simulator injects and a connection state that the API sets.
//
// Lock: none. Its operations run on the calling thread (an HTTP worker, the RFID manager) and
// call the callbacks there; the connection state is the base's atomic.
#pragma once

#include "drivers/rfid/rfid_reader_base.h"

namespace stl::driver::rfid {

class VirtualRFIDReader : public RFIDReaderBase {
public:
    VirtualRFIDReader() : RFIDReaderBase(ManufacturerE::Virtual, ModelE::Virtual, ConnectionTypeE::Virtual) {}

    // Goes online and announces it; always Ok.
    stl::ErrorE configureHardwareCustom() override;
    // Goes offline and announces it.
    void deinitHardwareCustom() override;

    // Reports the card text through the card-read callback while online; false when offline.
    bool simulateScan(const stl::String& uid);
    // Stores and announces a state that differs from the current one; an unchanged state does
    // nothing.
    void setSimulatedConnectionState(RFIDConnectionStateE state);
};

}  // namespace stl::driver::rfid
