#include "drivers/energymeter/energymeter_network.h"

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "log/logging.h"
#include "stl/timer.h"

namespace stl::driver::energymeter {

namespace {

float sign(float value)
{
    return value > 0.0F ? 1.0F : (value < 0.0F ? -1.0F : 0.0F);
}

// A number of the document; anything else throws.
float numberAt(const nlohmann::json& object, const char* key)
{
    const nlohmann::json& value = object.at(key);
    if (!value.is_number()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not a number");
    }
    return value.get<float>();
}

}  // namespace

Measurement parseShelly3EMStatus(const std::string& body)
{
    const nlohmann::json document = nlohmann::json::parse(body);
    const nlohmann::json& emeters = document.at("emeters");
    if (!emeters.is_array() || emeters.size() != 3) {
        throw std::invalid_argument("\"emeters\" does not hold three entries");
    }
    Measurement m;
    for (size_t i = 0; i < 3; ++i) {
        LineMeasurement& line = m.phases[i];
        line.current = numberAt(emeters[i], "current");
        line.voltage = numberAt(emeters[i], "voltage");
        line.power_factor = numberAt(emeters[i], "pf");
        LOG_TRACE("Shelly measurement L{} - I: {} U: {} f: {} pf: {}", i + 1, line.current, line.voltage, 0,
                  line.power_factor);
    }
    m.total_power = numberAt(document, "total_power");
    return m;
}

Measurement parseShelly3EM63G3Status(const std::string& body)
{
    const nlohmann::json document = nlohmann::json::parse(body);
    if (!document.is_object()) {
        throw std::invalid_argument("the document is not an object");
    }
    static const char* const kPrefix[3] = {"a_", "b_", "c_"};
    Measurement m;
    for (size_t i = 0; i < 3; ++i) {
        const std::string p = kPrefix[i];
        LineMeasurement& line = m.phases[i];
        line.current = numberAt(document, (p + "current").c_str());
        line.voltage = numberAt(document, (p + "voltage").c_str());
        const float pf = numberAt(document, (p + "pf").c_str());
        const float active = numberAt(document, (p + "act_power").c_str());
        line.power_factor = pf * sign(active);
        line.frequency = numberAt(document, (p + "freq").c_str());
        // The total is in watts: the sum of the lines' active powers.
        m.total_power += active;
    }
    LOG_TRACE(
        "Shelly measurement L1, L2, L3 ->\n  I: {}, {}, {}\n  U: {}, {}, {}\n  f: {}, {}, {}\n  pf: {}, {}, {}\n  "
        "P: {} W",
        m.phases[0].current, m.phases[1].current, m.phases[2].current, m.phases[0].voltage, m.phases[1].voltage,
        m.phases[2].voltage, m.phases[0].frequency, m.phases[1].frequency, m.phases[2].frequency,
        m.phases[0].power_factor, m.phases[1].power_factor, m.phases[2].power_factor, m.total_power);
    return m;
}

// ----- the worker ------------------------------------------------------------------------------

EnergymeterNetworkBase::EnergymeterNetworkBase(network::NetworkAddress address, stl::time::Millis period)
    : m_address(std::move(address)), m_period(period)
{
}

EnergymeterNetworkBase::~EnergymeterNetworkBase()
{
    stopWorker();
}

bool EnergymeterNetworkBase::startWorker()
{
    if (m_thread.joinable()) {
        return false;
    }
    m_stop.store(false);
    try {
        m_thread = std::thread([this] { worker(); });
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void EnergymeterNetworkBase::stopWorker()
{
    if (!m_thread.joinable()) {
        return;
    }
    m_stop.store(true);
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_wake.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        if (m_client != nullptr) {
            m_client->stop();
        }
    }
    m_thread.join();
}

void EnergymeterNetworkBase::worker()
{
    LOG_INFO("EnergymeterNetwork worker started.");
    stl::timer::Countdown countdown(m_period);
    countdown.reset();
    while (!m_stop.load()) {
        countdown.check();
        if (countdown.expired()) {
            const stl::ErrorE result = update();
            if (m_stop.load()) {
                break;
            }
            const bool ok = result == stl::ErrorE::Ok;
            if (m_online && !ok) {
                LOG_WARN("Energymeter OFFLINE");
            } else if (!m_online && ok) {
                LOG_INFO("Energymeter ONLINE");
            }
            m_online = ok;
            countdown.reset();
        }
        std::unique_lock<std::mutex> lock(m_wakeLock);
        m_wake.wait_for(lock, std::chrono::milliseconds(kWorkerStepMs), [this] { return m_stop.load(); });
    }
}

bool EnergymeterNetworkBase::fetch(const char* tag, const char* path, int& status, std::string& body)
{
    httplib::ClientImpl client(m_address.getIPStr().c_str(), m_address.getPort());
    const time_t seconds = m_timeoutMs / 1000;
    const time_t micros = (m_timeoutMs % 1000) * 1000;
    client.set_connection_timeout(seconds, micros);
    client.set_read_timeout(seconds, micros);
    client.set_write_timeout(seconds, micros);
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        m_client = &client;
    }
    bool answered = false;
    for (int attempt = 1; attempt <= kAttempts && !m_stop.load(); ++attempt) {
        httplib::Request request;
        request.method = "GET";
        request.path = path;
        httplib::Result result = client.send(request);
        if (result) {
            status = result->status;
            body = result->body;
            answered = true;
            break;
        }
        LOG_DEBUG("{}: HTTP request retry {}/3", tag, attempt);
    }
    {
        std::lock_guard<std::mutex> guard(m_clientLock);
        m_client = nullptr;
    }
    return answered;
}

// ----- the two models --------------------------------------------------------------------------

namespace {

using Fetch = std::function<bool(const char*, const char*, int&, std::string&)>;
using Report = std::function<void(const Measurement&, ConnectionStateE)>;

// One update of either model: fetch, parse, report.
stl::ErrorE updateWith(const char* tag, const char* path, Measurement (*parse)(const std::string&), const Fetch& fetch,
                       const Report& report)
{
    int status = 0;
    std::string body;
    if (!fetch(tag, path, status, body)) {
        LOG_WARN("{}: no response from device", tag);
        report(Measurement{}, ConnectionStateE::Offline);
        return stl::ErrorE::ConnectionError;
    }
    Measurement reading;
    try {
        reading = parse(body);
    } catch (const std::exception& error) {
        LOG_ERROR("{}: parse exception: {}", tag, error.what());
        LOG_DEBUG("Response body: {}", body);
        report(Measurement{}, ConnectionStateE::Offline);
        return stl::ErrorE::FormatError;
    } catch (...) {
        LOG_ERROR("{}: unknown exception caught", tag);
        report(Measurement{}, ConnectionStateE::Offline);
        return stl::ErrorE::FormatError;
    }
    report(reading, ConnectionStateE::Online);
    return stl::ErrorE::Ok;
}

}  // namespace

Shelly3EM_Network::Shelly3EM_Network(UsageE usage, network::NetworkAddress address, stl::time::Millis period)
    : Shelly3EMBase(ManufacturerE::Shelly, ModelE::Shelly3EM, usage, PhaseE::Three, ConnectionTypeE::Ip,
                    ConnectionStateE::Offline),
      EnergymeterNetworkBase(std::move(address), period)
{
}

Shelly3EM_Network::~Shelly3EM_Network()
{
    stopWorker();
}

stl::ErrorE Shelly3EM_Network::configureHardwareCustom()
{
    return startWorker() ? stl::ErrorE::Ok : stl::ErrorE::UnknownError;
}

void Shelly3EM_Network::deinitHardwareCustom()
{
    stopWorker();
}

stl::ErrorE Shelly3EM_Network::update()
{
    return updateWith(
        "Shelly 3EM", "/status", parseShelly3EMStatus,
        [this](const char* tag, const char* path, int& status, std::string& body) {
            return fetch(tag, path, status, body);
        },
        [this](const Measurement& m, ConnectionStateE state) {
            if (!stopping()) {
                report(m, state);
            }
        });
}

Shelly3EM633G_Network::Shelly3EM633G_Network(UsageE usage, network::NetworkAddress address, stl::time::Millis period)
    : Shelly3EM63G3Base(ManufacturerE::Shelly, ModelE::Shelly3EM63G3, usage, PhaseE::Three, ConnectionTypeE::Ip,
                        ConnectionStateE::Offline),
      EnergymeterNetworkBase(std::move(address), period)
{
}

Shelly3EM633G_Network::~Shelly3EM633G_Network()
{
    stopWorker();
}

stl::ErrorE Shelly3EM633G_Network::configureHardwareCustom()
{
    return startWorker() ? stl::ErrorE::Ok : stl::ErrorE::UnknownError;
}

void Shelly3EM633G_Network::deinitHardwareCustom()
{
    stopWorker();
}

stl::ErrorE Shelly3EM633G_Network::update()
{
    return updateWith(
        "Shelly 3EM G3", "/rpc/EM.GetStatus?id=0", parseShelly3EM63G3Status,
        [this](const char* tag, const char* path, int& status, std::string& body) {
            return fetch(tag, path, status, body);
        },
        [this](const Measurement& m, ConnectionStateE state) {
            if (!stopping()) {
                report(m, state);
            }
        });
}

}  // namespace stl::driver::energymeter
