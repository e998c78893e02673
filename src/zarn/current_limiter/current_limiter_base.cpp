#include "zarn/current_limiter/current_limiter_base.h"

#include <algorithm>
#include <vector>

#include "log/logging.h"
#include "zarn/current_limiter/current_consumer_base.h"

namespace zarn {

bool countdownGateOpen(stl::timer::Countdown& countdown)
{
    countdown.check();
    if (!countdown.active()) {
        return true;
    }
    countdown.check();
    return countdown.expired();
}

CurrentLimiterCommon::CurrentLimiterCommon(device::ChargingStrategyE strategy,
                                           const CurrentLimiterPrivateVars& privateVars,
                                           CurrentLimiterSharedVars& sharedVars)
    : m_strategy(strategy), m_privateVars(privateVars), m_sharedVars(sharedVars)
{
}

float CurrentLimiterCommon::getMaxAllowedCurrent() const
{
    const CurrentLimiterPrivateVars& vars = m_privateVars.get();
    LOG_DEBUG("m_privateVars.get().m_mainCBIMax: {}", vars.m_mainCBIMax);
    LOG_DEBUG("m_privateVars.get().m_chrgCBIMax: {}", vars.m_chrgCBIMax);
    LOG_DEBUG("m_privateVars.get().m_userILimit: {}", vars.m_userILimit);
    LOG_DEBUG("m_privateVars.get().m_externILimit: {}", vars.m_externILimit);
    return std::min({vars.m_mainCBIMax, vars.m_chrgCBIMax, vars.m_userILimit, vars.m_externILimit});
}

float CurrentLimiterCommon::_getMainCBIMax() const
{
    const float mainCB = m_privateVars.get().m_mainCBIMax;
    return mainCB < _getMainCBIMinBuf() ? 0.0F : mainCB - _getMainCBIMinBuf();
}

void CurrentLimiterCommon::distributeAvailableCurrent()
{
    CurrentLimiterSharedVars& shared = m_sharedVars.get();
    const float voltage = m_privateVars.get().m_nominalVoltage;
    const float phases = static_cast<float>(m_privateVars.get().m_phaseCount);

    // The set is ordered by address; a stable sort keeps that order among equal priorities.
    std::vector<std::pair<uint32_t, CurrentConsumerBase*>> consumers;
    consumers.reserve(shared.m_consumers.size());
    for (CurrentConsumerBase* consumer : shared.m_consumers) {
        consumers.emplace_back(consumer->getPriority(), consumer);
    }
    std::stable_sort(consumers.begin(), consumers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    float remaining = shared.m_groupCapSet ? std::min(shared.m_availableI, shared.m_groupCapI) : shared.m_availableI;
    size_t toSatisfy = 0;
    while (toSatisfy < consumers.size() && remaining / static_cast<float>(toSatisfy + 1) >= kMinConsumerCurrentA) {
        ++toSatisfy;
    }
    LOG_DEBUG("Consumers to satisfy: {}/{}, availableI: {}", toSatisfy, consumers.size(), remaining);

    for (const auto& entry : consumers) {
        CurrentConsumerBase& consumer = *entry.second;
        if (remaining <= 0.0F || toSatisfy == 0) {
            consumer.setAvailablePower(0.0F);
            continue;
        }
        const float requestedPower = consumer.getRequestedPower();
        const float requestedI = requestedPower / (voltage * phases);
        const float fairShare = remaining / static_cast<float>(toSatisfy);
        LOG_DEBUG("consumer requestedPower: {}W ({}A), fairShare: {}A, remainingI: {}", requestedPower, requestedI,
                  fairShare, remaining);
        if (remaining < kMinConsumerCurrentA) {
            consumer.setAvailablePower(voltage * remaining * phases);
            remaining = 0.0F;
        } else {
            const float share = std::min(requestedI, fairShare);
            consumer.setAvailablePower(voltage * share * phases);
            remaining -= share;
        }
        --toSatisfy;
    }
}

}  // namespace zarn
