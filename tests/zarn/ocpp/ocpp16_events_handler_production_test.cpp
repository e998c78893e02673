// The OCPP 1.6 service's events handler: the central system's requests that touch charge points
// become worker commands in the order they came, what the station cannot do is answered so, and
// a reset stops the transactions first and then ends the process (soft) or stops the service and
// reboots through the reboot-command seam (hard), which a recorder stands in for here.
#include "zarn/ocpp/ocpp16_events_handler_production.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "zarn/ocpp/ocpp_ini_builder.h"
#include "zarn/process/reboot_command.h"

namespace zarn::test {
namespace {

using namespace ocpp::types::ocpp16;

const OcppStationData kStation{"Operator", "ModelX", "SN-77", "3.0.0", 2};

// Records each command and the order of everything a reset does; the first reboot command fails,
// and the fallback too once told so.
class ResetRecorder final : public process::IRebootCommand {
public:
    int run(const std::vector<std::string>& argv) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back("reboot");
        m_commands.push_back(argv);
        return m_commands.size() == 1 || !m_fallbackWorks ? 1 : 0;
    }
    void failFallback()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fallbackWorks = false;
    }
    void step(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_steps.push_back(what);
    }
    std::vector<std::string> steps() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steps;
    }
    std::vector<std::vector<std::string>> commands() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_steps;
    std::vector<std::vector<std::string>> m_commands;
    bool m_fallbackWorks = true;
};

class ProductionEventsHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config.document.set(STACK_PARAMS, "DatabasePath", m_dir.file("ocpp16.db"));
        m_handler = std::make_unique<Ocpp16ProductionEventsHandler>(m_config, m_dir.path());
        m_handler->setResetHooks([this] { m_recorder.step("stop process"); },
                                 [this] { m_recorder.step("stop service"); });
        process::setRebootCommand(&m_recorder);
    }
    void TearDown() override
    {
        m_handler.reset();
        process::setRebootCommand(nullptr);
    }

    bool waitSteps(size_t count, long timeoutMs = 15000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_recorder.steps().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TempDir m_dir;
    ChargePointDemoConfig m_config{buildIniFromJson(nlohmann::json::object(), true, kStation)};
    ResetRecorder m_recorder;
    std::unique_ptr<Ocpp16ProductionEventsHandler> m_handler;
};

TEST_F(ProductionEventsHandlerTest, RequestsTouchingChargePointsBecomeCommandsInTheirOrder)
{
    EXPECT_TRUE(m_handler->remoteStartTransactionRequested(2, "TAG-2"));
    EXPECT_TRUE(m_handler->remoteStopTransactionRequested(1));
    m_handler->transactionDeAuthorized(2);
    EXPECT_TRUE(m_handler->remoteStartTransactionRequested(0, "ANY"));
    const std::vector<OcppCommand> commands = m_handler->drainCommands();
    ASSERT_EQ(commands.size(), 4U);
    const std::pair<OcppCommand::Kind, unsigned int> expected[] = {
        {OcppCommand::Kind::RemoteStart, 2},
        {OcppCommand::Kind::RemoteStop, 1},
        {OcppCommand::Kind::TransactionDeAuth, 2},
        {OcppCommand::Kind::RemoteStart, 0},
    };
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].kind, expected[i].first) << i;
        EXPECT_EQ(commands[i].connectorId, expected[i].second) << i;
    }
    EXPECT_EQ(commands[0].idTag, "TAG-2");
    EXPECT_TRUE(commands[1].idTag.empty());
    EXPECT_TRUE(m_handler->drainCommands().empty()) << "drained once";
}

TEST_F(ProductionEventsHandlerTest, WhatTheStationCannotDoIsRefusedAndQueuesNothing)
{
    EXPECT_EQ(m_handler->unlockConnectorRequested(1), UnlockStatus::NotSupported);
    const std::pair<AvailabilityType, AvailabilityStatus> availability[] = {
        {AvailabilityType::Inoperative, AvailabilityStatus::Rejected},
        {AvailabilityType::Operative, AvailabilityStatus::Accepted},
    };
    for (unsigned int connector : {0U, 1U, 2U}) {
        for (const auto& [type, answer] : availability) {
            EXPECT_EQ(m_handler->changeAvailabilityRequested(connector, type), answer)
                << connector << " " << toString(type);
        }
    }
    EXPECT_TRUE(m_handler->drainCommands().empty());
    // Without mapped connectors there is no reading to give.
    MeterValue value;
    EXPECT_FALSE(m_handler->getMeterValue(1, {Measurand::Voltage, Phase::L1}, value));
    EXPECT_EQ(m_handler->getTxStartStopMeterValue(1), 0);
}

TEST_F(ProductionEventsHandlerTest, HardResetStopsTransactionsThenTheServiceThenRebootsWithTheFallback)
{
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_handler->resetRequested(ResetType::Hard));
    const std::vector<OcppCommand> commands = m_handler->drainCommands();
    ASSERT_EQ(commands.size(), 1U);
    EXPECT_EQ(commands[0].kind, OcppCommand::Kind::HardReset) << "the worker stops the transactions first";
    m_handler->resetStopsDone();  // as the worker does once they are stopped

    ASSERT_TRUE(waitSteps(3));
    EXPECT_GE(std::chrono::steady_clock::now() - asked,
              std::chrono::milliseconds(Ocpp16ProductionEventsHandler::kResetDelayMs))
        << "the answer leaves first";
    const std::vector<std::string> steps = m_recorder.steps();
    EXPECT_EQ(steps, (std::vector<std::string>{"stop service", "reboot", "reboot"}));
    const std::vector<std::vector<std::string>> commandsRun = m_recorder.commands();
    ASSERT_EQ(commandsRun.size(), 2U);
    EXPECT_EQ(commandsRun[0], process::rebootArguments());
    EXPECT_EQ(commandsRun[1], process::rebootFallbackArguments()) << "the first one failed";
}

TEST_F(ProductionEventsHandlerTest, HardResetThatCannotRebootTriesTheStandardCommandsThenEndsTheProcess)
{
    m_recorder.failFallback();
    EXPECT_TRUE(m_handler->resetRequested(ResetType::Hard));
    m_handler->resetStopsDone();
    ASSERT_TRUE(waitSteps(6));
    EXPECT_EQ(m_recorder.steps(),
              (std::vector<std::string>{"stop service", "reboot", "reboot", "reboot", "reboot", "stop process"}));
    // After the fixed commands, those of a standard system, through sudo unless root.
    const std::vector<std::vector<std::string>> run = m_recorder.commands();
    EXPECT_EQ(run, process::rebootCommands(::geteuid() == 0));
    const std::string sudo = ::geteuid() == 0 ? "" : "/usr/bin/sudo -n ";
    const auto text = [](const std::vector<std::string>& argv) {
        std::string joined;
        for (const std::string& part : argv) {
            joined += joined.empty() ? part : " " + part;
        }
        return joined;
    };
    ASSERT_EQ(run.size(), 4U);
    EXPECT_EQ(text(run[2]), sudo + "/bin/systemctl reboot");
    EXPECT_EQ(text(run[3]), sudo + "/sbin/reboot");
}

TEST_F(ProductionEventsHandlerTest, ResetWaitsForTheWorkerToStopTheTransactionsAndGoesOnWithoutIt)
{
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_handler->resetRequested(ResetType::Soft));
    ASSERT_TRUE(waitSteps(1, 20000));
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, std::chrono::milliseconds(Ocpp16ProductionEventsHandler::kResetDelayMs +
                                                Ocpp16ProductionEventsHandler::kResetStopsWaitMs - 100))
        << "no worker said the transactions were stopped: the reset waited its bound";
    EXPECT_EQ(m_recorder.steps(), (std::vector<std::string>{"stop process"}));
}

TEST_F(ProductionEventsHandlerTest, SoftResetEndsTheProcessThroughItsStopRequestAndRebootsNothing)
{
    EXPECT_TRUE(m_handler->resetRequested(ResetType::Soft));
    EXPECT_TRUE(m_handler->resetRequested(ResetType::Hard)) << "answered, but the first reset decides";
    const std::vector<OcppCommand> commands = m_handler->drainCommands();
    ASSERT_EQ(commands.size(), 1U);
    EXPECT_EQ(commands[0].kind, OcppCommand::Kind::SoftReset);
    m_handler->resetStopsDone();
    ASSERT_TRUE(waitSteps(1));
    m_handler->cancelReset();
    EXPECT_EQ(m_recorder.steps(), (std::vector<std::string>{"stop process"}));
}

TEST_F(ProductionEventsHandlerTest, ResetCancelledBeforeItsDelayDoesNothing)
{
    EXPECT_TRUE(m_handler->resetRequested(ResetType::Hard));
    m_handler->cancelReset();
    EXPECT_TRUE(m_recorder.steps().empty());
}

}  // namespace
}  // namespace zarn::test
