#include "zarn/cloud_desfire_auth.h"

#include <utility>

#include "log/logging.h"
#include "stl/error.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/ws/cloud_stream_websocket.h"

namespace zarn::cloud {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The "data" object of a reply, or null.
const nlohmann::json* dataOf(const nlohmann::json& reply)
{
    if (!reply.is_object()) {
        return nullptr;
    }
    const auto it = reply.find("data");
    return it != reply.end() && it->is_object() ? &*it : nullptr;
}

// "data"."status" when it is text, else empty.
std::string statusOf(const nlohmann::json& data)
{
    const auto it = data.find("status");
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One card's exchange: each failure gives the card its one rejection.
class Exchange {
public:
    Exchange(ws::CloudStreamWebSocket& link, rfid::RFIDManager& cards, stl::String uid, uint64_t replyWaitMs)
        : m_link(link), m_cards(cards), m_uid(std::move(uid)), m_replyWaitMs(replyWaitMs)
    {
    }

    DesfireOutcomeE run()
    {
        const std::string uid = m_uid.c_str();
        LOG_DEBUG("DESFire auth: starting for card [{}]", uid);
        nlohmann::json reply;
        if (!call(desfireAuthFirstRequest(uid), "auth_first", reply)) {
            return m_outcome;
        }
        const nlohmann::json* data = dataOf(reply);
        if (data == nullptr) {
            LOG_ERROR("DESFire auth: no data object in auth_first response");
            return reject();
        }
        if (statusOf(*data) == "rejected") {
            LOG_WARN("DESFire auth: DCS rejected card [{}] at auth_first", uid);
            return reject();
        }
        const auto apduText = data->find("apdu");
        if (apduText == data->end() || !apduText->is_string()) {
            LOG_ERROR("DESFire auth: no APDU in DCS auth_first response");
            return reject();
        }
        std::vector<uint8_t> apdu;
        if (!apduFromHex(apduText->get_ref<const std::string&>(), apdu)) {
            LOG_ERROR("DESFire auth: APDU in DCS auth_first response is not hexadecimal");
            return reject();
        }
        std::vector<uint8_t> answer;
        if (!m_cards.exchangeAPDU(apdu, answer) || answer.empty()) {
            LOG_ERROR("DESFire auth: APDU exchange with card failed");
            return reject();
        }
        if (!call(desfireAuthVerifyRequest(uid, upperHex(answer)), "auth_verify", reply)) {
            return m_outcome;
        }
        data = dataOf(reply);
        if (data != nullptr && statusOf(*data) == "accepted") {
            LOG_INFO("DESFire auth: card [{}] accepted by DCS", uid);
            m_cards.handleServerVerificationResult(m_uid, true);
            return DesfireOutcomeE::Finished;
        }
        LOG_WARN("DESFire auth: card [{}] rejected by DCS", uid);
        return reject();
    }

private:
    DesfireOutcomeE reject()
    {
        m_cards.handleServerVerificationResult(m_uid, false);
        return m_outcome;
    }

    // Sends the request of `step` and waits for its reply; on a failure the card is rejected and
    // false comes back, with m_outcome telling whether the link was lost.
    bool call(const nlohmann::json& request, const char* step, nlohmann::json& reply)
    {
        const stl::ErrorE sent = m_link.sendRequest(request);
        if (sent == stl::ErrorE::ConnectionError) {
            LOG_WARN("DESFire auth: connection error sending {}", step);
            m_outcome = DesfireOutcomeE::ConnectionLost;
            reject();
            return false;
        }
        if (sent != stl::ErrorE::Ok) {
            LOG_ERROR("DESFire auth: failed to send {} to DCS", step);
            reject();
            return false;
        }
        uint32_t status = 0;
        reply = nlohmann::json();
        const stl::ErrorE waited = m_link.recvResponseWait(reply, status, m_replyWaitMs);
        if (waited == stl::ErrorE::ConnectionError) {
            LOG_WARN("DESFire auth: connection error receiving {} response", step);
            m_outcome = DesfireOutcomeE::ConnectionLost;
            reject();
            return false;
        }
        if (waited != stl::ErrorE::Ok) {
            LOG_ERROR("DESFire auth: failed to receive {} response from DCS", step);
            reject();
            return false;
        }
        return true;
    }

    ws::CloudStreamWebSocket& m_link;
    rfid::RFIDManager& m_cards;
    const stl::String m_uid;
    const uint64_t m_replyWaitMs;
    DesfireOutcomeE m_outcome = DesfireOutcomeE::Finished;
};

}  // namespace

bool apduFromHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    for (const char c : text) {
        if (hexDigit(c) < 0) {
            return false;
        }
    }
    const size_t count = text.size() / 2;
    bytes.clear();
    bytes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(hexDigit(text[2 * i]) * 16 + hexDigit(text[2 * i + 1])));
    }
    return true;
}

std::string upperHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

nlohmann::json desfireAuthFirstRequest(const std::string& uid)
{
    return {{"cmd", "rfid_desfire_auth"}, {"args", {{"step", "auth_first"}, {"uid", uid}}}};
}

nlohmann::json desfireAuthVerifyRequest(const std::string& uid, const std::string& cardResponse)
{
    return {{"cmd", "rfid_desfire_auth"},
            {"args", {{"step", "auth_verify"}, {"uid", uid}, {"card_response", cardResponse}}}};
}

bool desfireCardWaiting(rfid::RFIDManager& cards)
{
    rfid::RFIDManager::PendingVerification entry;
    if (!cards.getPendingServerVerification(entry)) {
        return false;
    }
    if (entry.desfire) {
        cards.requeuePendingVerification(entry);
        return true;
    }
    LOG_WARN("Non-DESFire card [{}] in server verify queue — rejecting", entry.uid);
    cards.handleServerVerificationResult(entry.uid, false);
    return false;
}

DesfireOutcomeE runDesfireAuth(ws::CloudStreamWebSocket& link, rfid::RFIDManager& cards, uint64_t replyWaitMs)
{
    rfid::RFIDManager::PendingVerification entry;
    if (!cards.getPendingServerVerification(entry)) {
        return DesfireOutcomeE::Finished;
    }
    if (!entry.desfire) {
        LOG_WARN("Non-DESFire card [{}] in DESFire auth path — rejecting", entry.uid);
        cards.handleServerVerificationResult(entry.uid, false);
        return DesfireOutcomeE::Finished;
    }
    return Exchange(link, cards, entry.uid, replyWaitMs).run();
}

}  // namespace zarn::cloud
