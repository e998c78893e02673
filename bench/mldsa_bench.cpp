// ML-DSA-65 operations per second: the built-in implementation, the TLS library's where its
// probe passes, and the independent peer (node, tests/system/mldsa_peer.mjs) beside them.
// Messages: a canonical HEARTBEAT and 87,400 bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zarn/coordination/coordination_auth.h"
#include "zarn/coordination/pq/signature_backend.h"

namespace {

using namespace zarn::coordination::pq;
using Bytes = std::vector<uint8_t>;

constexpr double kSecondsEach = 1.0;

double perSecond(const std::function<void()>& operation)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(kSecondsEach);
    long count = 0;
    while (Clock::now() < end) {
        operation();
        ++count;
    }
    return static_cast<double>(count) / std::chrono::duration<double>(Clock::now() - start).count();
}

const char* kHeartbeat =
    "{\"authenticated\":false,\"energy_group_id\":7,\"nonce\":\"00112233445566778899aabbccddeeff\","
    "\"station_id\":\"ZRN-0001\",\"timestamp\":1767225600000,\"topological_group_id\":3,\"type\":\"HEARTBEAT\"}";

struct Figures {
    double keygen = 0;
    double signHedged[2] = {};
    double signDeterministic[2] = {};
    double verify[2] = {};
};

Figures measure(ISignatureBackend& backend, const Bytes messages[2])
{
    Figures figures;
    uint8_t seed[32];
    for (int i = 0; i < 32; ++i) {
        seed[i] = static_cast<uint8_t>(i);
    }
    Bytes publicKey(mldsa65::kPublicKeyBytes);
    Bytes secretKey(mldsa65::kSecretKeyBytes);
    Bytes signature(mldsa65::kSignatureBytes);
    const uint8_t zero[32] = {};
    figures.keygen = perSecond([&] { backend.keypairFromSeed(seed, publicKey.data(), secretKey.data()); });
    for (int m = 0; m < 2; ++m) {
        const Bytes& message = messages[m];
        figures.signHedged[m] = perSecond([&] {
            signHedged(backend, signature.data(), secretKey.data(), message.data(), message.size(), nullptr, 0);
        });
        figures.signDeterministic[m] = perSecond([&] {
            backend.sign(signature.data(), secretKey.data(), message.data(), message.size(), nullptr, 0, zero);
        });
        figures.verify[m] = perSecond([&] {
            backend.verify(publicKey.data(), message.data(), message.size(), nullptr, 0, signature.data(),
                           signature.size());
        });
    }
    return figures;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-10s keygen/s %8.0f\n", name, f.keygen);
    const char* messageNames[2] = {"HEARTBEAT", "87400 B"};
    for (int m = 0; m < 2; ++m) {
        std::printf("%-10s %-9s sign hedged/s %8.0f  sign deterministic/s %8.0f  verify/s %8.0f\n", name,
                    messageNames[m], f.signHedged[m], f.signDeterministic[m], f.verify[m]);
    }
}

bool peerFigures(Figures& figures)
{
    const std::string command =
        std::string("node '") + ZARN_SOURCE_DIR "/tests/system/mldsa_peer.mjs' bench " + std::to_string(kSecondsEach);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, got);
    }
    if (::pclose(pipe) != 0) {
        return false;
    }
    const nlohmann::json json = nlohmann::json::parse(out, nullptr, false);
    if (!json.is_object()) {
        return false;
    }
    figures.keygen = json["keygen"].get<double>();
    const char* keys[2] = {"heartbeat", "large"};
    for (int m = 0; m < 2; ++m) {
        figures.signHedged[m] = json[keys[m]]["sign_hedged"].get<double>();
        figures.signDeterministic[m] = json[keys[m]]["sign_deterministic"].get<double>();
        figures.verify[m] = json[keys[m]]["verify"].get<double>();
    }
    return true;
}

// A HEARTBEAT signed into its envelope and checked by a second station of the same key,
// against a bare signature and verification of the same canonical text.
void envelopeOverhead()
{
    using zarn::coordination::CoordinationAuth;
    using zarn::coordination::CoordinationMessageBase;
    using zarn::coordination::MessageTypeE;
    using zarn::coordination::PQAuthenticator;
    uint8_t seed[32];
    for (int i = 0; i < 32; ++i) {
        seed[i] = static_cast<uint8_t>(i);
    }
    constexpr uint64_t kNow = 1767225600000;
    CoordinationAuth sender;
    CoordinationAuth receiver;
    for (CoordinationAuth* station : {&sender, &receiver}) {
        station->setClock([] { return kNow; });
        station->loadSeed(seed, sizeof(seed));
    }
    sender.setIdentity("ZRN-0001", 3, 7, false);
    receiver.setIdentity("ZRN-0002", 3, 7, true);
    CoordinationMessageBase heartbeat(MessageTypeE::HEARTBEAT);
    heartbeat.station_id = "ZRN-0001";
    heartbeat.timestamp = kNow;
    long refused = 0;
    const double enveloped =
        perSecond([&] { refused += receiver.verifyIncomingMessage(sender.signAndSerialize(heartbeat)) ? 0 : 1; });

    PQAuthenticator bare;
    bare.loadSeed(seed, sizeof(seed));
    nlohmann::json json = heartbeat.serialize();
    json["nonce"] = "00112233445566778899aabbccddeeff";
    const std::string canonical = json.dump();
    const auto* data = reinterpret_cast<const uint8_t*>(canonical.data());
    std::vector<uint8_t> signature;
    const double plain = perSecond([&] {
        bare.signData(data, canonical.size(), PQAuthenticator::kMessageContext, signature);
        bare.verifyData(data, canonical.size(), PQAuthenticator::kMessageContext, signature);
    });
    std::printf(
        "envelope   HEARTBEAT signAndSerialize+verifyIncomingMessage/s %8.0f  bare sign+verify/s %8.0f  "
        "cost ratio %.2f%s\n",
        enveloped, plain, plain / enveloped, refused > 0 ? "  (SOME REFUSED)" : "");
}

}  // namespace

int main()
{
    const std::string heartbeat(kHeartbeat);
    const Bytes messages[2] = {Bytes(heartbeat.begin(), heartbeat.end()), Bytes(87400, 0x5a)};

    auto builtin = makeBuiltinBackend();
    print("built-in", measure(*builtin, messages));

    std::string reason;
    auto openSsl = makeOpenSslBackend(reason);
    std::string failure;
    if (openSsl && selfTest(*openSsl, failure)) {
        print("OpenSSL", measure(*openSsl, messages));
    } else {
        std::printf("%-10s unavailable (%s)\n", "OpenSSL", openSsl ? failure.c_str() : reason.c_str());
    }

    Figures noble;
    if (peerFigures(noble)) {
        print("noble", noble);
    } else {
        std::printf("%-10s unavailable (node or tests/system/node_modules missing)\n", "noble");
    }
    envelopeOverhead();
    return 0;
}
