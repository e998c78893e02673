// Master election figures: N = 2, 4 and 8 election machines on the real message path (each
// message serialised, signed with the group key, verified and read by every other station)
// under one fake clock ticked every 500 ms: the simulated time to one agreed master, and after
// the master goes silent the time until the others agree on a new one, beside the timeouts that
// make its floors (settling 5 s + 1 s; master timeout 30 s, then settling again), and the time a
// station restarted into the running group takes to follow its master again (the master must
// stay). Bound: within 2 s of each floor, the master kept, and one master at the end. The wall
// time of each run shows the signing and verifying cost.
//
// The same figures for firmware processes through the relay are what the system test
// tests/system/coordination_election_test.cpp checks against its limits.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "stl/time.h"
#include "zarn/coordination/coordination_auth.h"
#include "zarn/coordination/election_messages.h"
#include "zarn/coordination/master_election_state_machine.h"

namespace {

using namespace zarn::coordination;

constexpr uint64_t kStartMs = 1767225600000ULL;
constexpr uint64_t kTickMs = 500;
constexpr uint64_t kStartFloorMs = 6000;
constexpr uint64_t kFailoverFloorMs = 36000;
constexpr uint64_t kBoundMs = 2000;

const uint8_t kSeed[32] = {0x8a, 0xb6, 0x44, 0x8b, 0xf5, 0x8f, 0x89, 0x7d, 0x52, 0x8a, 0x8d,
                           0xe9, 0xf8, 0xe5, 0x93, 0x29, 0xac, 0x92, 0x9a, 0x9c, 0xde, 0x7e,
                           0xdf, 0x3e, 0x27, 0xe0, 0x1b, 0xc9, 0xef, 0x12, 0x8a, 0x67};

struct Node {
    std::string id;
    CoordinationAuth auth;
    MasterElectionStateMachine election;
    bool alive = true;
};

class Group {
public:
    explicit Group(size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            m_nodes.push_back(std::make_unique<Node>());
        }
        uint64_t seedCounter = 1;
        for (size_t i = 0; i < n; ++i) {
            Node& node = *m_nodes[i];
            node.id = "B-" + std::to_string(i + 1);
            // The election stamps its messages with the wall clock (its intervals run on the
            // simulated steady clock), so the receivers judge their age by the wall clock too.
            node.auth.setClock([] { return static_cast<uint64_t>(stl::time::getUTCTimestamp().value()); });
            node.auth.setSend([](const stl::String&, const nlohmann::json&) { return true; });
            node.auth.setMarkAuthenticated([](const stl::String&) { return true; });
            node.auth.setIdentity(stl::String(node.id.c_str()), 0, 7, false);
            node.auth.loadSeed(kSeed, sizeof(kSeed));
            node.election.setStationId(stl::String(node.id.c_str()));
            node.election.setClock([this] { return m_now; });
            node.election.setNumberSource([seedCounter]() mutable {
                seedCounter = seedCounter * 6364136223846793005ULL + 1442695040888963407ULL;
                return seedCounter;
            });
            seedCounter += 7919 * (i + 1);
            node.election.setBroadcastSender([this, i](const ElectionBroadcastMessage& message) {
                ElectionBroadcastMessage copy = message;
                copy.energy_group_id = 7;
                m_broadcasts.emplace_back(i, copy);
            });
            node.election.setConflictSender([this, i](const ElectionConflictMessage& message) {
                ElectionConflictMessage copy = message;
                copy.energy_group_id = 7;
                m_conflicts.emplace_back(i, copy);
            });
        }
        // The clock starts after the key load of every node.
        m_now += 1000;
        for (auto& node : m_nodes) {
            node->election.startElection();
        }
        deliverQueued();
    }

    // The senders run under the sending machine's lock: messages are queued there and delivered
    // after the tick, as the network would, never from inside another machine's call.
    void deliverQueued()
    {
        while (!m_broadcasts.empty() || !m_conflicts.empty()) {
            auto broadcasts = std::move(m_broadcasts);
            auto conflicts = std::move(m_conflicts);
            m_broadcasts.clear();
            m_conflicts.clear();
            for (const auto& [from, message] : broadcasts) {
                deliver(from, message);
            }
            for (const auto& [from, message] : conflicts) {
                deliver(from, message);
            }
        }
    }

    // Ticks until every live node follows one master; the simulated time taken, 0 at the limit.
    uint64_t runUntilAgreed(uint64_t limitMs, const std::string& notThis = "")
    {
        const uint64_t begin = m_now;
        while (m_now - begin < limitMs) {
            m_now += kTickMs;
            for (auto& node : m_nodes) {
                if (node->alive) {
                    node->election.tick();
                }
            }
            deliverQueued();
            const std::string master = agreedMaster();
            if (!master.empty() && master != notThis) {
                return m_now - begin;
            }
        }
        return 0;
    }

    std::string agreedMaster() const
    {
        std::string master;
        size_t masters = 0;
        for (const auto& node : m_nodes) {
            if (!node->alive) {
                continue;
            }
            if (!node->election.isMaster() && !node->election.isSlave()) {
                return "";
            }
            const std::string followed =
                node->election.isMaster() ? node->id : node->election.masterStationId().c_str();
            masters += node->election.isMaster() ? 1 : 0;
            if (!master.empty() && followed != master) {
                return "";
            }
            master = followed;
        }
        return masters == 1 ? master : "";
    }

    void silence(const std::string& id)
    {
        for (auto& node : m_nodes) {
            if (node->id == id) {
                node->alive = false;
            }
        }
    }
    // The station comes back from a restart: a fresh election of its own.
    void restart(const std::string& id)
    {
        for (auto& node : m_nodes) {
            if (node->id == id) {
                node->alive = true;
                node->election.startElection();
                deliverQueued();
            }
        }
    }
    long messages() const { return m_messages; }

private:
    template <typename Message>
    void deliver(size_t from, const Message& message)
    {
        Node& sender = *m_nodes[from];
        const nlohmann::json wire = nlohmann::json::parse(sender.auth.signAndSerialize(message).dump());
        ++m_messages;
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            Node& receiver = *m_nodes[i];
            if (i == from || !receiver.alive || !receiver.auth.verifyIncomingMessage(wire)) {
                continue;
            }
            Message parsed;
            if (!parsed.deserialize(wire)) {
                continue;
            }
            if constexpr (std::is_same_v<Message, ElectionBroadcastMessage>) {
                receiver.election.handleElectionBroadcast(parsed);
            } else {
                receiver.election.handleElectionConflict(parsed);
            }
        }
    }

    uint64_t m_now = kStartMs;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::vector<std::pair<size_t, ElectionBroadcastMessage>> m_broadcasts;
    std::vector<std::pair<size_t, ElectionConflictMessage>> m_conflicts;
    long m_messages = 0;
};

}  // namespace

int main()
{
    using Election = MasterElectionStateMachine;
    logging::setLevel(spdlog::level::err);
    std::printf("timeouts: settling %llu + %llu ms, master timeout %llu ms, master broadcast every %llu ms\n",
                static_cast<unsigned long long>(Election::kBroadcastingMs),
                static_cast<unsigned long long>(Election::kWaitingMs),
                static_cast<unsigned long long>(Election::kMasterTimeoutMs),
                static_cast<unsigned long long>(Election::kMasterBroadcastIntervalMs));
    std::printf("%-3s %10s %10s %12s %10s %10s %6s %9s %8s  %s\n", "N", "start ms", "floor+2s", "failover ms",
                "floor+2s", "rejoin ms", "kept", "messages", "wall s", "result");
    bool allOk = true;
    for (size_t n : {2, 4, 8}) {
        const auto wallStart = std::chrono::steady_clock::now();
        Group group(n);
        logging::setLevel(spdlog::level::err);  // the key loads above raise it
        const uint64_t start = group.runUntilAgreed(60000);
        const std::string first = group.agreedMaster();
        group.silence(first);
        const uint64_t failover = group.runUntilAgreed(120000, first);
        const std::string second = group.agreedMaster();
        // The lost master comes back: it must join the new one, not depose it.
        group.restart(first);
        const uint64_t rejoin = group.runUntilAgreed(60000);
        const bool kept = !second.empty() && group.agreedMaster() == second;
        const bool oneMaster = !group.agreedMaster().empty();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const bool ok = start != 0 && failover != 0 && rejoin != 0 && kept && oneMaster &&
                        start <= kStartFloorMs + kBoundMs && failover <= kFailoverFloorMs + kBoundMs;
        allOk = allOk && ok;
        std::printf(
            "%-3zu %10llu %10llu %12llu %10llu %10llu %6s %9ld %8.2f  %s\n", n, static_cast<unsigned long long>(start),
            static_cast<unsigned long long>(kStartFloorMs + kBoundMs), static_cast<unsigned long long>(failover),
            static_cast<unsigned long long>(kFailoverFloorMs + kBoundMs), static_cast<unsigned long long>(rejoin),
            kept ? "yes" : "NO", group.messages(), wall, ok ? "ok" : "OUTSIDE BOUND");
    }
    return allOk ? 0 : 1;
}
