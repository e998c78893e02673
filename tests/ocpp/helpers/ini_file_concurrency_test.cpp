// ctest-labels: concurrency
// The INI document read by several threads while others write it and copy it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ocpp/helpers/ini_file.h"

namespace {

TEST(IniFileConcurrency, ReadersSeeWholeValuesWhileWritersReplaceThem)
{
    ocpp::helpers::IniFile ini;
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    ini.set("Ocpp", "Key", a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                const std::string value = ini.get("Ocpp", "Key");
                if (value != a && value != b) {
                    ++torn;
                }
                const ocpp::helpers::IniFile copy(ini);
                if (copy.get("Ocpp", "Key") != a && copy.get("Ocpp", "Key") != b) {
                    ++torn;
                }
                (void)ini.toText();
            }
        });
    }
    for (int round = 0; round < 5000; ++round) {
        ini.set("Ocpp", "Key", round % 2 ? a : b);
        ini.set("ChargePoint", "K" + std::to_string(round % 7), "v");
        ini.remove("ChargePoint", "K" + std::to_string((round + 3) % 7));
    }
    stop.store(true);
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
