#include "zarn/ocpp/ocpp_connector_map.h"

#include <algorithm>

namespace zarn {

OcppConnectorMap::OcppConnectorMap(const std::vector<cp::InternalId>& chargePoints)
{
    m_chargePoints.reserve(chargePoints.size());
    for (const cp::InternalId& id : chargePoints) {
        const bool seen = std::find(m_chargePoints.begin(), m_chargePoints.end(), id) != m_chargePoints.end();
        m_chargePoints.push_back(seen || !id.isSet() ? cp::InternalId() : id);
    }
}

stl::Optional<unsigned int> OcppConnectorMap::connectorOf(cp::InternalId chargePoint) const
{
    if (!chargePoint.isSet()) {
        return {};
    }
    const auto it = std::find(m_chargePoints.begin(), m_chargePoints.end(), chargePoint);
    if (it == m_chargePoints.end()) {
        return {};
    }
    return static_cast<unsigned int>(it - m_chargePoints.begin()) + 1;
}

stl::Optional<cp::InternalId> OcppConnectorMap::chargePointOf(unsigned int connector) const
{
    if (connector == 0 || connector > m_chargePoints.size() || !m_chargePoints[connector - 1].isSet()) {
        return {};
    }
    return m_chargePoints[connector - 1];
}

}  // namespace zarn
