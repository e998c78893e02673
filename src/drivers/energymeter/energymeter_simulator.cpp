#include "drivers/energymeter/energymeter_simulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "log/logging.h"

namespace stl::driver::energymeter {

const EnergymeterSimulator::ApplianceType EnergymeterSimulator::kApplianceTypes[kApplianceCount] = {
    {"Fridge cycle", 80, 150, 30, 120, 60, 0, 0.003F, 0.65F},
    {"Electric kettle", 1800, 2200, 180, 300, 300, 0, 0.002F, 1.0F},
    {"Washing machine", 400, 2000, 1800, 3600, 600, 1, 0.001F, 0.75F},
    {"Oven/hob", 2000, 3500, 1200, 3600, 300, 2, 0.001F, 0.98F},
    {"Dishwasher", 1200, 1800, 2700, 4500, 900, 1, 0.0008F, 0.8F},
    {"Hair dryer", 1200, 1800, 300, 600, 600, 0, 0.001F, 0.96F},
    {"Microwave", 800, 1200, 120, 300, 120, 2, 0.002F, 0.9F},
    {"Iron", 1800, 2400, 600, 1800, 600, 1, 0.0008F, 0.98F},
    {"Vacuum cleaner", 800, 1500, 300, 1200, 600, 0, 0.0008F, 0.7F},
    {"TV/entertainment", 80, 200, 1800, 7200, 300, 2, 0.002F, 0.6F},
    {"Computer", 100, 350, 1800, 7200, 120, 0, 0.003F, 0.65F},
    {"Lighting (extra)", 50, 300, 3600, 14400, 120, 1, 0.002F, 0.95F},
};

namespace {

constexpr float kLoadMin[3] = {60.0F, 40.0F, 50.0F};
constexpr float kLoadMax[3] = {100.0F, 80.0F, 90.0F};
constexpr float kDriftStep = 2.0F;
constexpr float kImbalanceWatts = 8000.0F;
constexpr float kNominalVoltage = 230.0F;
constexpr float kBasePowerFactor = 0.95F;

}  // namespace

EnergymeterSimulator::EnergymeterSimulator(UsageE usage)
    : EnergymeterSimulator(usage, std::make_unique<stl::random::SeededSource>(stl::random::seedValue()))
{
}

EnergymeterSimulator::EnergymeterSimulator(UsageE usage, std::unique_ptr<stl::random::ISeededSource> source)
    : EnergymeterDeviceBase(ManufacturerE::ZarnTech, ModelE::Simulator, usage, PhaseE::Three,
                            ConnectionTypeE::Simulator, ConnectionStateE::Offline),
      m_random(std::move(source))
{
}

EnergymeterSimulator::~EnergymeterSimulator()
{
    deinitHardwareCustom();
}

float EnergymeterSimulator::uniform(float lo, float hi)
{
    // One 32-bit output of the generator, spread over [0, 1).
    const int32_t draw = m_random->randomInt(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    const uint32_t bits = static_cast<uint32_t>(draw) ^ 0x80000000U;
    float u = static_cast<float>(static_cast<double>(bits) / 4294967296.0);
    if (u >= 1.0F) {
        u = std::nextafter(1.0F, 0.0F);
    }
    return lo + (hi - lo) * u;
}

int32_t EnergymeterSimulator::uniformInt(int32_t lo, int32_t hi)
{
    return m_random->randomInt(lo, hi);
}

stl::ErrorE EnergymeterSimulator::configureHardwareCustom()
{
    if (m_running.exchange(true)) {
        return stl::ErrorE::Ok;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    for (int32_t& countdown : m_retarget) {
        countdown = 0;
    }
    {
        const int32_t next = uniformInt(60, 600);
        std::lock_guard<std::mutex> guard(m_lock);
        m_ticksToDisconnect = next;
        m_disconnectLeft = 0;
        m_disconnected = false;
    }
    if (hasCallback()) {
        Measurement first;
        for (size_t line = 0; line < 3; ++line) {
            first.phases[line].current = m_baseLoad[line] / kNominalVoltage;
            first.phases[line].voltage = kNominalVoltage;
            first.phases[line].frequency = 50.0F;
            first.phases[line].power_factor = kBasePowerFactor;
        }
        first.total_power = m_baseLoad[0] + m_baseLoad[1] + m_baseLoad[2];
        report(first, ConnectionStateE::Online);
    }
    m_thread = std::thread([this] { run(); });
    LOG_INFO("EnergymeterSimulator configured and running");
    return stl::ErrorE::Ok;
}

void EnergymeterSimulator::deinitHardwareCustom()
{
    if (!m_running.exchange(false)) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_sleepLock);
        m_sleepCv.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_active.clear();
    LOG_INFO("EnergymeterSimulator stopped");
}

void EnergymeterSimulator::run()
{
    LOG_INFO("EnergymeterSimulator simulation thread started");
    while (m_running.load()) {
        tick();
        std::unique_lock<std::mutex> lock(m_sleepLock);
        m_sleepCv.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return !m_running.load(); });
    }
    LOG_INFO("EnergymeterSimulator simulation thread stopped");
}

stl::String EnergymeterSimulator::getScenario() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_scenario;
}

void EnergymeterSimulator::setScenario(const stl::String& name)
{
    LOG_INFO("EnergymeterSimulator: setting scenario to '{}'", name);
    std::lock_guard<std::mutex> guard(m_lock);
    m_scale = 1.0F;
    m_imbalanceLine = -1;
    if (name == "normal") {
        m_scenario = "normal";
    } else if (name == "grid_overload") {
        m_scale = 4.0F;
        m_scenario = name;
    } else if (name == "low_power") {
        m_scale = 0.2F;
        m_scenario = name;
    } else if (name == "phase_imbalance") {
        m_imbalanceLine = 0;
        m_scenario = name;
    } else if (name == "disconnect") {
        m_disconnected = true;
        m_disconnectLeft = 30;
        m_scenario = name;
    } else if (name == "reconnect") {
        m_disconnected = false;
        m_disconnectLeft = 0;
        m_ticksToDisconnect = 600;
        m_scenario = "normal";
    } else {
        LOG_WARN("EnergymeterSimulator: unknown scenario '{}'", name);
        m_scenario = "normal";
    }
}

std::vector<size_t> EnergymeterSimulator::activeTypes() const
{
    std::vector<size_t> types;
    for (const Active& a : m_active) {
        types.push_back(a.type);
    }
    return types;
}

void EnergymeterSimulator::reportOffline() const
{
    report(Measurement{}, ConnectionStateE::Offline);
}

void EnergymeterSimulator::tick()
{
    // 1. The disconnect cycle (the seeded source's lock is a leaf, so draws may be made here).
    float scale = 1.0F;
    int32_t imbalance = -1;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_disconnected) {
            --m_disconnectLeft;
            if (m_disconnectLeft > 0) {
                lock.unlock();
                reportOffline();
                return;
            }
            m_disconnected = false;
            m_ticksToDisconnect = uniformInt(60, 600);
            LOG_INFO("EnergymeterSimulator: reconnected, next disconnect in {}s", m_ticksToDisconnect);
        } else {
            --m_ticksToDisconnect;
            if (m_ticksToDisconnect <= 0) {
                m_disconnectLeft = uniformInt(5, 30);
                m_disconnected = true;
                LOG_INFO("EnergymeterSimulator: simulated disconnect for {}s", m_disconnectLeft);
                lock.unlock();
                reportOffline();
                return;
            }
        }
        scale = m_scale;
        imbalance = m_imbalanceLine;
    }

    // 2. Base-load drift.
    for (size_t line = 0; line < 3; ++line) {
        if (m_retarget[line] <= 0) {
            m_targetLoad[line] = uniform(kLoadMin[line], kLoadMax[line]);
            m_retarget[line] = uniformInt(60, 120);
        } else {
            --m_retarget[line];
        }
        const float diff = m_targetLoad[line] - m_baseLoad[line];
        if (diff > kDriftStep) {
            m_baseLoad[line] += kDriftStep;
        } else if (diff < -kDriftStep) {
            m_baseLoad[line] -= kDriftStep;
        } else {
            m_baseLoad[line] = m_targetLoad[line];
        }
    }

    // 3. Cooldowns.
    for (float& cooldown : m_cooldown) {
        if (cooldown > 0.0F) {
            cooldown -= 1.0F;
        }
    }

    // 4. Switching on.
    if (m_active.size() <= kMaxActive - 1) {
        for (size_t type = 0; type < kApplianceCount; ++type) {
            if (m_active.size() >= kMaxActive) {
                break;
            }
            if (m_cooldown[type] > 0.0F) {
                continue;
            }
            const bool running =
                std::any_of(m_active.begin(), m_active.end(), [type](const Active& a) { return a.type == type; });
            if (running) {
                continue;
            }
            const ApplianceType& kind = kApplianceTypes[type];
            if (kind.probability > uniform(0.0F, 1.0F)) {
                const float power = uniform(kind.powerMin, kind.powerMax);
                const float runTime = uniform(kind.runMin, kind.runMax);
                LOG_DEBUG("Simulator EM: {} activated ({:.0f}W on L{}, {:.0f}s)", kind.name, power, kind.line + 1,
                          runTime);
                m_active.push_back(Active{type, power, runTime, kind.cooldown, kind.line});
            }
        }
    }

    // 5. Running appliances.
    for (size_t i = 0; i < m_active.size();) {
        Active& a = m_active[i];
        const ApplianceType& kind = kApplianceTypes[a.type];
        a.remaining -= 1.0F;
        a.power = std::clamp(a.power * (1.0F + uniform(-0.02F, 0.02F)), kind.powerMin, kind.powerMax);
        if (a.remaining <= 0.0F) {
            LOG_DEBUG("Simulator EM: {} finished", kind.name);
            m_cooldown[a.type] = a.cooldown;
            m_active.erase(m_active.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }

    // 6. The reading.
    float linePower[3];
    float appliancePower[3] = {0.0F, 0.0F, 0.0F};
    float weighted[3] = {0.0F, 0.0F, 0.0F};
    for (size_t line = 0; line < 3; ++line) {
        linePower[line] = m_baseLoad[line] * scale;
    }
    if (imbalance >= 0 && imbalance <= 2) {
        linePower[imbalance] += kImbalanceWatts;
    }
    for (const Active& a : m_active) {
        linePower[a.line] += a.power;
        appliancePower[a.line] += a.power;
        weighted[a.line] += a.power * kApplianceTypes[a.type].powerFactor;
    }
    m_frequency = std::clamp(m_frequency + uniform(-0.01F, 0.01F), 49.95F, 50.05F);
    Measurement reading;
    for (size_t line = 0; line < 3; ++line) {
        LineMeasurement& out = reading.phases[line];
        out.voltage = kNominalVoltage + uniform(-4.0F, 4.0F);
        out.current = linePower[line] / out.voltage;
        out.frequency = m_frequency;
        out.power_factor = appliancePower[line] > 0.0F ? (m_baseLoad[line] * kBasePowerFactor + weighted[line]) /
                                                             (appliancePower[line] + m_baseLoad[line])
                                                       : kBasePowerFactor;
    }
    reading.total_power = linePower[0] + linePower[1] + linePower[2];
    m_energy += reading.total_power / 3600.0F;
    reading.total_energy = m_energy;
    report(reading, ConnectionStateE::Online);
}

}  // namespace stl::driver::energymeter
