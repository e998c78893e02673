// Pairing through the device manager: the status and last-response table, the 120 s window on
// an injected clock, and the code's absence from the log.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_clock.h"
#include "support/log_capture.h"
#include "zarn/zarn_device.h"

namespace zarn {
namespace {

using device::PairingResponseE;
using device::PairingStatusE;

class DevicePairingTest : public ::testing::Test {
protected:
    DeviceManager& manager() { return DeviceManager::instance(); }
    std::string code() { return manager().pairingCode().c_str(); }
    // A six-digit code that is not the current one.
    std::string otherCode()
    {
        std::string other = code();
        other[0] = other[0] == '9' ? '0' : static_cast<char>(other[0] + 1);
        return other;
    }

    test::FakeClock m_clock;
};

TEST_F(DevicePairingTest, NothingIsInProgressBeforeAStart)
{
    EXPECT_EQ(manager().pairingStatus(), PairingStatusE::NotInProgress);
    EXPECT_EQ(manager().lastPairingResponse(), PairingResponseE::NotInProgress);
    EXPECT_EQ(manager().pairingRemaining().value(), 0);
    test::LogCapture log;
    EXPECT_EQ(manager().tryPair(stl::String("123456")), PairingResponseE::NotInProgress);
    EXPECT_TRUE(log.contains("warning", "[DeviceManager] Pairing not active"));
}

TEST_F(DevicePairingTest, CorrectCodeAt119SecondsSucceedsOnce)
{
    manager().pairingStart();
    EXPECT_EQ(manager().pairingStatus(), PairingStatusE::InProgress);
    EXPECT_EQ(manager().lastPairingResponse(), PairingResponseE::None);
    m_clock.advanceMs(119000);
    const std::string current = code();
    test::LogCapture log;
    EXPECT_EQ(manager().tryPair(stl::String(current.c_str())), PairingResponseE::Success);
    EXPECT_TRUE(log.contains("info", "[DeviceManager] Pairing successful"));
    EXPECT_EQ(manager().pairingStatus(), PairingStatusE::NotInProgress);
    EXPECT_EQ(manager().tryPair(stl::String(current.c_str())), PairingResponseE::NotInProgress)
        << "a success closes the window";
    EXPECT_EQ(manager().lastPairingResponse(), PairingResponseE::NotInProgress);
}

TEST_F(DevicePairingTest, CorrectCodeAt121SecondsIsTooLate)
{
    manager().pairingStart();
    m_clock.advanceMs(121000);
    test::LogCapture log;
    EXPECT_EQ(manager().tryPair(stl::String(code().c_str())), PairingResponseE::NotInProgress);
    EXPECT_TRUE(log.contains("warning", "[DeviceManager] Pairing not active"));
}

TEST_F(DevicePairingTest, WrongLengthAndWrongCodeAreRefusedAndTheWindowStaysOpen)
{
    manager().pairingStart();
    struct Case {
        std::string candidate;
        const char* warning;
    };
    const std::string current = code();
    const Case cases[] = {
        {current.substr(0, 5), "[DeviceManager] Invalid pair code length"},
        {current + "1", "[DeviceManager] Invalid pair code length"},
        {"", "[DeviceManager] Invalid pair code length"},
        {otherCode(), "[DeviceManager] Pairing code does not match"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(manager().tryPair(stl::String(c.candidate.c_str())), PairingResponseE::InvalidCode) << c.candidate;
        EXPECT_TRUE(log.contains("warning", c.warning)) << c.candidate;
        EXPECT_EQ(manager().pairingStatus(), PairingStatusE::InProgress);
    }
    EXPECT_EQ(manager().tryPair(stl::String(current.c_str())), PairingResponseE::Success);
}

TEST_F(DevicePairingTest, RestartReplacesTheCodeAndStopClosesTheWindow)
{
    manager().pairingStart();
    const std::string first = code();
    // Draw until the code differs (one chance in a million that it repeats).
    for (int i = 0; i < 5 && code() == first; ++i) {
        manager().pairingStart();
    }
    ASSERT_NE(code(), first);
    EXPECT_EQ(manager().tryPair(stl::String(first.c_str())), PairingResponseE::InvalidCode);

    manager().pairingStop();
    EXPECT_EQ(manager().pairingStatus(), PairingStatusE::NotInProgress);
    EXPECT_EQ(manager().lastPairingResponse(), PairingResponseE::None);
    EXPECT_EQ(manager().pairingRemaining().value(), 0);
    EXPECT_EQ(manager().tryPair(stl::String(code().c_str())), PairingResponseE::NotInProgress);
}

TEST_F(DevicePairingTest, ExpiryIsNoticedByTheStatusQueryAsTimeoutUnlessItSucceeded)
{
    manager().pairingStart();
    m_clock.advanceMs(130000);
    EXPECT_EQ(manager().lastPairingResponse(), PairingResponseE::None) << "not noticed until asked";
    EXPECT_EQ(manager().pairingStatus(), PairingStatusE::NotInProgress);
    EXPECT_EQ(manager().lastPairingResponse(), PairingResponseE::Timeout);

    manager().pairingStart();
    ASSERT_EQ(manager().tryPair(stl::String(code().c_str())), PairingResponseE::Success);
    m_clock.advanceMs(130000);
    EXPECT_EQ(manager().pairingStatus(), PairingStatusE::NotInProgress);
    EXPECT_EQ(manager().lastPairingResponse(), PairingResponseE::Success);
}

TEST_F(DevicePairingTest, RemainingTimeIsTruncatedToWholeSeconds)
{
    manager().pairingStart();
    m_clock.advanceMs(1);
    EXPECT_EQ(manager().pairingRemaining().value(), 119);
    m_clock.advanceMs(59999);
    EXPECT_EQ(manager().pairingRemaining().value(), 60);
}

TEST_F(DevicePairingTest, NoCodeEverReachesTheLog)
{
    test::LogCapture log;
    manager().pairingStart();
    const std::string current = code();
    const std::string wrong = otherCode();
    manager().tryPair(stl::String(wrong.c_str()));
    manager().tryPair(stl::String(current.c_str()));
    manager().pairingStart();
    const std::string second = code();
    manager().pairingStatus();
    const std::string text = log.text();
    EXPECT_FALSE(text.empty());
    for (const std::string& secret : {current, wrong, second}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "code " << secret << " was logged";
    }
}

}  // namespace
}  // namespace zarn
