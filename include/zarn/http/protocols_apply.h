// Brings the protocol services in line with a saved "protocols" section after a settings endpoint
// (POST /protocols/config or /protocols/developer) has answered: for each of MQTT and Modbus TCP
// that the request named it stops, starts or re-applies the service, and for OCPP (named only by
// the developer settings) it does the same with the service of the saved version. A change of the OCPP version while the other version's service runs cannot be made in
// place (both versions share one connection context): the applier then raises the process stop
// request after kVersionSwitchDelayMs, so that the station stops in order (sessions closed, history
// written) and its supervisor starts it again with the new version.
//
// The applies run one after the other on one worker thread ("Protocols-Apply"), which stops by its
// flag and is joined when the applier is destroyed at process exit.
//
// Lock: m_lock (std::mutex, a leaf) guards the queue and the flags. It is never held while a
// protocol service or the protocol services manager is called.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "stl/functional.h"

namespace zarn::http {

class ProtocolsApplier {
public:
    // Time from an OCPP version switch to the stop request, ms.
    static constexpr long kVersionSwitchDelayMs = 2000;

    static ProtocolsApplier& instance();

    ProtocolsApplier(const ProtocolsApplier&) = delete;
    ProtocolsApplier& operator=(const ProtocolsApplier&) = delete;

    // Queues one apply: `settings` is the saved section, `body` the request that changed it (only
    // the protocols it names are looked at).
    void submit(nlohmann::json settings, nlohmann::json body);

    // Waits until no apply is queued or running (a pending version switch counts as running);
    // false when that did not happen within timeoutMs.
    bool waitIdle(long timeoutMs);

    // What the version switch does after its delay; by default it raises the process stop request
    // (process::serviceStop), as SIGTERM does.
    void setStopRequest(stl::Function<void()> request);

private:
    ProtocolsApplier();
    ~ProtocolsApplier();

    void run();
    // One apply; true when it asks for the version switch.
    bool apply(const nlohmann::json& settings, const nlohmann::json& body);
    void applyService(const nlohmann::json& settings, const nlohmann::json& body, const char* name, uint32_t type);
    bool applyOcpp(const nlohmann::json& settings);
    // Waits out the delay of a version switch (cut short only by the applier's destruction) and
    // raises the stop request.
    void switchVersion();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<nlohmann::json, nlohmann::json>> m_queue;
    stl::Function<void()> m_stopRequest;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace zarn::http
