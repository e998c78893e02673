// The card record of the RFID service and its editable subset. Every field is a stl::Parameter,
// so a record tells which of its fields a set really changed.
//
// Locking: none; a record is a plain value guarded by the lock of whoever holds it.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/parameter.h"
#include "stl/string.h"
#include "zarn/cp/internal_id.h"

namespace zarn::rfid {

// One whitelisted card. Times are UTC milliseconds (0 meaning none), energies Wh.
class RFIDCardData {
public:
    // The record's JSON form: every field but "expires" and updated.
    nlohmann::json serialize() const;
    // Reads a record from JSON. Anything but an object with a string "uid" gives ParserError (83)
    // and leaves the record unchanged. Every other key is taken only when its JSON type fits and
    // is ignored otherwise; "added_at" and "expire_at" default to the current UTC time. The
    // record is marked updated.
    stl::ErrorE deserialize(const nlohmann::json& json);

    stl::Parameter<stl::String> uid;
    stl::Parameter<long> added_at;
    stl::Parameter<long> last_use_at;
    stl::Parameter<long> expire_at;  // applies only while `expires` is set
    stl::Parameter<unsigned long> last_session_energy;
    stl::Parameter<unsigned long> overall_energy;
    stl::Parameter<unsigned long> this_month_energy;
    stl::Parameter<unsigned long> prev_month_energy;
    stl::Parameter<stl::String> name;
    stl::Parameter<cp::InternalId> internal_id;
    stl::Parameter<bool> remove;
    stl::Parameter<bool> active{true};  // stored as its negation, "suspended"
    stl::Parameter<bool> expires;
    stl::Parameter<bool> updated{true};  // changes not yet uploaded to the server
    stl::Parameter<long> revoked_at_utc;
    stl::Parameter<stl::String> revoke_reason;
    stl::Parameter<bool> revokes;
    stl::Parameter<long> revoke_at_utc;
    stl::Parameter<bool> credit_enabled;
    stl::Parameter<float> credit{-1.0F};
    stl::Parameter<unsigned long> sync_version;
    stl::Parameter<stl::String> card_technology{stl::String("uid_only")};
    stl::Parameter<stl::String> desfire_version;
};

// The settings of a card that an edit replaces; sync_version is stamped by the editing caller.
class RFIDCardConfig {
public:
    // Reads "name" (string), "expire_at" (integer), "expires" (boolean) and "active" (boolean);
    // all four must be present with these types, else ParserError (83) and nothing changes.
    stl::ErrorE deserialize(const nlohmann::json& json);

    stl::Parameter<stl::String> name;
    stl::Parameter<long> expire_at;
    stl::Parameter<bool> expires;
    stl::Parameter<bool> active{true};
    stl::Parameter<unsigned long> sync_version;
};

}  // namespace zarn::rfid
