#include "zarn/ocpp/ocpp_open_sessions.h"

#include <chrono>
#include <vector>

#include "zarn/cp/general_cp_manager.h"
#include "zarn/zarn_database.h"

namespace zarn {

namespace {

// True when the open history row of the charge point already belongs to a transaction.
bool reportedBefore(const cp::InternalId& chargePoint)
{
    std::vector<HistoryRecord> open;
    if (ZARNDatabase::instance().getUnfinalisedSessions(open) != stl::ErrorE::Ok) {
        return false;
    }
    const stl::String id = chargePoint.toString();
    for (const HistoryRecord& record : open) {
        // Newest first: the first row of the charge point is its running session's.
        const stl::String& owner = record.evse_internal_id.empty() ? record.evse_id : record.evse_internal_id;
        if (owner == id) {
            return !record.transaction_id.empty();
        }
    }
    return false;
}

int64_t utcNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::optional<OcppOpenSession> ocppOpenSessionOf(const cp::InternalId& chargePoint)
{
    cp::general::GeneralStatus status;
    if (cp::GeneralCPManager::instance().userGetStatus(chargePoint, status) != stl::ErrorE::Ok) {
        return std::nullopt;
    }
    const bool open = status.charging.get() || status.session_start.get() > 0;
    if (!open || !status.authorized.get() || status.token.get().empty()) {
        return std::nullopt;
    }
    OcppOpenSession session;
    session.token = status.token.get().c_str();
    session.local = status.authorized_by.get() != cp::common::AuthorizedByE::OCPP;
    if (status.session_start.get() > 0 && !reportedBefore(chargePoint)) {
        session.startMs = status.session_start.get();
        session.deliveredWh = status.session_energy.get() > 0 ? status.session_energy.get() : 0.0F;
    } else {
        session.startMs = utcNowMs();
    }
    return session;
}

double ocppRegisterAtBegin(double registerNowWh, const OcppOpenSession& session)
{
    const double begin = registerNowWh - session.deliveredWh;
    return begin > 0 ? begin : 0.0;
}

}  // namespace zarn
