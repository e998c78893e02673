#include "zarn/ocpp/ocpp_connector_map.h"

#include <algorithm>
#include <iterator>

namespace zarn {

OcppConnectorMap::OcppConnectorMap(const std::vector<cp::InternalId>& chargePoints)
{
    m_places.reserve(chargePoints.size());
    for (const cp::InternalId& id : chargePoints) {
        const bool seen = std::any_of(m_places.begin(), m_places.end(), [&](const Place& p) { return p.id == id; });
        Place place;
        if (!seen && id.isSet()) {
            place.id = id;
            place.present = true;
        }
        m_places.push_back(place);
    }
}

OcppConnectorMap::Change OcppConnectorMap::follow(const std::vector<cp::InternalId>& registered)
{
    Change change;
    for (size_t i = 0; i < m_places.size(); ++i) {
        Place& place = m_places[i];
        if (place.present && std::find(registered.begin(), registered.end(), place.id) == registered.end()) {
            place.present = false;
            change.removed.push_back(static_cast<unsigned int>(i) + 1);
        }
    }
    for (const cp::InternalId& id : registered) {
        if (!id.isSet()) {
            continue;
        }
        const auto it = std::find_if(m_places.begin(), m_places.end(), [&](const Place& p) { return p.id == id; });
        if (it != m_places.end() && it->present) {
            continue;
        }
        if (it != m_places.end()) {
            it->present = true;  // back in its former place
            change.added.push_back(static_cast<unsigned int>(it - m_places.begin()) + 1);
            continue;
        }
        change.added.push_back(place(id));
    }
    std::sort(change.added.begin(), change.added.end());
    return change;
}

unsigned int OcppConnectorMap::place(cp::InternalId id)
{
    auto free = std::find_if(m_places.begin(), m_places.end(), [](const Place& p) { return !p.id.isSet(); });
    if (free == m_places.end()) {
        m_places.push_back(Place());
        free = std::prev(m_places.end());
    }
    free->id = id;
    free->present = true;
    return static_cast<unsigned int>(free - m_places.begin()) + 1;
}

OcppConnectorMap OcppConnectorMap::restore(const std::vector<std::pair<unsigned int, cp::InternalId>>& numbers,
                                           const std::vector<cp::InternalId>& registered)
{
    OcppConnectorMap map;
    for (const auto& [connector, id] : numbers) {
        if (connector == 0 || !id.isSet() || map.connectorOfAny(id) != 0) {
            continue;
        }
        if (connector > map.m_places.size()) {
            map.m_places.resize(connector);
        }
        Place& place = map.m_places[connector - 1];
        if (place.id.isSet()) {
            continue;  // the number is taken by an earlier pair
        }
        place.id = id;
        place.present = std::find(registered.begin(), registered.end(), id) != registered.end();
    }
    for (const cp::InternalId& id : registered) {
        if (id.isSet() && map.connectorOfAny(id) == 0) {
            map.place(id);
        }
    }
    return map;
}

unsigned int OcppConnectorMap::connectorOfAny(cp::InternalId id) const
{
    const auto it = std::find_if(m_places.begin(), m_places.end(), [&](const Place& p) { return p.id == id; });
    return it == m_places.end() ? 0 : static_cast<unsigned int>(it - m_places.begin()) + 1;
}

std::vector<std::pair<unsigned int, cp::InternalId>> OcppConnectorMap::numbers() const
{
    std::vector<std::pair<unsigned int, cp::InternalId>> out;
    for (size_t i = 0; i < m_places.size(); ++i) {
        if (m_places[i].id.isSet()) {
            out.emplace_back(static_cast<unsigned int>(i) + 1, m_places[i].id);
        }
    }
    return out;
}

stl::Optional<unsigned int> OcppConnectorMap::connectorOf(cp::InternalId chargePoint) const
{
    if (!chargePoint.isSet()) {
        return {};
    }
    const auto it = std::find_if(m_places.begin(), m_places.end(),
                                 [&](const Place& p) { return p.present && p.id == chargePoint; });
    if (it == m_places.end()) {
        return {};
    }
    return static_cast<unsigned int>(it - m_places.begin()) + 1;
}

stl::Optional<cp::InternalId> OcppConnectorMap::chargePointOf(unsigned int connector) const
{
    if (connector == 0 || connector > m_places.size() || !m_places[connector - 1].present) {
        return {};
    }
    return m_places[connector - 1].id;
}

bool OcppConnectorMap::vacant(unsigned int connector) const
{
    return connector >= 1 && connector <= m_places.size() && !m_places[connector - 1].present;
}

bool OcppConnectorMap::hasVacancies() const
{
    return std::any_of(m_places.begin(), m_places.end(), [](const Place& p) { return !p.present; });
}

}  // namespace zarn
