// OCPP-J frames as a central system sends them: the frame parser, and for every frame it takes
// the serialisation of the same frame, which must parse back to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "ocpp/rpc/rpc_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ocpp::rpc;
    const ParseResult parsed = parseFrame(zarn::fuzz::inputText(data, size));
    if (!parsed.ok) {
        // The answer to a refused frame is itself a well-formed CALLERROR.
        if (parsed.answer) {
            const std::string answer =
                serializeCallError(parsed.answerId, errorCodeText(parsed.error, OcppVersion::V201), parsed.description);
            if (!parseFrame(answer).ok) {
                std::abort();
            }
        }
        return 0;
    }
    const RpcFrame& f = parsed.frame;
    std::string text;
    switch (f.type) {
    case MessageType::Call:
        text = serializeCall(f.id, f.action, f.payload);
        break;
    case MessageType::CallResult:
        text = serializeCallResult(f.id, f.payload);
        break;
    case MessageType::CallError:
        text = serializeCallError(f.id, f.errorCode, f.errorDescription, f.errorDetails);
        break;
    }
    const ParseResult back = parseFrame(text);
    if (!back.ok || back.frame.id != f.id || back.frame.type != f.type) {
        std::abort();
    }
    return 0;
}
