#include "zarn/coordination/auth_messages.h"

namespace zarn::coordination {

using message_fields::text;

nlohmann::json AuthChallengeMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["challenge"] = text(challenge);
    return json;
}

bool AuthChallengeMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && message_fields::readString(json, "challenge", challenge);
}

nlohmann::json AuthResponseMessage::serialize() const
{
    nlohmann::json json = CoordinationMessageBase::serialize();
    json["challenge"] = text(challenge);
    json["challenge_signature"] = text(challenge_signature);
    return json;
}

bool AuthResponseMessage::deserialize(const nlohmann::json& json)
{
    return CoordinationMessageBase::deserialize(json) && message_fields::readString(json, "challenge", challenge) &&
           message_fields::readString(json, "challenge_signature", challenge_signature);
}

}  // namespace zarn::coordination
