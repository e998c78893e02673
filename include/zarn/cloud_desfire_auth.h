// The station's part in the cloud server's check of a DESFire card. The station only relays: it
// asks the server for a command for the card ("rfid_desfire_auth", step "auth_first"), passes the
// command's bytes (an ISO 7816 APDU) to the card through the TWN4 reader, returns the card's
// answer ("auth_verify", as upper-case hexadecimal text) and hands the server's verdict to the RFID
// manager. Every card taken from the RFID manager's verification queue ends in exactly one
// verdict: a lost link, a reply without what it must carry, an APDU that is not hexadecimal, no
// TWN4 reader and an empty card answer each reject the card. An APDU the station refuses never
// reaches the reader.
//
// Lock: none of its own. The verification queue and the reader exchange run under the RFID
// manager's lock (taken by its calls), the link under the transport's; the exchange runs on the
// cloud link worker, one card at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarn::ws {
class CloudStreamWebSocket;
}
namespace zarn::rfid {
class RFIDManager;
}

namespace zarn::cloud {

// Reads an APDU text: consecutive pairs of hexadecimal digits (either case), one byte each; a
// final single digit is dropped. False, leaving `bytes` alone, when any character is not a
// hexadecimal digit.
bool apduFromHex(const std::string& text, std::vector<uint8_t>& bytes);

// Two upper-case hexadecimal digits per byte, no separators.
std::string upperHex(const std::vector<uint8_t>& bytes);

// {"cmd":"rfid_desfire_auth","args":{"step":"auth_first","uid":uid}}
nlohmann::json desfireAuthFirstRequest(const std::string& uid);
// {"cmd":"rfid_desfire_auth","args":{"step":"auth_verify","uid":uid,"card_response":cardResponse}}
nlohmann::json desfireAuthVerifyRequest(const std::string& uid, const std::string& cardResponse);

// The Idle step's look at the verification queue: true when its oldest card is a DESFire card,
// which is put back at the front for the exchange; a card of another kind is taken out and
// rejected without a message to the server. False also when no card waits.
bool desfireCardWaiting(rfid::RFIDManager& cards);

enum class DesfireOutcomeE {
    Finished,        // a verdict was given (or no card waited)
    ConnectionLost,  // the card was rejected because the link failed; the worker reconnects
};

// Takes the oldest card of the verification queue through the whole exchange; each reply is
// awaited for at most `replyWaitMs`. The reply frames' status is not looked at, only their JSON.
DesfireOutcomeE runDesfireAuth(ws::CloudStreamWebSocket& link, rfid::RFIDManager& cards, uint64_t replyWaitMs);

}  // namespace zarn::cloud
