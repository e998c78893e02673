// The server data documents of a large station: 65535 cards, 16 charge points and 32 time windows
// in a real station database and registry. Prints, for the full snapshot and for the delta (16
// charge points, 32 pending cards, 20 unsent history records), the time to build and dump the
// document and its size, beside an anchor run in the same process: the same rows read with bare
// sqlite3 and objects of the same form built and dumped with nlohmann-json. While the snapshot is
// built, another thread looks cards up through the card manager; its longest wait is printed
// beside the anchor's bare read of the whole card table.
//
// Bounds: snapshot within 2x of its anchor, the longest card lookup within 3x of the anchor's card
// read, delta within 2x of its anchor.
//
//   bench_server_data_bench [rounds, default 5]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "zarn/config_manager.h"
#include "zarn/cp/general_cp_manager.h"
#include "zarn/rfid/rfid_manager.h"
#include "zarn/zarn_auth_timers_manager.h"
#include "zarn/zarn_database.h"
#include "zarn/zarn_device.h"
#include "zarn/zarn_led_strip_manager.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kCards = 65535;
constexpr int kChargePoints = 16;
constexpr int kTimers = 32;
constexpr int kPendingCards = 32;
constexpr int kHistory = 20;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error != nullptr ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

bool fillCards(const char* path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        return false;
    }
    bool ok = exec(db, "BEGIN;");
    sqlite3_stmt* insert = nullptr;
    ok =
        ok && sqlite3_prepare_v2(db,
                                 "INSERT INTO rfid_cards (uid, name, added_at, expire_at, last_use_at, overall_energy, "
                                 "expires, updated, uuid, sync_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                                 -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kCards; ++i) {
        const std::string uid = "04" + std::to_string(10000000 + i);
        sqlite3_bind_text(insert, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, ("card " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, 1767225600000LL + i);
        sqlite3_bind_int64(insert, 4, i % 3 == 0 ? 1798761600000LL : 0);
        sqlite3_bind_int64(insert, 5, i % 2 == 0 ? 1767229200000LL : 0);
        sqlite3_bind_int64(insert, 6, i * 7);
        sqlite3_bind_int(insert, 7, i % 3 == 0 ? 1 : 0);
        sqlite3_bind_int(insert, 8, i < kPendingCards ? 1 : 0);
        sqlite3_bind_text(insert, 9, std::to_string(1000000 + i).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 10, 1 + i % 50);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && exec(db, "COMMIT;");
    sqlite3_close(db);
    return ok;
}

// A card object of the snapshot's form from a bare row.
json anchorCard(sqlite3_stmt* row, bool snapshotForm)
{
    const auto text = [row](int column) {
        const unsigned char* value = sqlite3_column_text(row, column);
        return std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "");
    };
    const int64_t expireAt = sqlite3_column_int64(row, 3);
    json card = {
        {"internal_id", std::stoul(text(8))},
        {"info",
         {{"uid", text(0)},
          {"added_at_utc", sqlite3_column_int64(row, 2) / 1000},
          {"last_use_at_utc", sqlite3_column_int64(row, 4) / 1000}}},
        {"config",
         {{"custom_name", text(1)},
          {"expires", expireAt > 0},
          {"expire_at_utc", expireAt > 0 ? json(expireAt / 1000) : json(nullptr)}}},
    };
    if (snapshotForm) {
        card["card_technology"] = text(9);
        card["desfire_version"] = text(10);
        card["info"]["revoked_at_utc"] = nullptr;
        card["info"]["revoke_reason"] = nullptr;
        card["status"] = {{"total_energy_wh", static_cast<float>(sqlite3_column_int64(row, 5))},
                          {"history_record_internal_id_current", nullptr},
                          {"history_record_internal_id_previous", nullptr}};
        card["config"]["revokes"] = false;
        card["config"]["revoke_at_utc"] = nullptr;
        card["config"]["credit"] = nullptr;
    } else {
        card["status"] = {{"total_energy_wh", sqlite3_column_int64(row, 5)}};
    }
    return card;
}

// Reads the cards with bare sqlite3 (`where` selects them) into objects of the documents' form.
json anchorCards(sqlite3* db, const char* where, bool snapshotForm, double* readMs)
{
    const std::string sql =
        std::string(
            "SELECT uid, name, added_at, expire_at, last_use_at, overall_energy, expires, updated, uuid, "
            "card_technology, desfire_version, sync_version FROM rfid_cards ") +
        where;
    const Clock::time_point start = Clock::now();
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr);
    json cards = json::array();
    while (sqlite3_step(query) == SQLITE_ROW) {
        cards.push_back(anchorCard(query, snapshotForm));
    }
    sqlite3_finalize(query);
    if (readMs != nullptr) {
        *readMs = msSince(start);
    }
    return cards;
}

json anchorHistory(sqlite3* db)
{
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM charging_reports WHERE sent = 0 ORDER BY start_timestamp, id LIMIT 20;", -1,
                       &query, nullptr);
    json records = json::array();
    while (sqlite3_step(query) == SQLITE_ROW) {
        json record = json::object();
        for (int c = 0; c < sqlite3_column_count(query); ++c) {
            const unsigned char* value = sqlite3_column_text(query, c);
            record[sqlite3_column_name(query, c)] = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        }
        records.push_back(std::move(record));
    }
    sqlite3_finalize(query);
    return records;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    logging::setLevel(logging::LvlE::Warning);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("server_data_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);

    using namespace zarn;
    if (ConfigManager::instance().init("./config.json") != stl::ErrorE::Ok ||
        ZARNDatabase::instance().open() != stl::ErrorE::Ok || !fillCards("database")) {
        std::fprintf(stderr, "station setup failed\n");
        return 1;
    }
    LEDStripManager::instance().configLoad();
    DeviceManager& device = DeviceManager::instance();
    device.configLoad();
    cp::GeneralCPManager& registry = cp::GeneralCPManager::instance();
    for (int i = 0; i < kChargePoints; ++i) {
        registry.registerCP(cp::InternalId(static_cast<uint32_t>(101 + i)),
                            i % 4 == 0 ? cp::common::CurrentFlowE::DC : cp::common::CurrentFlowE::AC, nullptr);
    }
    for (int i = 0; i < kTimers; ++i) {
        AuthTimer window;
        window.name.set(stl::String(("window " + std::to_string(i)).c_str()));
        window.start_time.set(stl::time::TimeValue(stl::time::Mins(i * 10)));
        window.stop_time.set(stl::time::TimeValue(stl::time::Mins(i * 10 + 60)));
        window.day_of_week.set(std::vector<uint32_t>{static_cast<uint32_t>(i % 7)});
        window.enable.set(true);
        cp::InternalId id;
        AuthTimerManager::addAuthTimer(window, id);
    }
    for (int i = 0; i < kHistory; ++i) {
        ZARNDatabase::instance().writeChargingStart(stl::String("0410000000"), stl::String(""), 0.0F,
                                                    stl::String(std::to_string(101 + i % kChargePoints).c_str()),
                                                    cp::common::AuthorizedByE::RFID, 1, {});
        ZARNDatabase::instance().updateLastCharging(stl::String(std::to_string(101 + i % kChargePoints).c_str()),
                                                    1000.0F + static_cast<float>(i), cp::common::StopReasonE::Local);
    }
    sqlite3* db = nullptr;
    sqlite3_open("database", &db);
    logging::setLevel(logging::LvlE::Warning);  // the configuration load set its own level

    // ----- snapshot, with card lookups through the card manager meanwhile
    std::vector<double> snapshotMs;
    size_t snapshotBytes = 0;
    std::atomic<bool> building{false};
    std::atomic<bool> stop{false};
    std::atomic<long> longestLookupUs{0};
    std::thread lookups([&] {
        rfid::RFIDManager& cards = rfid::RFIDManager::instance();
        int n = 0;
        while (!stop.load()) {
            if (!building.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            rfid::RFIDCardData card;
            const Clock::time_point start = Clock::now();
            cards.cardGetByUID(stl::String(("04" + std::to_string(10000000 + n++ % kCards)).c_str()), card);
            const long us = static_cast<long>(msSince(start) * 1000.0);
            long seen = longestLookupUs.load();
            while (us > seen && !longestLookupUs.compare_exchange_weak(seen, us)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    json templateDoc;
    for (int r = 0; r < rounds; ++r) {
        building.store(true);
        const Clock::time_point start = Clock::now();
        const json doc = device.getDataJSON(ServerSyncVersions());
        const std::string text = doc.dump();
        snapshotMs.push_back(msSince(start));
        building.store(false);
        snapshotBytes = text.size();
        templateDoc = doc;
    }
    stop.store(true);
    lookups.join();
    templateDoc["rfid_cards"] = json::array();  // the anchor builds them itself

    std::vector<double> anchorMs;
    std::vector<double> cardReadMs;
    size_t anchorBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const Clock::time_point start = Clock::now();
        json doc = templateDoc;  // the objects other than the cards, copied whole
        double readMs = 0.0;
        doc["rfid_cards"] = anchorCards(db, "ORDER BY id;", true, &readMs);
        const std::string text = doc.dump();
        anchorMs.push_back(msSince(start));
        cardReadMs.push_back(readMs);
        anchorBytes = text.size();
    }

    // ----- delta
    json out;
    unsigned long count = 0;
    device.getDeltaDataJSON(out, count);  // the first one carries the initial marks
    std::vector<double> deltaMs;
    size_t deltaBytes = 0;
    json deltaTemplate;
    for (int r = 0; r < rounds * 4; ++r) {
        const Clock::time_point start = Clock::now();
        json doc;
        device.getDeltaDataJSON(doc, count);
        const std::string text = doc.dump();
        deltaMs.push_back(msSince(start));
        deltaBytes = text.size();
        deltaTemplate = doc;
    }
    std::vector<double> deltaAnchorMs;
    size_t deltaAnchorBytes = 0;
    for (int r = 0; r < rounds * 4; ++r) {
        const Clock::time_point start = Clock::now();
        json doc = {{"update_scope", "delta"},
                    {"sync_version", deltaTemplate["sync_version"]},
                    {"status", deltaTemplate["status"]},
                    {"evse", deltaTemplate["evse"]}};
        doc["rfid_cards"] = anchorCards(db, "WHERE updated = 1 ORDER BY id LIMIT 32;", false, nullptr);
        doc["charging_history"] = {{"records", anchorHistory(db)}};
        const std::string text = doc.dump();
        deltaAnchorMs.push_back(msSince(start));
        deltaAnchorBytes = text.size();
    }
    sqlite3_close(db);

    const double snapshot = median(snapshotMs);
    const double anchor = median(anchorMs);
    const double cardRead = median(cardReadMs);
    const double lookup = static_cast<double>(longestLookupUs.load()) / 1000.0;
    const double delta = median(deltaMs);
    const double deltaAnchor = median(deltaAnchorMs);
    std::printf("station: %d cards, %d charge points, %d time windows; %d rounds (median)\n", kCards, kChargePoints,
                kTimers, rounds);
    std::printf("snapshot          %9.2f ms %9zu bytes | anchor %9.2f ms %9zu bytes | ratio %.2f (bound 2)\n", snapshot,
                snapshotBytes, anchor, anchorBytes, snapshot / anchor);
    std::printf("card lookup wait  %9.2f ms (longest)       | anchor card read %9.2f ms     | ratio %.2f (bound 3)\n",
                lookup, cardRead, lookup / cardRead);
    std::printf("delta             %9.3f ms %9zu bytes | anchor %9.3f ms %9zu bytes | ratio %.2f (bound 2)\n", delta,
                deltaBytes, deltaAnchor, deltaAnchorBytes, delta / deltaAnchor);
    std::printf("pending cards in the delta: %zu, history records: %lu\n", deltaTemplate["rfid_cards"].size(), count);

    std::filesystem::current_path("/");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
