// The authorizations an OCPP service holds for sessions that have no transaction yet: which
// token a connector's next transaction carries, and which tokens have waited too long for a
// vehicle. Each belongs to the connector it was made for (a card or request for that charge
// point, a session's own events), or, made for none (an untargeted request), to the first
// connector whose charge point the registry gives it to (its events, or the registry's own
// record, then arm it for that connector); a connector never takes another connector's token.
//
// The registry helpers below read and change the charge-point registry; they take no lock of
// the caller's and must be called with none held (the registry calls its listeners under its
// own lock, and the listeners take theirs).
//
// Lock: none; the owning service guards an OcppPendingAuthorizations with its own lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "stl/error.h"
#include "zarn/cp/internal_id.h"
#include "zarn/ocpp/ocpp_connector_map.h"
#include "zarn/zarn_enums.h"

namespace zarn {

class OcppPendingAuthorizations {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        unsigned int connector = 0;  // 0: made for no connector
        std::string token;
        bool local = true;  // authorized on the station, not by the central system
        Clock::time_point since{};
        std::optional<int> remoteStartId;
        std::string idTokenType;  // the central system's type of the token; empty: a card's
    };

    // Arms a token. A connector waits for one token at a time: another token of that connector
    // replaces it, and a token armed for a connector no longer waits untargeted. The same token
    // again keeps its entry (and its central-system data) and takes the new time when `refresh`.
    void arm(const Entry& entry, bool refresh = true);
    // What a connector's next transaction carries: its own entry; an untargeted one only once
    // it has been armed for the connector.
    std::optional<Entry> forConnector(unsigned int connector) const;
    // The entry of a token for a connector, or its untargeted one.
    std::optional<Entry> find(unsigned int connector, const std::string& token) const;
    // Every entry of a token goes (it owns a transaction, was refused or withdrawn).
    void remove(const std::string& token);
    // The entry of a connector goes (its session was stopped).
    void removeConnector(unsigned int connector);
    // The connectors were numbered anew: each entry follows its charge point from `from` to
    // `to`; one whose charge point has no connector in `to` goes. Untargeted ones stay.
    void renumber(const OcppConnectorMap& from, const OcppConnectorMap& to);
    // One entry per token whose every entry has waited at least `timeout`, oldest first.
    std::vector<Entry> expired(Clock::time_point now, Clock::duration timeout) const;
    bool empty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }

private:
    std::vector<Entry> m_entries;
};

// The tokens the registry holds armed (a card or request that found no vehicle) on the charge
// points of the map, by connector; the source of the arming tells `local`.
std::vector<OcppPendingAuthorizations::Entry> registryArmedTokens(const OcppConnectorMap& connectors,
                                                                  OcppPendingAuthorizations::Clock::time_point now);

// True when a vehicle is plugged in at a charge point that holds the token, armed or authorized:
// its session is under way and the token does not time out.
bool vehicleHoldsToken(const std::string& token);

// Withdraws a token everywhere in the registry: its armed places are cleared and the
// authorizations it holds on charge points without a vehicle end, whoever made them.
void withdrawToken(const std::string& token);

// Ends the authorization of one charge point in the name of whoever made it: the central system
// may end (or refuse) any session it holds a transaction of, a card's as well as its own. The
// session's record and the charge point's close name `reason` as its cause.
stl::ErrorE deauthorizeChargePoint(const cp::InternalId& id,
                                   cp::common::StopReasonE reason = cp::common::StopReasonE::Deauthorized);

}  // namespace zarn
