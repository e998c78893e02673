// The per-session authentication of a sync session's data messages (header, chunk, ack,
// complete, result): after the ML-DSA-signed handshake both ends derive one HMAC-SHA256 key
// with HKDF-SHA256 from the group seed (every member of the group holds it), salted with the
// session's 32 challenge bytes and bound to the session id and both station ids, and every later
// message carries the MAC of its canonical text (its members sorted by key, compact, without
// "mac") in "mac". The text covers the type, the envelope, the session id and the sender's
// sequence number, so a message cannot be altered, replayed, reordered or moved into another
// session. The key never leaves this object and is wiped when it is replaced or destroyed.
//
// Lock: none; its owner (the sync session manager) guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/string.h"

namespace zarn::coordination {

class SyncSessionMac {
public:
    static constexpr const char* kKeyLabel = "zarn-coord-sync-mac-v1";
    static constexpr size_t kKeyBytes = 32;
    static constexpr size_t kMacHexLength = 64;  // HMAC-SHA256 as lowercase hex
    using Key = std::array<uint8_t, kKeyBytes>;

    SyncSessionMac() = default;
    ~SyncSessionMac();
    SyncSessionMac(const SyncSessionMac&) = default;  // sessions are reset by assignment
    SyncSessionMac& operator=(const SyncSessionMac&) = default;

    // The HKDF "info" of a session: the label, the session id, the initiator's and the target's
    // station id, each ended by a zero byte.
    static std::string keyInfo(const stl::String& sessionId, const stl::String& initiatorId,
                               const stl::String& targetId);
    // HKDF-SHA256 of `seed` with `salt` and `info` into `out`; false (and `out` zeroed) on failure.
    static bool deriveKey(const uint8_t* seed, size_t seedLength, const uint8_t* salt, size_t saltLength,
                          const std::string& info, Key& out);

    // Takes the key (and wipes the caller's copy); clear() wipes it.
    void setKey(Key& key);
    void clear();
    bool hasKey() const { return m_hasKey; }

    // The wire text of a message given without "mac": its canonical text with "mac" added as
    // the last member; empty without a key or for text that is not UTF-8.
    std::string seal(const nlohmann::json& body) const;
    // True when `mac` is the MAC of the canonical text of `body` (without "mac"), compared in
    // constant time; false without a key.
    bool check(const nlohmann::json& body, const stl::String& mac) const;

private:
    bool _mac(const std::string& text, char (&hex)[kMacHexLength + 1]) const;

    Key m_key{};
    bool m_hasKey = false;
};

}  // namespace zarn::coordination
