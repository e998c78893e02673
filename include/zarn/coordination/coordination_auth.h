// Signing and checking of coordination messages, and the master's challenge handshake, for the
// station coordination service. It owns the group's signer (PQAuthenticator), the replay cache
// of accepted nonces and the pending challenges; it reaches the rest of the system only through
// its seams: the clock (UTC milliseconds), the send to one peer address and the station table's
// authenticated flag.
//
// With a key every incoming message is checked, cheapest first: "nonce" (32 lowercase hex
// digits), "signature" (4412 Base64 characters), "timestamp" (within 30 s either way, and not
// from before the key was loaded), "station_id" (non-empty, not this station's), then the
// replay cache, then the signature over the canonical text. Nonces are cached on success only.
//
// Lock: m_lock (stl::Mutex, not recursive) guards the identity, the replay cache, the pending
// challenges, the key load time and the warning limiter. Lock order: the coordination service's
// lock, then m_lock, then the authenticator's lock. The send and station-table seams are called
// without m_lock, and the caller of the handshake operations must not hold a lock that they
// take; the clock is read under m_lock and takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/functional.h"
#include "stl/mutex.h"
#include "stl/string.h"
#include "zarn/coordination/coordination_message.h"
#include "zarn/coordination/pq_authenticator.h"

namespace zarn::coordination {

class CoordinationAuth {
public:
    static constexpr uint64_t kMaxAgeMs = 30000;         // accepted age and lead of "timestamp"
    static constexpr uint64_t kNonceLifetimeMs = 60000;  // replay cache entry lifetime
    static constexpr size_t kReplayCacheCapacity = 16384;
    static constexpr uint64_t kWarningIntervalMs = 10000;  // one age warning per interval at most

    using Clock = stl::Function<uint64_t()>;
    // Sends one message to the peer at `address`; false when it could not.
    using Send = stl::Function<bool(const stl::String& address, const nlohmann::json& message)>;
    // Sets the station's authenticated flag and refreshes its last-seen time; false when the
    // station is not in the table.
    using MarkAuthenticated = stl::Function<bool(const stl::String& stationId)>;

    CoordinationAuth();
    CoordinationAuth(const CoordinationAuth&) = delete;
    CoordinationAuth& operator=(const CoordinationAuth&) = delete;

    void setClock(Clock clock);
    void setSend(Send send);
    void setMarkAuthenticated(MarkAuthenticated mark);
    void setIdentity(const stl::String& stationId, uint64_t topologicalGroupId, uint64_t energyGroupId, bool isMaster);

    // Installs the group key from its seed (a reload drops the pending challenges and the
    // replay cache); the random pair is for tests.
    bool loadSeed(const uint8_t* seed, size_t length);
    bool generateKeyPair();
    void removeKey();
    bool hasKey() const;
    stl::String keyId() const;
    const char* backendName() const;

    // The signed wire form: the message's members, a fresh "nonce", and "signature" over the
    // canonical text of the rest ("" without a key or when signing fails).
    nlohmann::json signAndSerialize(const CoordinationMessageBase& message);
    // True when the message passes every check above. Each refusal is one warning line, or, with
    // `refusal` given, its reason written there and nothing logged (the caller summarises).
    bool verifyIncomingMessage(const nlohmann::json& message, std::string* refusal = nullptr);
    // Drops the nonces accepted more than kNonceLifetimeMs ago (the coordination worker calls it
    // periodically; a full cache also evicts before it refuses).
    void evictExpiredNonces();

    // A sync session's challenge answer: the 32 challenge bytes signed under the sync context
    // with the group key, and its check (empty / false without a key).
    stl::String signSyncChallenge(const stl::String& challenge);
    bool verifySyncChallenge(const stl::String& challenge, const stl::String& signature) const;
    // A sync session's MAC key: HKDF-SHA256 of the group seed salted with the 32 challenge bytes
    // (SyncSessionMac::keyInfo gives `info`); false without a key or for another challenge.
    bool deriveSyncSessionKey(const stl::String& challenge, const std::string& info,
                              std::array<uint8_t, 32>& key) const;

    // The handshake. The master sends a challenge to a station it has just learned of; the
    // station answers; the master checks the answer and marks the station.
    void initiateAuthentication(const stl::String& stationId, const stl::String& address);
    void handleAuthChallenge(const nlohmann::json& message, const stl::String& source);
    void handleAuthResponse(const nlohmann::json& message, const stl::String& source);
    bool hasPendingChallenge(const stl::String& stationId) const;
    // Drops one station's open challenge, or all of them (an emptied station table).
    void dropPendingChallenge(const stl::String& stationId);
    void clearPendingChallenges();

    // The members sorted by key, compact, UTF-8 unescaped; false for text that is not UTF-8.
    static bool canonicalText(const nlohmann::json& message, std::string& out);

private:
    uint64_t _now() const;
    bool _refuse(const char* reason, std::string* refusal);
    void _evictExpiredLocked(uint64_t now);

    mutable stl::Mutex m_lock{stl::String("CoordinationAuth")};
    PQAuthenticator m_authenticator;
    Clock m_clock;
    Send m_send;
    MarkAuthenticated m_markAuthenticated;
    stl::String m_stationId;
    uint64_t m_topologicalGroupId = 0;
    uint64_t m_energyGroupId = 0;
    bool m_isMaster = false;
    uint64_t m_keyLoadedAtMs = 0;
    std::map<std::string, uint64_t> m_replayCache;           // nonce -> acceptance time
    std::map<std::string, std::string> m_pendingChallenges;  // station id -> challenge
    uint64_t m_lastAgeWarningMs = 0;
    uint64_t m_suppressedAgeWarnings = 0;
};

}  // namespace zarn::coordination
