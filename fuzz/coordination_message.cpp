// Coordination messages of other stations as they come in over the local WebSocket server: the
// envelope check (nonce, signature, age, replay) of an authenticator holding a group key, the
// challenge handshake's two messages, and the coordination service's dispatch with unsigned
// messages accepted, so that every message reader behind it is reached.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "zarn/coordination/coordination_auth.h"
#include "zarn/coordination/coordination_message.h"
#include "zarn/coordination/group_key_store.h"
#include "zarn/coordination/station_coordination_service.h"
#include "zarn/ws/frame_text.h"

namespace {

// A fixed clock inside the accepted age of the corpus's timestamps.
constexpr uint64_t kNowMs = 1767225600000;

zarn::coordination::CoordinationAuth& keyedAuthenticator()
{
    static zarn::coordination::CoordinationAuth auth;
    static const bool ready = [] {
        auth.setClock([] { return kNowMs; });
        auth.setSend([](const stl::String&, const nlohmann::json&) { return true; });
        auth.setMarkAuthenticated([](const stl::String&) { return true; });
        auth.setIdentity(stl::String("fuzz-station"), 1, 1, true);
        const uint8_t seed[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
        return auth.loadSeed(seed, sizeof(seed));
    }();
    if (!ready) {
        __builtin_trap();
    }
    return auth;
}

zarn::coordination::StationCoordinationService& unsignedService()
{
    auto& service = zarn::coordination::StationCoordinationService::instance();
    static const bool ready = [&service] {
        service.setStationId(stl::String("fuzz-station"));
        service.setAllowUnsigned(true);
        return true;
    }();
    (void)ready;
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = zarn::fuzz::inputText(data, size);
    zarn::coordination::GroupKeyStore::Seed seed{};
    zarn::coordination::GroupKeyStore::parseHex(text, seed);

    nlohmann::json message;
    std::string error;
    if (!zarn::ws::parseClientFrame(text, message, error)) {
        return 0;
    }
    zarn::coordination::CoordinationMessageBase envelope;
    envelope.deserialize(message);

    auto& auth = keyedAuthenticator();
    auth.verifyIncomingMessage(message);
    auth.handleAuthChallenge(message, stl::String("127.0.0.2"));
    auth.handleAuthResponse(message, stl::String("127.0.0.2"));

    unsignedService().handleMessage(message, stl::String("127.0.0.2"));
    return 0;
}
