#include "zarn/ocpp/ocpp_pending_authorizations.h"

#include <algorithm>

#include "zarn/cp/general_cp_manager.h"

namespace zarn {

using cp::common::AuthorizedByE;

void OcppPendingAuthorizations::arm(const Entry& entry, bool refresh)
{
    if (entry.token.empty()) {
        return;
    }
    // The central system's data of a token go with it to every connector it is armed for.
    Entry added = entry;
    for (const Entry& e : m_entries) {
        if (e.token == entry.token && !added.remoteStartId.has_value()) {
            added.remoteStartId = e.remoteStartId;
        }
        if (e.token == entry.token && added.idTokenType.empty()) {
            added.idTokenType = e.idTokenType;
        }
    }
    if (entry.connector != 0) {
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [&](const Entry& e) {
                                           return (e.connector == entry.connector && e.token != entry.token) ||
                                                  (e.connector == 0 && e.token == entry.token);
                                       }),
                        m_entries.end());
    }
    for (Entry& e : m_entries) {
        if (e.connector == entry.connector && e.token == entry.token) {
            if (refresh) {
                e.since = entry.since;
            }
            if (entry.remoteStartId.has_value()) {
                e.remoteStartId = entry.remoteStartId;
            }
            if (!entry.idTokenType.empty()) {
                e.idTokenType = entry.idTokenType;
            }
            return;
        }
    }
    m_entries.push_back(added);
}

void OcppPendingAuthorizations::renumber(const OcppConnectorMap& from, const OcppConnectorMap& to)
{
    std::vector<Entry> kept;
    for (Entry& e : m_entries) {
        if (e.connector != 0) {
            const stl::Optional<cp::InternalId> id = from.chargePointOf(e.connector);
            const stl::Optional<unsigned int> connector = id ? to.connectorOf(*id) : stl::Optional<unsigned int>();
            if (!connector) {
                continue;
            }
            e.connector = *connector;
        }
        kept.push_back(e);
    }
    m_entries.swap(kept);
}

std::optional<OcppPendingAuthorizations::Entry> OcppPendingAuthorizations::forConnector(unsigned int connector) const
{
    for (const Entry& e : m_entries) {
        if (connector != 0 && e.connector == connector) {
            return e;
        }
    }
    return std::nullopt;
}

std::optional<OcppPendingAuthorizations::Entry> OcppPendingAuthorizations::find(unsigned int connector,
                                                                                const std::string& token) const
{
    std::optional<Entry> untargeted;
    for (const Entry& e : m_entries) {
        if (e.token != token) {
            continue;
        }
        if (e.connector == connector) {
            return e;
        }
        if (e.connector == 0) {
            untargeted = e;
        }
    }
    return untargeted;
}

void OcppPendingAuthorizations::remove(const std::string& token)
{
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.token == token; }),
        m_entries.end());
}

void OcppPendingAuthorizations::removeConnector(unsigned int connector)
{
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.connector == connector; }),
        m_entries.end());
}

std::vector<OcppPendingAuthorizations::Entry> OcppPendingAuthorizations::expired(Clock::time_point now,
                                                                                 Clock::duration timeout) const
{
    std::vector<Entry> out;
    for (const Entry& e : m_entries) {
        const bool seen = std::any_of(out.begin(), out.end(), [&](const Entry& o) { return o.token == e.token; });
        if (seen) {
            continue;
        }
        // The latest arming of a token counts: one of its places still fresh keeps it all.
        Clock::time_point latest = e.since;
        for (const Entry& other : m_entries) {
            if (other.token == e.token) {
                latest = std::max(latest, other.since);
            }
        }
        if (now - latest >= timeout) {
            Entry found = e;
            found.since = latest;
            out.push_back(found);
        }
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.since < b.since; });
    return out;
}

std::vector<OcppPendingAuthorizations::Entry> registryArmedTokens(const OcppConnectorMap& connectors,
                                                                  OcppPendingAuthorizations::Clock::time_point now)
{
    std::vector<OcppPendingAuthorizations::Entry> out;
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    for (unsigned int c = 1; c <= connectors.size(); ++c) {
        const stl::Optional<cp::InternalId> id = connectors.chargePointOf(c);
        cp::general::GeneralStatus status;
        if (!id.hasValue() || registry.userGetStatus(id.value(), status) != stl::ErrorE::Ok ||
            !status.auth_pending.get() || status.token.get().empty()) {
            continue;
        }
        OcppPendingAuthorizations::Entry entry;
        entry.connector = c;
        entry.token = status.token.get().c_str();
        entry.local = status.authorized_by.get() != AuthorizedByE::OCPP;
        entry.since = now;
        out.push_back(entry);
    }
    return out;
}

bool vehicleHoldsToken(const std::string& token)
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    for (const cp::InternalId& id : registry.getIds()) {
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(id, status) != stl::ErrorE::Ok) {
            continue;
        }
        const bool holds =
            (status.auth_pending.get() || status.authorized.get()) && status.token.get() == token.c_str();
        if (holds && status.vehicle_state.get() != cp::common::VehicleStateE::NotConnected) {
            return true;
        }
    }
    return false;
}

void withdrawToken(const std::string& token)
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    const stl::String text(token.c_str());
    // Its armed places, whichever charge points the registry armed.
    registry.deauthorize(text);
    for (const cp::InternalId& id : registry.getIds()) {
        cp::general::GeneralStatus status;
        if (registry.userGetStatus(id, status) != stl::ErrorE::Ok || status.token.get() != text) {
            continue;
        }
        if (status.auth_pending.get()) {
            registry.deauthorize(text);
        } else if (status.authorized.get() && status.vehicle_state.get() == cp::common::VehicleStateE::NotConnected) {
            deauthorizeChargePoint(id);
        }
    }
}

stl::ErrorE deauthorizeChargePoint(const cp::InternalId& id, cp::common::StopReasonE reason)
{
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    cp::general::GeneralStatus status;
    if (registry.userGetStatus(id, status) != stl::ErrorE::Ok) {
        return stl::ErrorE::NotFound;
    }
    return registry.deauthorize(id, status.authorized_by.get(), reason);
}

}  // namespace zarn
