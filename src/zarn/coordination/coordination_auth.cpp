#include "zarn/coordination/coordination_auth.h"

#include "log/logging.h"
#include "parsers/json.h"
#include "stl/time.h"
#include "zarn/coordination/auth_messages.h"

namespace zarn::coordination {
namespace {

std::string text(const stl::String& value)
{
    return std::string(value.c_str(), value.length());
}

bool isNonceText(const std::string& nonce)
{
    if (nonce.size() != 2 * PQAuthenticator::kNonceBytes) {
        return false;
    }
    for (char c : nonce) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

const nlohmann::json* member(const nlohmann::json& message, const char* key)
{
    const auto found = message.find(key);
    return found == message.end() ? nullptr : &*found;
}

}  // namespace

CoordinationAuth::CoordinationAuth() = default;

void CoordinationAuth::setClock(Clock clock)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_clock = std::move(clock);
}

void CoordinationAuth::setSend(Send send)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_send = std::move(send);
}

void CoordinationAuth::setMarkAuthenticated(MarkAuthenticated mark)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_markAuthenticated = std::move(mark);
}

void CoordinationAuth::setIdentity(const stl::String& stationId, uint64_t topologicalGroupId, uint64_t energyGroupId,
                                   bool isMaster)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_stationId = stationId;
    m_topologicalGroupId = topologicalGroupId;
    m_energyGroupId = energyGroupId;
    m_isMaster = isMaster;
}

uint64_t CoordinationAuth::_now() const
{
    if (m_clock) {
        return m_clock();
    }
    return static_cast<uint64_t>(stl::time::getUTCTimestamp().value());
}

bool CoordinationAuth::loadSeed(const uint8_t* seed, size_t length)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_pendingChallenges.clear();
    m_replayCache.clear();
    m_keyLoadedAtMs = _now();
    return m_authenticator.loadSeed(seed, length);
}

bool CoordinationAuth::generateKeyPair()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_pendingChallenges.clear();
    m_replayCache.clear();
    m_keyLoadedAtMs = _now();
    return m_authenticator.generateKeyPair();
}

void CoordinationAuth::removeKey()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_pendingChallenges.clear();
    m_replayCache.clear();
    m_authenticator.cleanup();
}

bool CoordinationAuth::hasKey() const
{
    return m_authenticator.hasKeyPair();
}

stl::String CoordinationAuth::signSyncChallenge(const stl::String& challenge)
{
    return m_authenticator.signChallenge(challenge, PQAuthenticator::kSyncContext);
}

bool CoordinationAuth::verifySyncChallenge(const stl::String& challenge, const stl::String& signature) const
{
    return m_authenticator.verifyResponse(challenge, signature, PQAuthenticator::kSyncContext);
}

bool CoordinationAuth::deriveSyncSessionKey(const stl::String& challenge, const std::string& info,
                                            std::array<uint8_t, 32>& key) const
{
    const std::vector<uint8_t> salt = PQAuthenticator::base64Decode(challenge);
    if (salt.size() != PQAuthenticator::kChallengeBytes) {
        key.fill(0);
        return false;
    }
    return m_authenticator.deriveFromSeed(salt.data(), salt.size(), info, key);
}

stl::String CoordinationAuth::keyId() const
{
    return m_authenticator.keyId();
}

const char* CoordinationAuth::backendName() const
{
    return m_authenticator.backendName();
}

namespace {

std::string strictDump(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

void appendString(const std::string& text, std::string& out)
{
    if (stl::parser::isPlainJsonText(text.data(), text.size())) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
    } else {
        out.append(strictDump(nlohmann::json(text)));
    }
}

void appendCanonical(const nlohmann::json& value, std::string& out);

// An object's members in the compact dump, leaving out the member named `skip` (none when null).
void appendObject(const nlohmann::json& object, std::string& out, const char* skip)
{
    out.push_back('{');
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (skip != nullptr && it.key() == skip) {
            continue;
        }
        if (!first) {
            out.push_back(',');
        }
        first = false;
        appendString(it.key(), out);
        out.push_back(':');
        appendCanonical(it.value(), out);
    }
    out.push_back('}');
}

// The compact dump, written member by member: plain texts (all of a chunk's Base64) are copied
// as they are instead of going through the library's character-wise escaping.
void appendCanonical(const nlohmann::json& value, std::string& out)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object:
        appendObject(value, out, nullptr);
        return;
    case nlohmann::json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const nlohmann::json& element : value) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            appendCanonical(element, out);
        }
        out.push_back(']');
        return;
    }
    case nlohmann::json::value_t::string:
        appendString(value.get_ref<const std::string&>(), out);
        return;
    default:
        out.append(strictDump(value));
        return;
    }
}

}  // namespace

bool CoordinationAuth::canonicalText(const nlohmann::json& message, std::string& out)
{
    out.clear();
    try {
        appendCanonical(message, out);
        return true;
    } catch (const nlohmann::json::exception&) {
        out.clear();
        return false;
    }
}

namespace {

// The canonical text of a message object without its "signature" member; false as canonicalText.
// Written in place: a copy of a large message only to drop one member would cost as much as the
// text itself.
bool unsignedCanonicalText(const nlohmann::json& message, std::string& out)
{
    out.clear();
    try {
        appendObject(message, out, "signature");
        return true;
    } catch (const nlohmann::json::exception&) {
        out.clear();
        return false;
    }
}

}  // namespace

nlohmann::json CoordinationAuth::signAndSerialize(const CoordinationMessageBase& message)
{
    nlohmann::json json = message.serialize();
    json["nonce"] = text(PQAuthenticator::generateNonce());
    std::string canonical;
    std::vector<uint8_t> signature;
    if (canonicalText(json, canonical) &&
        m_authenticator.signData(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(),
                                 PQAuthenticator::kMessageContext, signature)) {
        json["signature"] = text(PQAuthenticator::base64Encode(signature.data(), signature.size()));
    } else {
        json["signature"] = "";
    }
    return json;
}

bool CoordinationAuth::_refuse(const char* reason, std::string* refusal)
{
    if (refusal != nullptr) {
        *refusal = reason;
    } else {
        LOG_WARN("[Coordination] {}", reason);
    }
    return false;
}

bool CoordinationAuth::verifyIncomingMessage(const nlohmann::json& message, std::string* refusal)
{
    if (!message.is_object()) {
        return _refuse("Received unsigned message, rejecting", refusal);
    }
    const nlohmann::json* signature = member(message, "signature");
    const nlohmann::json* nonce = member(message, "nonce");
    if (signature == nullptr || nonce == nullptr) {
        return _refuse("Received unsigned message, rejecting", refusal);
    }
    if (!nonce->is_string() || !isNonceText(nonce->get_ref<const std::string&>())) {
        return _refuse("Malformed nonce, rejecting message", refusal);
    }
    if (!signature->is_string() ||
        signature->get_ref<const std::string&>().size() != PQAuthenticator::kSignatureBase64Length) {
        return _refuse("Malformed signature, rejecting message", refusal);
    }
    const std::string nonceText = nonce->get<std::string>();
    const nlohmann::json* timestamp = member(message, "timestamp");
    const nlohmann::json* stationId = member(message, "station_id");

    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const uint64_t now = _now();
        if (timestamp == nullptr || !timestamp->is_number_unsigned()) {
            return _refuse("Message without a valid timestamp, rejecting", refusal);
        }
        const uint64_t sent = timestamp->get<uint64_t>();
        const bool tooOld = sent + kMaxAgeMs < now;
        const bool tooNew = sent > now + kMaxAgeMs;
        if (tooOld || tooNew || sent < m_keyLoadedAtMs) {
            if (refusal != nullptr) {
                // The caller limits the lines per connection.
                *refusal = "Message timestamp " + std::to_string(sent) + " is " +
                           (tooNew ? "in the future" : (tooOld ? "too old" : "from before the key was loaded")) +
                           " (now " + std::to_string(now) + "), rejecting";
                return false;
            }
            // Clock trouble on one peer produces a stream of these; one line per interval.
            if (m_lastAgeWarningMs == 0 || now >= m_lastAgeWarningMs + kWarningIntervalMs) {
                LOG_WARN("[Coordination] Message timestamp {} is {} (now {}, {} similar suppressed), rejecting", sent,
                         tooNew ? "in the future" : (tooOld ? "too old" : "from before the key was loaded"), now,
                         m_suppressedAgeWarnings);
                m_lastAgeWarningMs = now;
                m_suppressedAgeWarnings = 0;
            } else {
                ++m_suppressedAgeWarnings;
            }
            return false;
        }
        if (stationId == nullptr || !stationId->is_string() || stationId->get_ref<const std::string&>().empty()) {
            return _refuse("Message without a station id, rejecting", refusal);
        }
        if (stationId->get_ref<const std::string&>() == text(m_stationId)) {
            return _refuse("Message carries this station's own id, rejecting", refusal);
        }
        if (m_replayCache.count(nonceText) != 0) {
            return _refuse("Duplicate nonce detected, rejecting replay", refusal);
        }
    }

    std::string canonical;
    const std::vector<uint8_t> signatureBytes =
        PQAuthenticator::base64Decode(stl::String(signature->get_ref<const std::string&>().c_str()));
    if (!unsignedCanonicalText(message, canonical) || signatureBytes.empty() ||
        !m_authenticator.verifyData(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size(),
                                    PQAuthenticator::kMessageContext, signatureBytes)) {
        return _refuse("Signature verification failed, rejecting message", refusal);
    }

    stl::LockGuard<stl::Mutex> guard(m_lock);
    const uint64_t now = _now();
    // Checked again: a second delivery may have been verified meanwhile on another thread.
    if (m_replayCache.count(nonceText) != 0) {
        return _refuse("Duplicate nonce detected, rejecting replay", refusal);
    }
    if (m_replayCache.size() >= kReplayCacheCapacity) {
        // Expired entries make room before anything is refused (the periodic eviction may lag).
        _evictExpiredLocked(now);
        if (m_replayCache.size() >= kReplayCacheCapacity) {
            return _refuse("Replay cache full, rejecting message", refusal);
        }
    }
    m_replayCache[nonceText] = now;
    return true;
}

void CoordinationAuth::_evictExpiredLocked(uint64_t now)
{
    for (auto it = m_replayCache.begin(); it != m_replayCache.end();) {
        it = it->second + kNonceLifetimeMs < now ? m_replayCache.erase(it) : std::next(it);
    }
}

void CoordinationAuth::evictExpiredNonces()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _evictExpiredLocked(_now());
}

void CoordinationAuth::initiateAuthentication(const stl::String& stationId, const stl::String& address)
{
    if (!m_authenticator.hasKeyPair()) {
        return;
    }
    const stl::String challenge = PQAuthenticator::generateChallenge();
    if (challenge.empty()) {
        LOG_ERROR("StationCoordinationService: Failed to generate challenge for {}", stationId);
        return;
    }
    AuthChallengeMessage request;
    Send send;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        m_pendingChallenges[text(stationId)] = text(challenge);
        request.station_id = m_stationId;
        request.timestamp = _now();
        request.topological_group_id = m_topologicalGroupId;
        request.energy_group_id = m_energyGroupId;
        send = m_send;
    }
    request.challenge = challenge;
    const nlohmann::json wire = signAndSerialize(request);
    if (send) {
        send(address, wire);
    }
    LOG_DEBUG("StationCoordinationService: Sent auth challenge to {}", stationId);
}

void CoordinationAuth::handleAuthChallenge(const nlohmann::json& message, const stl::String& source)
{
    AuthResponseMessage response;
    Send send;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (m_isMaster) {
            LOG_WARN("StationCoordinationService: Master received auth challenge, ignoring");
            return;
        }
        response.station_id = m_stationId;
        response.timestamp = _now();
        response.topological_group_id = m_topologicalGroupId;
        response.energy_group_id = m_energyGroupId;
        send = m_send;
    }
    AuthChallengeMessage challenge;
    if (!challenge.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse auth challenge");
        return;
    }
    const stl::String answer = m_authenticator.signChallenge(challenge.challenge);
    if (answer.empty()) {
        LOG_ERROR("StationCoordinationService: Failed to sign challenge");
        return;
    }
    if (!send) {
        LOG_WARN("StationCoordinationService: No WebSocket service, cannot send auth response");
        return;
    }
    response.challenge = challenge.challenge;
    response.challenge_signature = answer;
    send(source, signAndSerialize(response));
    LOG_DEBUG("StationCoordinationService: Auth response sent to {}", source);
}

void CoordinationAuth::handleAuthResponse(const nlohmann::json& message, const stl::String& /*source*/)
{
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        if (!m_isMaster) {
            LOG_WARN("StationCoordinationService: Slave received auth response, ignoring");
            return;
        }
    }
    AuthResponseMessage response;
    if (!response.deserialize(message)) {
        LOG_ERROR("StationCoordinationService: Failed to parse auth response");
        return;
    }
    const std::string stationId = text(response.station_id);
    std::string pending;
    MarkAuthenticated mark;
    {
        stl::LockGuard<stl::Mutex> guard(m_lock);
        const auto found = m_pendingChallenges.find(stationId);
        if (found == m_pendingChallenges.end()) {
            LOG_WARN("StationCoordinationService: No pending auth for station {}", stationId);
            return;
        }
        pending = found->second;
        // Any answer ends the attempt: a wrong one cannot be retried against the same challenge.
        m_pendingChallenges.erase(found);
        mark = m_markAuthenticated;
    }
    if (text(response.challenge) != pending) {
        LOG_WARN("StationCoordinationService: Challenge mismatch for station {}", stationId);
        return;
    }
    if (!m_authenticator.verifyResponse(stl::String(pending.c_str()), response.challenge_signature)) {
        LOG_WARN("StationCoordinationService: Auth failed for station {}", stationId);
        return;
    }
    if (mark && mark(response.station_id)) {
        LOG_INFO("StationCoordinationService: Station {} authenticated successfully", stationId);
    }
}

bool CoordinationAuth::hasPendingChallenge(const stl::String& stationId) const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_pendingChallenges.count(text(stationId)) != 0;
}

void CoordinationAuth::dropPendingChallenge(const stl::String& stationId)
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_pendingChallenges.erase(text(stationId));
}

void CoordinationAuth::clearPendingChallenges()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    m_pendingChallenges.clear();
}

}  // namespace zarn::coordination
