#include "zarn/cp/registered_cp.h"

namespace zarn::cp {

void RegisteredCP::SessionPricing::clear()
{
    price_per_kwh.reset();
    fee_per_session.reset();
    fee_currency.reset();
    fee_per_kwh.reset();
    fee_occupancy_after_charging_done.reset();
    fee_occupancy_after_charging_done_sec.reset();
    fee_occupancy_after_session_start.reset();
    fee_occupancy_after_session_start_sec.reset();
}

RegisteredCP::RegisteredCP() = default;

ChargingRecordPricing RegisteredCP::historyPricing() const
{
    ChargingRecordPricing out;
    out.price_per_kwh = pricing.price_per_kwh.valueOr(config.price_per_kwh.get());
    out.fee_per_session = pricing.fee_per_session.valueOr(config.fee.get());
    out.fee_currency = pricing.fee_currency.valueOr(config.fee_currency.get());
    out.fee_per_kwh = pricing.fee_per_kwh.valueOr(config.fee_per_kwh.get());
    out.fee_occupancy_after_charging_done =
        pricing.fee_occupancy_after_charging_done.valueOr(config.occupancy_fee.get());
    out.fee_occupancy_after_charging_done_sec =
        pricing.fee_occupancy_after_charging_done_sec.valueOr(config.occupancy_fee_threshold.get());
    out.fee_occupancy_after_session_start =
        pricing.fee_occupancy_after_session_start.valueOr(config.occupancy_fee_session_start.get());
    out.fee_occupancy_after_session_start_sec =
        pricing.fee_occupancy_after_session_start_sec.valueOr(config.occupancy_fee_session_start_sec.get());
    return out;
}

void RegisteredCP::grantAuthorization(const stl::String& token, common::AuthorizedByE source)
{
    status.authorized.set(true);
    status.authorized_by.set(source);
    status.token.set(token);
    authorizedBy = source;
    windowEnded = false;
    stopIntent = common::StopReasonE::Unknown;
}

void RegisteredCP::clearAuthorization()
{
    status.authorized.set(false);
    status.authorized_by.set(common::AuthorizedByE::NotCharging);
    status.token.set(stl::String());
    authorizedBy = common::AuthorizedByE::NotCharging;
}

void RegisteredCP::dropPendingAuthorization()
{
    status.auth_pending.set(false);
    status.authorized_by.set(common::AuthorizedByE::NotCharging);
    status.token.set(stl::String());
    authorizedBy = common::AuthorizedByE::NotCharging;
}

void RegisteredCP::clearMeasuredFlow()
{
    status.active_power.set(0.0F);
    status.current_l1.set(0.0F);
    status.current_l2.set(0.0F);
    status.current_l3.set(0.0F);
}

}  // namespace zarn::cp
