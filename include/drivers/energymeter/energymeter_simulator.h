// A simulated meter at the station's grid connection: a slowly drifting base load per line,
// household appliances that switch on at random and run for a while, a wandering mains frequency
// and voltage, an energy counter and an occasional loss of the connection. Test scenarios set
// from outside overload the grid, cut the load, unbalance the lines or force a disconnect. It
// reports once per second from a thread of its own.
//
// Lock: m_lock (std::mutex, a leaf) guards the scenario fields (scale, imbalance line, disconnect
// counters, scenario name), which the caller's thread sets while the simulation thread reads
// them; it is never held while the status callback runs. Everything else belongs to the
// simulation thread (or to the caller while the thread is not running). The running flag is
// atomic. The draws come from an injected seeded source, so a fixed seed replays a run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/energymeter/energymeter_device_base.h"
#include "stl/random.h"

namespace stl::driver::energymeter {

class EnergymeterSimulator : public EnergymeterDeviceBase {
public:
    // One kind of household appliance.
    struct ApplianceType {
        const char* name;
        float powerMin;
        float powerMax;
        float runMin;
        float runMax;
        float cooldown;
        int32_t line;  // 0 for L1
        float probability;
        float powerFactor;
    };
    static constexpr size_t kApplianceCount = 12;
    static const ApplianceType kApplianceTypes[kApplianceCount];
    static constexpr size_t kMaxActive = 5;
    static constexpr long kTickMs = 1000;

    // Draws from a Mersenne Twister seeded from the system's random source.
    explicit EnergymeterSimulator(UsageE usage);
    // Draws from `source` (a fixed seed replays a run).
    EnergymeterSimulator(UsageE usage, std::unique_ptr<stl::random::ISeededSource> source);
    ~EnergymeterSimulator() override;

    // Reports the first reading and starts the simulation thread; a second start does nothing. Ok.
    stl::ErrorE configureHardwareCustom() override;
    // Stops and joins the simulation thread.
    void deinitHardwareCustom() override;
    bool isSimulator() const override { return true; }
    stl::String getScenario() const override;
    void setScenario(const stl::String& name) override;

    // One simulation step (the simulation thread, or a test while the thread is not running).
    void tick();

    // Inspection for tests (while the thread is not running).
    float baseLoad(size_t line) const { return m_baseLoad[line]; }
    float frequency() const { return m_frequency; }
    float energy() const { return m_energy; }
    size_t activeAppliances() const { return m_active.size(); }
    std::vector<size_t> activeTypes() const;
    float cooldown(size_t type) const { return m_cooldown[type]; }

private:
    struct Active {
        size_t type;
        float power;
        float remaining;
        float cooldown;
        int32_t line;
    };

    void run();
    // A uniform real in [lo, hi) and a uniform integer in [lo, hi].
    float uniform(float lo, float hi);
    int32_t uniformInt(int32_t lo, int32_t hi);
    void reportOffline() const;

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::mutex m_sleepLock;
    std::condition_variable m_sleepCv;

    float m_baseLoad[3] = {80.0F, 60.0F, 70.0F};
    float m_targetLoad[3] = {80.0F, 60.0F, 70.0F};
    int32_t m_retarget[3] = {0, 0, 0};
    std::vector<Active> m_active;
    float m_cooldown[kApplianceCount] = {};
    float m_energy = 0.0F;
    float m_frequency = 50.0F;

    mutable std::mutex m_lock;  // the scenario fields below
    int32_t m_ticksToDisconnect = 0;
    int32_t m_disconnectLeft = 0;
    bool m_disconnected = false;
    stl::String m_scenario = "normal";
    float m_scale = 1.0F;
    int32_t m_imbalanceLine = -1;

    std::unique_ptr<stl::random::ISeededSource> m_random;
};

}  // namespace stl::driver::energymeter
