// Discovery frames of other stations as they arrive over UDP: the length and CRC checks of the
// datagram and the payload reader behind them. Inputs whose first byte is odd are also wrapped
// in a correct frame first, so that the payload reader sees every input and not only the few
// whose CRC happens to match.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "zarn/coordination/discovery_frame.h"

namespace {

void decode(const uint8_t* data, size_t size)
{
    namespace discovery = zarn::coordination::discovery;
    const discovery::FrameCheck check = discovery::checkFrame(data, size);
    if (check.result != discovery::FrameCheckE::Ok) {
        return;
    }
    discovery::DiscoveryPayload payload;
    try {
        discovery::readPayload(data + discovery::kPayloadOffset, check.length, payload);
    } catch (const nlohmann::json::exception&) {
        // Refused like the server refuses it.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)zarn::fuzz::kLogsSilenced;
    decode(data, size);
    if (size > 0 && (data[0] & 1) != 0) {
        const std::string payload = zarn::fuzz::inputText(data + 1, size - 1);
        const std::vector<uint8_t> frame = zarn::coordination::discovery::encodeFrame(payload);
        decode(frame.data(), frame.size());
    }
    return 0;
}
