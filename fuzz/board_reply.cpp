// Replies of the charge-controller board as its driver checks and reads them: the control-reply
// check of every protocol version with its CRC and head checks, the field decoding of a reply
// that passed, the vendor-string reply and the configuration reply.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "zarn/cp/manufacturer/dorvane/evse/evse_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dv = zarn::dorvane;
    const dv::Frame reply = zarn::fuzz::inputBytes(data, size);
    // The EVSE id the station expects: taken from the reply itself half of the time, so that the
    // checks after the id comparison are reached too.
    const uint32_t evseId = size >= dv::kHeadLength && (size & 1) ? zarn::pktU32(reply, 4) : 1;

    for (const bool firmwareBelow5 : {true, false}) {
        dv::ControlVersionE version = dv::ControlVersionE::V2;
        if (dv::checkControlReply(reply, firmwareBelow5, evseId, version) == stl::ErrorE::Ok) {
            dv::decodeControlReply(reply, version);
        }
    }
    stl::String text;
    dv::processVendorStringString(reply, evseId, text);
    dv::processConfigurationPacketResponse(reply, evseId);
    return 0;
}
