// The two messages of the challenge handshake: a master's AUTH_CHALLENGE (32 random bytes in
// Base64) and the station's AUTH_RESPONSE, which carries its signature of those bytes in
// "challenge_signature", apart from the envelope's "signature".
//
// Lock: none; plain values.
#pragma once

#include "zarn/coordination/coordination_message.h"

namespace zarn::coordination {

class AuthChallengeMessage : public CoordinationMessageBase {
public:
    AuthChallengeMessage() : CoordinationMessageBase(MessageTypeE::AUTH_CHALLENGE) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    stl::String challenge;
};

class AuthResponseMessage : public CoordinationMessageBase {
public:
    AuthResponseMessage() : CoordinationMessageBase(MessageTypeE::AUTH_RESPONSE) {}
    nlohmann::json serialize() const override;
    bool deserialize(const nlohmann::json& json) override;

    stl::String challenge;
    stl::String challenge_signature;
};

}  // namespace zarn::coordination
