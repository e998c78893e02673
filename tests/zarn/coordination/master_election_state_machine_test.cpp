// The master election over a fake clock: several machines whose messages are delivered to one
// another after every 500 ms tick, with scripted selection numbers.
#include "zarn/coordination/master_election_state_machine.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "support/log_capture.h"

namespace zarn::coordination {
namespace {

using zarn::test::LogCapture;

class ElectionGroup {
public:
    // One machine per id; numbers[i] are the selection numbers machine i draws, in order (then
    // large distinct ones).
    ElectionGroup(const std::vector<std::string>& ids, const std::vector<std::vector<uint64_t>>& numbers)
    {
        for (size_t i = 0; i < ids.size(); ++i) {
            auto node = std::make_unique<Node>();
            node->numbers.assign(numbers[i].begin(), numbers[i].end());
            node->fallback = 1'000'000 * (i + 1);
            Node* raw = node.get();
            node->machine.setStationId(stl::String(ids[i].c_str()));
            node->machine.setClock([this] { return now; });
            node->machine.setNumberSource([raw] {
                if (raw->numbers.empty()) {
                    return ++raw->fallback;
                }
                const uint64_t n = raw->numbers.front();
                raw->numbers.pop_front();
                return n;
            });
            node->machine.setBroadcastSender([this, i](const ElectionBroadcastMessage& m) {
                broadcasts.push_back({i, m});
            });
            node->machine.setConflictSender([this, i](const ElectionConflictMessage& m) {
                conflicts.push_back({i, m});
            });
            nodes.push_back(std::move(node));
        }
    }
    MasterElectionStateMachine& operator[](size_t i) { return nodes[i]->machine; }

    // One 500 ms round: every live machine ticks, then the messages reach every other live one.
    void round()
    {
        now += 500;
        for (auto& node : nodes) {
            if (node->alive) {
                node->machine.tick();
            }
        }
        deliver();
    }
    void deliver()
    {
        while (!broadcasts.empty() || !conflicts.empty()) {
            auto b = std::move(broadcasts);
            auto c = std::move(conflicts);
            broadcasts.clear();
            conflicts.clear();
            for (auto& entry : b) {
                for (size_t j = 0; j < nodes.size(); ++j) {
                    if (j != entry.first && nodes[j]->alive && nodes[entry.first]->alive) {
                        nodes[j]->machine.handleElectionBroadcast(entry.second);
                    }
                }
            }
            for (auto& entry : c) {
                for (size_t j = 0; j < nodes.size(); ++j) {
                    if (j != entry.first && nodes[j]->alive && nodes[entry.first]->alive) {
                        nodes[j]->machine.handleElectionConflict(entry.second);
                    }
                }
            }
        }
    }
    void startAll()
    {
        for (auto& node : nodes) {
            node->machine.startElection();
        }
        deliver();
    }
    // Rounds until every live machine is elected with one agreed master; the time it took, or 0.
    uint64_t runUntilAgreed(uint64_t limitMs)
    {
        const uint64_t begin = now;
        while (now - begin < limitMs) {
            round();
            if (agreedMaster() != "") {
                return now - begin;
            }
        }
        return 0;
    }
    std::string agreedMaster()
    {
        std::set<std::string> masters;
        size_t masterCount = 0;
        for (auto& node : nodes) {
            if (!node->alive) {
                continue;
            }
            const ElectionStateE state = node->machine.state();
            if (state != ElectionStateE::MASTER && state != ElectionStateE::SLAVE) {
                return "";
            }
            masterCount += state == ElectionStateE::MASTER ? 1 : 0;
            masters.insert(node->machine.masterStationId().c_str());
        }
        return masterCount == 1 && masters.size() == 1 ? *masters.begin() : "";
    }
    void kill(size_t i) { nodes[i]->alive = false; }

    uint64_t now = 1'800'000'000'000ULL;

private:
    struct Node {
        MasterElectionStateMachine machine;
        std::deque<uint64_t> numbers;
        uint64_t fallback = 0;
        bool alive = true;
    };
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::pair<size_t, ElectionBroadcastMessage>> broadcasts;
    std::vector<std::pair<size_t, ElectionConflictMessage>> conflicts;
};

TEST(MasterElectionTest, AloneMasterAfterAboutSixSeconds)
{
    ElectionGroup group({"A"}, {{5}});
    bool completed = false;
    group[0].setElectionCompleteCallback([&](bool master) { completed = master; });
    group.startAll();
    EXPECT_EQ(group[0].state(), ElectionStateE::INITIALIZING);
    const uint64_t took = group.runUntilAgreed(20000);
    EXPECT_GE(took, 6000U);
    EXPECT_LE(took, 7000U);
    EXPECT_TRUE(group[0].isMaster());
    EXPECT_TRUE(completed);
    EXPECT_EQ(group[0].getStatus()["master_station_id"], "A");
}

TEST(MasterElectionTest, LowestNumberWinsAndAllAgree)
{
    ElectionGroup group({"A", "B", "C"}, {{30}, {10}, {20}});
    group.startAll();
    ASSERT_GT(group.runUntilAgreed(20000), 0U);
    EXPECT_EQ(group.agreedMaster(), "B");
    EXPECT_TRUE(group[1].isMaster());
    EXPECT_TRUE(group[0].isSlave());
    EXPECT_EQ(group[2].getStatus()["participants"].size(), 3U);
}

TEST(MasterElectionTest, EqualNumbersRegenerateBeforeDeciding)
{
    LogCapture log;
    ElectionGroup group({"A", "B"}, {{7, 50}, {7, 40}});
    group.startAll();
    ASSERT_GT(group.runUntilAgreed(30000), 0U);
    EXPECT_TRUE(log.contains("info", "Conflict detected: 2 stations have selection number 7")) << log.text();
    EXPECT_EQ(group[0].getStatus()["regeneration_index"], group[1].getStatus()["regeneration_index"]);
    EXPECT_GE(group[0].getStatus()["regeneration_index"].get<uint32_t>(), 1U);
}

TEST(MasterElectionTest, UnequalIndicesKeepBroadcasting)
{
    ElectionGroup group({"A"}, {{5}});
    group.startAll();
    group.round();
    // A station that stays at an older round (it never adopts) keeps this one from deciding.
    ElectionConflictMessage raise;
    raise.new_regeneration_index = 2;
    group[0].handleElectionConflict(raise);
    LogCapture log;
    for (int i = 0; i < 24; ++i) {
        ElectionBroadcastMessage old;
        old.station_id = "Z";
        old.selection_number = 1;
        old.regeneration_index = 0;
        group[0].handleElectionBroadcast(old);
        group.round();
    }
    EXPECT_EQ(group[0].state(), ElectionStateE::BROADCASTING);
    EXPECT_TRUE(log.contains("debug", "Waiting for consensus, continuing to broadcast")) << log.text();
}

TEST(MasterElectionTest, FailoverAfterThirtySecondsAgreesWithoutTheLostMaster)
{
    ElectionGroup group({"A", "B", "C"}, {{10}, {20}, {30}});
    group.startAll();
    ASSERT_GT(group.runUntilAgreed(20000), 0U);
    ASSERT_EQ(group.agreedMaster(), "A");
    LogCapture log;
    group.kill(0);
    // The slaves notice after 30 s and elect anew within one more election.
    const uint64_t took = group.runUntilAgreed(60000);
    ASSERT_GT(took, 0U);
    EXPECT_LE(took, 30000U + 7500U);
    EXPECT_EQ(group.agreedMaster(), "B");
    EXPECT_TRUE(log.contains("warning", "Master timeout! Initiating failover election.")) << log.text();
    EXPECT_EQ(group[1].getStatus()["participants"].size(), 2U) << "the lost master is gone";
}

TEST(MasterElectionTest, RestartedStationJoinsTheEstablishedMasterAsSlave)
{
    struct Row {
        const char* what;
        size_t restarted;
        uint64_t number;  // drawn by the restarted station
    };
    // A is master with the lowest number; each restarted station draws the lowest number of all
    // (and once a higher one): it must still follow A, not depose it.
    const Row rows[] = {
        {"slave B restarts with a lower number", 1, 5},
        {"slave C restarts with a lower number", 2, 1},
        {"slave B restarts with a higher number", 1, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ElectionGroup group({"A", "B", "C"}, {{10}, {20}, {30}});
        group.startAll();
        ASSERT_GT(group.runUntilAgreed(20000), 0U);
        ASSERT_EQ(group.agreedMaster(), "A");
        LogCapture log;
        const uint64_t number = row.number;
        group[row.restarted].setNumberSource([number] { return number; });
        group[row.restarted].startElection();
        group.deliver();
        // The master answers the newcomer's first broadcast: it joins within its settling time,
        // and nobody else changes state.
        for (int i = 0; i < 14 && group[row.restarted].state() != ElectionStateE::SLAVE; ++i) {
            group.round();
        }
        EXPECT_EQ(group[row.restarted].state(), ElectionStateE::SLAVE);
        EXPECT_EQ(group.agreedMaster(), "A");
        for (int i = 0; i < 120; ++i) {
            group.round();
            ASSERT_EQ(group.agreedMaster(), "A") << "round " << i;
        }
        EXPECT_FALSE(log.contains("warning", "Multiple masters detected")) << log.text();
    }
}

TEST(MasterElectionTest, SecondMasterRestartsAndHigherRoundDeposesAMaster)
{
    ElectionGroup group({"A"}, {{10, 11}});
    group.startAll();
    ASSERT_GT(group.runUntilAgreed(20000), 0U);
    LogCapture log;
    ElectionBroadcastMessage other;
    other.station_id = "Z";
    other.selection_number = 3;
    other.is_master = true;
    group[0].handleElectionBroadcast(other);
    EXPECT_EQ(group[0].state(), ElectionStateE::BROADCASTING);
    EXPECT_TRUE(log.contains("warning", "Multiple masters detected! Restarting election.")) << log.text();
    EXPECT_EQ(group[0].getStatus()["regeneration_index"], 1U);

    // Z, silent at an older round, blocks agreement until it is dropped after 30 s.
    EXPECT_GT(group.runUntilAgreed(45000), 29000U);
    ElectionBroadcastMessage newer;
    newer.station_id = "Y";
    newer.selection_number = 99;
    newer.regeneration_index = 5;
    group[0].handleElectionBroadcast(newer);
    EXPECT_EQ(group[0].state(), ElectionStateE::BROADCASTING);
    EXPECT_EQ(group[0].getStatus()["regeneration_index"], 5U);
}

TEST(MasterElectionTest, DisabledIgnoresEverythingAndStartNeedsAnId)
{
    MasterElectionStateMachine machine;
    LogCapture log;
    machine.startElection();
    EXPECT_TRUE(log.contains("error", "Cannot start election: station ID not set"));
    ElectionBroadcastMessage message;
    message.station_id = "Z";
    machine.handleElectionBroadcast(message);
    machine.tick();
    EXPECT_EQ(machine.state(), ElectionStateE::DISABLED);
    EXPECT_TRUE(machine.getStatus()["participants"].empty());
    EXPECT_STREQ(electionStateToString(static_cast<ElectionStateE>(9)), "UNKNOWN");
    const uint64_t a = MasterElectionStateMachine::generateSelectionNumber();
    EXPECT_NE(a, 0U);
}

}  // namespace
}  // namespace zarn::coordination
