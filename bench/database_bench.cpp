// Station database figures: charging-update commits per second and the latency of a card tap
// validation with 1k, 10k and 100k cards, each beside the same statements run directly on
// SQLite (prepared once, no wrapper), and the ratio of the two.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "log/logging.h"
#include "zarn/zarn_database.h"

namespace {

// One raw connection set up as the station database opens its file.
class RawConnection {
public:
    RawConnection()
    {
        if (sqlite3_open_v2("database", &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "cannot open the database file\n");
            std::exit(1);
        }
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN;", nullptr, nullptr, nullptr);
    }
    ~RawConnection()
    {
        for (sqlite3_stmt* s : m_statements) {
            sqlite3_finalize(s);
        }
        sqlite3_close_v2(m_db);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(m_db));
            std::exit(1);
        }
        m_statements.push_back(statement);
        return statement;
    }

    static void run(sqlite3_stmt* statement)
    {
        while (sqlite3_step(statement) == SQLITE_ROW) {
        }
        sqlite3_reset(statement);
    }

    void exec(const char* sql) { sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

unsigned long g_cardCount = 0;

// Brings the card table to `count` cards (uids CARD0, CARD1, ...) in one transaction.
void ensureCards(unsigned long count)
{
    if (g_cardCount >= count) {
        return;
    }
    {
        RawConnection raw;
        sqlite3_stmt* insert =
            raw.prepare("INSERT INTO rfid_cards (uid, name, added_at, uuid, updated) VALUES (?, 'bench', 1, ?, 1);");
        for (unsigned long i = g_cardCount; i < count; ++i) {
            const std::string uid = "CARD" + std::to_string(i);
            const std::string uuid = std::to_string(1000000 + i);
            sqlite3_bind_text(insert, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, uuid.c_str(), -1, SQLITE_TRANSIENT);
            RawConnection::run(insert);
        }
        raw.exec("COMMIT;");
    }
    g_cardCount = count;
    // A write through the facade ends its read snapshot, so it sees the new cards.
    zarn::ZARNDatabase::instance().deleteRFIDCard(stl::String("none"));
}

void BM_UpdateLastCharging_Wrapper(benchmark::State& state)
{
    auto& db = zarn::ZARNDatabase::instance();
    const stl::String evse("101");
    db.writeChargingStart(stl::String("04AA"), stl::String(""), 0.0F, evse, zarn::cp::common::AuthorizedByE::RFID, 1,
                          {});
    float energy = 0.0F;
    for (auto _ : state) {
        energy += 1.0F;
        if (db.updateLastCharging(evse, energy, zarn::cp::common::StopReasonE::Unknown) != stl::ErrorE::Ok) {
            state.SkipWithError("update failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UpdateLastCharging_Direct(benchmark::State& state)
{
    RawConnection raw;
    raw.exec(
        "INSERT INTO charging_reports (start_timestamp, stop_timestamp, internal_id, stop_reason) VALUES (1, 1, "
        "'4242', 'in_progress'); COMMIT; BEGIN;");
    sqlite3_stmt* update = raw.prepare(
        "UPDATE charging_reports SET stop_timestamp = ?,stop_energy = ?,charging_time = ?, eko_energy = ?, eko_time = "
        "?, normal_energy = ?, normal_time = ?, boost_energy = ?, boost_time = ?, sent = ?,stop_reason = ?, revision "
        "= revision + 1 WHERE internal_id = ?;");
    sqlite3_stmt* commit = raw.prepare("COMMIT;");
    sqlite3_stmt* begin = raw.prepare("BEGIN;");
    long step = 0;
    for (auto _ : state) {
        ++step;
        const std::string n = std::to_string(step);
        const char* values[] = {n.c_str(), n.c_str(), "0",       "0.0", "0",           "0.0",
                                "0",       n.c_str(), n.c_str(), "0",   "in_progress", "4242"};
        for (int i = 0; i < 12; ++i) {
            sqlite3_bind_text(update, i + 1, values[i], -1, SQLITE_TRANSIENT);
        }
        RawConnection::run(update);
        RawConnection::run(commit);
        RawConnection::run(begin);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ValidateCard_Wrapper(benchmark::State& state)
{
    const auto cards = static_cast<unsigned long>(state.range(0));
    ensureCards(cards);
    auto& db = zarn::ZARNDatabase::instance();
    unsigned long i = 0;
    for (auto _ : state) {
        const std::string uid = "CARD" + std::to_string(i++ % cards);
        bool valid = false;
        bool found = false;
        db.validateRFIDCard(stl::String(uid.c_str()), valid, found);
        if (!found) {
            state.SkipWithError("card not found");
            break;
        }
    }
}

void BM_ValidateCard_Direct(benchmark::State& state)
{
    const auto cards = static_cast<unsigned long>(state.range(0));
    ensureCards(cards);
    RawConnection raw;
    sqlite3_stmt* select =
        raw.prepare("SELECT expire_at, expires, suspended FROM rfid_cards WHERE uid = ? ORDER BY id LIMIT 1;");
    unsigned long i = 0;
    for (auto _ : state) {
        const std::string uid = "CARD" + std::to_string(i++ % cards);
        sqlite3_bind_text(select, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(select) != SQLITE_ROW) {
            state.SkipWithError("card not found");
            break;
        }
        benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
        benchmark::DoNotOptimize(sqlite3_column_int(select, 1));
        benchmark::DoNotOptimize(sqlite3_column_int(select, 2));
        sqlite3_reset(select);
    }
}

// Console output plus the wrapper/direct ratio of each pair at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            m_timeNs[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nwrapper / direct (time per operation):\n");
        for (const auto& [name, time] : m_timeNs) {
            const auto pos = name.find("_Wrapper");
            if (pos == std::string::npos) {
                continue;
            }
            std::string direct = name;
            direct.replace(pos, 8, "_Direct");
            const auto it = m_timeNs.find(direct);
            if (it != m_timeNs.end() && it->second > 0) {
                std::printf("  %-40s %.2fx\n", name.c_str(), time / it->second);
            }
        }
    }

private:
    std::map<std::string, double> m_timeNs;
};

}  // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/zarn-database-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chdir(folder) != 0) {
        std::perror("temporary folder");
        return 1;
    }
    logging::getLogger();
    logging::setLevel(spdlog::level::warn);
    if (zarn::ZARNDatabase::instance().open() != stl::ErrorE::Ok) {
        std::fprintf(stderr, "cannot open the station database\n");
        return 1;
    }
    // Pairs run side by side, growing the card table between sizes.
    benchmark::RegisterBenchmark("BM_UpdateLastCharging_Wrapper", BM_UpdateLastCharging_Wrapper);
    benchmark::RegisterBenchmark("BM_UpdateLastCharging_Direct", BM_UpdateLastCharging_Direct);
    for (const long cards : {1000L, 10000L, 100000L}) {
        benchmark::RegisterBenchmark("BM_ValidateCard_Wrapper", BM_ValidateCard_Wrapper)->Arg(cards);
        benchmark::RegisterBenchmark("BM_ValidateCard_Direct", BM_ValidateCard_Direct)->Arg(cards);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
