// An OCPP 2.0.1 events handler for the tests of the charge point: it records every call as a line
// ("Reset {json of the request}", "connected", "deauthorized 2"), from any thread, and answers a
// request from the payload or the error set for its action (else the answer's defaults).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ocpp/chargepoint/i_charge_point_events_handler20.h"

namespace zarn::test {

class FakeChargePointEventsHandler20 : public ocpp::chargepoint::ocpp20::IChargePointEventsHandler20 {
public:
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& call : m_calls) {
            n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    // The answer payload for an action's requests.
    void answer(const std::string& action, const nlohmann::json& payload)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[action] = payload;
    }
    // A refusal (CALLERROR) for an action's requests.
    void refuse(const std::string& action, const std::string& error, const std::string& message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refusals[action] = {error, message};
    }

    void connectionFailed() override { record("connectionFailed"); }
    void connectionStateChanged(bool isConnected) override { record(isConnected ? "connected" : "disconnected"); }
    void transactionDeauthorized(int evseId) override { record("deauthorized " + std::to_string(evseId)); }

#define FAKE_OCPP20_REQUEST(Name)                                                                                 \
    bool on##Name(const ocpp::messages::ocpp20::Name##Req& request, ocpp::messages::ocpp20::Name##Conf& response, \
                  std::string& error, std::string& message) override                                              \
    {                                                                                                             \
        return serve(#Name, toJson(request), response, error, message);                                           \
    }
    FAKE_OCPP20_REQUEST(CancelReservation)
    FAKE_OCPP20_REQUEST(CertificateSigned)
    FAKE_OCPP20_REQUEST(ChangeAvailability)
    FAKE_OCPP20_REQUEST(ClearCache)
    FAKE_OCPP20_REQUEST(ClearChargingProfile)
    FAKE_OCPP20_REQUEST(ClearDisplayMessage)
    FAKE_OCPP20_REQUEST(ClearVariableMonitoring)
    FAKE_OCPP20_REQUEST(CustomerInformation)
    FAKE_OCPP20_REQUEST(DataTransfer)
    FAKE_OCPP20_REQUEST(DeleteCertificate)
    FAKE_OCPP20_REQUEST(Get15118EVCertificate)
    FAKE_OCPP20_REQUEST(GetBaseReport)
    FAKE_OCPP20_REQUEST(GetCertificateStatus)
    FAKE_OCPP20_REQUEST(GetChargingProfiles)
    FAKE_OCPP20_REQUEST(GetCompositeSchedule)
    FAKE_OCPP20_REQUEST(GetDisplayMessages)
    FAKE_OCPP20_REQUEST(GetInstalledCertificateIds)
    FAKE_OCPP20_REQUEST(GetLocalListVersion)
    FAKE_OCPP20_REQUEST(GetLog)
    FAKE_OCPP20_REQUEST(GetMonitoringReport)
    FAKE_OCPP20_REQUEST(GetReport)
    FAKE_OCPP20_REQUEST(GetTransactionStatus)
    FAKE_OCPP20_REQUEST(GetVariables)
    FAKE_OCPP20_REQUEST(InstallCertificate)
    FAKE_OCPP20_REQUEST(PublishFirmware)
    FAKE_OCPP20_REQUEST(RequestStartTransaction)
    FAKE_OCPP20_REQUEST(RequestStopTransaction)
    FAKE_OCPP20_REQUEST(ReserveNow)
    FAKE_OCPP20_REQUEST(Reset)
    FAKE_OCPP20_REQUEST(SendLocalList)
    FAKE_OCPP20_REQUEST(SetChargingProfile)
    FAKE_OCPP20_REQUEST(SetDisplayMessage)
    FAKE_OCPP20_REQUEST(SetMonitoringBase)
    FAKE_OCPP20_REQUEST(SetMonitoringLevel)
    FAKE_OCPP20_REQUEST(SetNetworkProfile)
    FAKE_OCPP20_REQUEST(SetVariableMonitoring)
    FAKE_OCPP20_REQUEST(SetVariables)
    FAKE_OCPP20_REQUEST(TriggerMessage)
    FAKE_OCPP20_REQUEST(UnlockConnector)
    FAKE_OCPP20_REQUEST(UnpublishFirmware)
    FAKE_OCPP20_REQUEST(UpdateFirmware)
#undef FAKE_OCPP20_REQUEST

private:
    template <typename Conf>
    bool serve(const std::string& action, const nlohmann::json& request, Conf& response, std::string& error,
               std::string& message)
    {
        record(action + " " + request.dump());
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto refusal = m_refusals.find(action);
        if (refusal != m_refusals.end()) {
            error = refusal->second.first;
            message = refusal->second.second;
            return false;
        }
        const auto answer = m_answers.find(action);
        std::string fault;
        return answer == m_answers.end() || fromJson(answer->second, response, fault);
    }
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, nlohmann::json> m_answers;
    std::map<std::string, std::pair<std::string, std::string>> m_refusals;
};

}  // namespace zarn::test
