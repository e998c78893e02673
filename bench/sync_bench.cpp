// Group sync figures of built stations linked by tests/system/coord_relay.js.
// Files: the master pushing one 32 MiB media file with POST /topological-sync/broadcast (each
// 64 KiB chunk in Base64, sealed with the session MAC, checked, written, hashed and acknowledged
// before the next), beside the same relay carrying frames of the same size stop-and-wait between
// two bare Node ends (tests/system/stop_and_wait_ends.js: no MAC, no disk) in the same run.
// Bound: at least half the bare rate.
// Cards: a station holding 10,000 cards sends them with POST /topological-sync/broadcast-all to
// two empty stations; the time until both hold the last card, beside a bare SQLite insert of
// 10,000 cards in one transaction into a table of the same shape, in the same journal mode.
// Bound: within 10 times the bare insert.
// Store: a station holding a full card store (65,535 cards) sends it with POST
// /topological-sync/broadcast-all to one empty station (the list travels in chunks); the time
// until the peer holds all of them, and the peak memory (VmHWM) of both firmware processes.
//   bench_sync_bench [firmware binary [files|cards|store]]   (default: ../zarn beside the bench
//   folder, files and cards)
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "zarn/rfid/rfid_card_data.h"
#include "zarn/shared_data_versions.h"
#include "zarn/zarn_database.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kSeedHex = "8ab6448bf58f897d528a8de9f8e59329ac929a9cde7edf3e27e01bc9ef128a67";
constexpr size_t kFileBytes = 32U * 1024U * 1024U;
constexpr size_t kChunkBytes = 65536;
constexpr size_t kFrameBytes = (kChunkBytes + 2) / 3 * 4;  // one chunk in Base64
constexpr int kCards = 10000;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

pid_t spawn(const std::string& folder, const std::string& program, const std::vector<std::string>& args,
            const std::string& log)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::setenv("ZARN_DATA_ROOT", (folder + "/data").c_str(), 1);
        ::setenv("ZARN_MEDIA_DIR", (folder + "/media").c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

struct Station {
    std::string folder;
    uint16_t http = 0;
    uint16_t ws = 0;
    pid_t pid = -1;

    json request(const std::string& method, const std::string& path, const json& body = json::object(),
                 long timeoutSec = 10) const
    {
        httplib::Client client("127.0.0.1", http);
        client.set_read_timeout(timeoutSec, 0);
        const auto reply =
            method == "GET" ? client.Get(path.c_str()) : client.Post(path.c_str(), body.dump(), "application/json");
        return reply ? json::parse(reply->body, nullptr, false) : json();
    }
};

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto start = Clock::now();
    while (!condition()) {
        if (secondsSince(start) > seconds) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

Station makeStation(const std::string& root, const std::string& name, bool master, const std::string& firmware,
                    const std::function<void(const std::string&)>& prepare = {})
{
    Station station;
    station.folder = root + "/" + name;
    station.http = freePort();
    station.ws = freePort();
    std::filesystem::create_directories(station.folder + "/certs/coordination");
    std::filesystem::create_directories(station.folder + "/data/cert/client");
    std::filesystem::create_directories(station.folder + "/media");
    ::chmod((station.folder + "/certs").c_str(), 0700);
    ::chmod((station.folder + "/certs/coordination").c_str(), 0700);
    writeText(station.folder + "/certs/coordination/group.seed", std::string(kSeedHex) + "\n");
    ::chmod((station.folder + "/certs/coordination/group.seed").c_str(), 0600);
    writeText(
        station.folder + "/config.json",
        json{
            {"services", {{"http", {{"port", station.http}}}, {"websocket", {{"port", station.ws}}}}},
            {"device", {{"custom_name", name}}},
            {"group",
             {{"discovery_enabled", true}, {"is_master", master}, {"topological_group_id", 3}, {"energy_group_id", 7}}}}
            .dump());
    const std::string certs = station.folder + "/data/cert/client/device";
    (void)std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-" +
                       name + " -keyout " + certs + ".key -out " + certs + ".crt >/dev/null 2>&1")
                          .c_str());
    if (prepare) {
        prepare(station.folder);
    }
    station.pid = spawn(station.folder, firmware, {}, station.folder + "/stdout.log");
    return station;
}

std::string relayConfig(const std::string& root, const std::vector<uint16_t>& ports)
{
    const std::string path = root + "/relay.json";
    json stations = json::array();
    for (size_t i = 0; i < ports.size(); ++i) {
        stations.push_back({{"id", std::string(1, static_cast<char>('A' + i))},
                            {"url", "ws://127.0.0.1:" + std::to_string(ports[i])}});
    }
    writeText(path, json{{"stations", stations}}.dump());
    return path;
}

std::string cardUid(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "04%08X", static_cast<unsigned>(i));
    return text;
}

// Stores the cards in the station's database before it starts, through the firmware's own
// database layer in a child process (its working directory is the station's), and stamps the
// card list with a version so that it spreads.
bool prefillCards(const std::string& folder, int count = kCards)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::setenv("ZARN_DATA_ROOT", (folder + "/data").c_str(), 1);
        zarn::ZARNDatabase& database = zarn::ZARNDatabase::instance();
        if (database.open() != stl::ErrorE::Ok) {
            ::_exit(1);
        }
        for (int i = 0; i < count; ++i) {
            zarn::rfid::RFIDCardData card;
            card.uid.set(stl::String(cardUid(i).c_str()));
            card.name.set(stl::String(("Card " + std::to_string(i)).c_str()));
            card.added_at.set(1767225600000L + i);
            card.active.set(true);
            zarn::cp::InternalId id;
            if (database.addRFIDCard(card, id) != stl::ErrorE::Ok) {
                ::_exit(1);
            }
        }
        zarn::SharedDataVersions::touch(zarn::SharedDataVersions::kCards);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// 10,000 cards inserted in one transaction, as the firmware's table holds them (same columns,
// the uid index, WAL journal, synchronous NORMAL, values bound as text). Seconds, or -1.
double bareCardInsert(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return -1.0;
    }
    const char* setup =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE rfid_cards (id INTEGER PRIMARY KEY AUTOINCREMENT,uid TEXT NOT NULL,name TEXT DEFAULT "
        "'',added_at INTEGER NOT NULL,expire_at INTEGER DEFAULT 0,last_use_at INTEGER DEFAULT 0,last_session_energy "
        "INTEGER DEFAULT 0,overall_energy INTEGER DEFAULT 0,energy_credit INTEGER DEFAULT 0,use_energy_credit INTEGER "
        "DEFAULT 0,expires INTEGER DEFAULT 0,suspended INTEGER DEFAULT 0,updated INTEGER DEFAULT 1,uuid TEXT DEFAULT "
        "'',sync_version INTEGER DEFAULT 0,card_technology TEXT DEFAULT 'uid_only',desfire_version TEXT DEFAULT '');"
        "CREATE INDEX rfid_cards_uid ON rfid_cards(uid);";
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_exec(db, setup, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO rfid_cards (uid, name, added_at, expire_at, last_use_at, "
                                 "last_session_energy, overall_energy, expires, suspended, updated, uuid, "
                                 "sync_version, card_technology, desfire_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                 "?, ?, ?, ?, ?);",
                                 -1, &insert, nullptr) == SQLITE_OK;
    const auto start = Clock::now();
    ok = ok && sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kCards; ++i) {
        const std::string values[] = {cardUid(i),
                                      "Card " + std::to_string(i),
                                      std::to_string(1767225600000L + i),
                                      "0",
                                      "0",
                                      "0",
                                      "0",
                                      "0",
                                      "0",
                                      "1",
                                      std::to_string(i + 1),
                                      std::to_string(i + 1),
                                      "uid_only",
                                      ""};
        for (int column = 0; column < 14; ++column) {
            sqlite3_bind_text(insert, column + 1, values[column].c_str(), -1, SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double seconds = secondsSince(start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok ? seconds : -1.0;
}

bool linkedTo(const Station& station, const std::vector<std::string>& ids, bool authenticated)
{
    const json status = station.request("GET", "/coordination/status");
    if (!status.is_object() || !status.contains("coordination")) {
        return false;
    }
    size_t found = 0;
    for (const json& s : status["coordination"].value("connected_stations", json::array())) {
        for (const std::string& id : ids) {
            found += s.value("station_id", "") == id && (!authenticated || s.value("authenticated", false)) ? 1 : 0;
        }
    }
    return found == ids.size();
}

std::string stationIdOf(const Station& station)
{
    const json status = station.request("GET", "/coordination/status");
    return status.is_object() && status.contains("coordination") ? status["coordination"].value("station_id", "") : "";
}

bool holdsCard(httplib::Client& client, const std::string& uid)
{
    const auto reply = client.Post("/rfid/card/get-by-uid", json{{"uid", uid}}.dump(), "application/json");
    if (!reply) {
        return false;
    }
    const json card = json::parse(reply->body, nullptr, false);
    return card.is_object() && card.value("uid", "") == uid;
}

uint64_t cardTotal(const Station& station)
{
    const json list = station.request("POST", "/rfid/card/list", {{"offset", 0}, {"limit", 1}});
    return list.is_object() ? list.value("total", uint64_t{0}) : 0;
}

struct CardFigures {
    double bareSeconds = -1.0;
    double syncSeconds = -1.0;
    bool complete = false;
};

CardFigures cardsPart(const std::string& root, const std::string& firmware, const std::string& scripts)
{
    CardFigures figures;
    figures.bareSeconds = bareCardInsert(root + "/bare_cards.db");
    bool filled = false;
    Station source =
        makeStation(root, "CA", true, firmware, [&](const std::string& folder) { filled = prefillCards(folder); });
    Station b = makeStation(root, "CB", false, firmware);
    Station c = makeStation(root, "CC", false, firmware);
    const std::vector<const Station*> all = {&source, &b, &c};
    bool up = filled;
    for (const Station* station : all) {
        up = up && waitFor([&] { return station->request("GET", "/coordination/status").is_object(); }, 60);
    }
    const pid_t relay = spawn("", "node", {scripts + "/coord_relay.js", relayConfig(root, {source.ws, b.ws, c.ws})},
                              root + "/cards_relay.log");
    const std::vector<std::string> ids = {stationIdOf(source), stationIdOf(b), stationIdOf(c)};
    up = up && waitFor(
                   [&] {
                       return linkedTo(source, {ids[1], ids[2]}, true) && linkedTo(b, {ids[0], ids[2]}, false) &&
                              linkedTo(c, {ids[0], ids[1]}, false);
                   },
                   60);
    if (!up) {
        std::printf("cards: stations not linked (filled: %s)\n", filled ? "yes" : "no");
    } else {
        const std::string last = cardUid(kCards - 1);
        httplib::Client toB("127.0.0.1", b.http);
        httplib::Client toC("127.0.0.1", c.http);
        for (httplib::Client* client : {&toB, &toC}) {
            client->set_keep_alive(true);
            client->set_read_timeout(10, 0);
            // The head and the body of a look-up are two writes: with Nagle's rule the body would
            // wait for the station's delayed acknowledgement (about 40 ms), counted as sync time.
            client->set_tcp_nodelay(true);
        }
        const auto start = Clock::now();
        source.request("POST", "/topological-sync/broadcast-all");
        bool atB = false;
        bool atC = false;
        while (!(atB && atC) && secondsSince(start) < 300) {
            atB = atB || holdsCard(toB, last);
            atC = atC || holdsCard(toC, last);
            if (!(atB && atC)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (atB && atC) {
            figures.syncSeconds = secondsSince(start);
        }
        figures.complete =
            cardTotal(b) == static_cast<uint64_t>(kCards) && cardTotal(c) == static_cast<uint64_t>(kCards);
    }
    stop(relay);
    for (const Station* station : all) {
        stop(station->pid);
    }
    return figures;
}

// Peak resident memory of a process in KiB (VmHWM), 0 when unreadable.
long peakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// The store part: a full card store to one empty station; true when every card arrived.
bool storePart(const std::string& root, const std::string& firmware, const std::string& scripts)
{
    constexpr int kStoreCards = 65535;
    bool filled = false;
    Station source = makeStation(root, "SA", true, firmware,
                                 [&](const std::string& folder) { filled = prefillCards(folder, kStoreCards); });
    Station peer = makeStation(root, "SB", false, firmware);
    bool up = filled;
    for (const Station* station : {&source, &peer}) {
        up = up && waitFor([&] { return station->request("GET", "/coordination/status").is_object(); }, 60);
    }
    const pid_t relay = spawn("", "node", {scripts + "/coord_relay.js", relayConfig(root, {source.ws, peer.ws})},
                              root + "/store_relay.log");
    const std::string sourceId = stationIdOf(source);
    const std::string peerId = stationIdOf(peer);
    up = up && waitFor([&] { return linkedTo(source, {peerId}, true) && linkedTo(peer, {sourceId}, false); }, 60);
    bool complete = false;
    if (!up) {
        std::printf("store: stations not linked (filled: %s)\n", filled ? "yes" : "no");
    } else {
        const auto start = Clock::now();
        source.request("POST", "/topological-sync/broadcast-all", json::object(), 60);
        complete = waitFor([&] { return cardTotal(peer) == static_cast<uint64_t>(kStoreCards); }, 300);
        const double seconds = secondsSince(start);
        std::printf("%d cards (a full store) to one peer through the relay: %.2f s (all held: %s)\n", kStoreCards,
                    complete ? seconds : -1.0, complete ? "yes" : "no");
        std::printf("peak memory: sender %.1f MiB, receiver %.1f MiB\n", peakKiB(source.pid) / 1024.0,
                    peakKiB(peer.pid) / 1024.0);
    }
    stop(relay);
    stop(source.pid);
    stop(peer.pid);
    return complete;
}

// The files part; true when the file arrived byte-equal.
bool filesPart(const std::string& root, const std::string& firmware, const std::string& scripts)
{
    // The bare relay: frames of one Base64 chunk, stop-and-wait, as many as the file has chunks.
    const size_t frames = kFileBytes / kChunkBytes;
    const uint16_t endA = freePort();
    const uint16_t endB = freePort();
    const pid_t ends = spawn("", "node",
                             {scripts + "/stop_and_wait_ends.js", std::to_string(endA), std::to_string(endB),
                              std::to_string(kFrameBytes), std::to_string(frames)},
                             root + "/ends.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t bareRelay =
        spawn("", "node", {scripts + "/coord_relay.js", relayConfig(root, {endA, endB})}, root + "/bare_relay.log");
    ::waitpid(ends, nullptr, 0);
    stop(bareRelay);
    std::ifstream endsLog(root + "/ends.log");
    const json bare = json::parse(std::string(std::istreambuf_iterator<char>(endsLog), {}), nullptr, false);
    const double bareRate =
        bare.is_object() ? static_cast<double>(kFileBytes) / bare.value("seconds", 1.0) / (1024.0 * 1024.0) : 0.0;

    // The stations.
    Station master = makeStation(root, "A", true, firmware);
    Station target = makeStation(root, "B", false, firmware);
    std::string content(kFileBytes, '\0');
    for (size_t i = 0; i < kFileBytes; ++i) {
        content[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    }
    writeText(master.folder + "/media/large.bin", content);
    const bool up = waitFor([&] { return master.request("GET", "/coordination/status").is_object(); }, 60) &&
                    waitFor([&] { return target.request("GET", "/coordination/status").is_object(); }, 60);
    for (const Station* station : {&master, &target}) {
        station->request("POST", "/coordination/stop");
        station->request("POST", "/coordination/start");
    }
    const pid_t relay = spawn("", "node", {scripts + "/coord_relay.js", relayConfig(root, {master.ws, target.ws})},
                              root + "/relay.log");
    const std::string targetId = target.request("GET", "/coordination/status")["coordination"].value("station_id", "");
    const bool linked =
        up && waitFor(
                  [&] {
                      const json status = master.request("GET", "/coordination/status");
                      for (const json& s : status["coordination"].value("connected_stations", json::array())) {
                          if (s.value("station_id", "") == targetId && s.value("authenticated", false)) {
                              return true;
                          }
                      }
                      return false;
                  },
                  60);
    double syncRate = 0.0;
    json round;
    if (linked) {
        const auto start = Clock::now();
        round = master.request("POST", "/topological-sync/broadcast",
                               {{"data_types", {"timers"}}, {"timeout_per_station_sec", 600}}, 700);
        const double seconds = secondsSince(start);
        syncRate = static_cast<double>(kFileBytes) / seconds / (1024.0 * 1024.0);
    }
    std::ifstream received(target.folder + "/media/large.bin", std::ios::binary);
    const bool equal = std::string(std::istreambuf_iterator<char>(received), {}) == content;
    stop(relay);
    stop(master.pid);
    stop(target.pid);

    std::printf("bare relay, %zu-byte frames stop-and-wait: %.1f MB/s\n", kFrameBytes, bareRate);
    std::printf("sync session, 32 MiB file through the relay: %.1f MB/s (%s, byte-equal: %s)\n", syncRate,
                round.is_object() && round.value("success", false) ? "success" : "failed", equal ? "yes" : "no");
    const bool within = bareRate > 0 && syncRate >= bareRate / 2;
    std::printf("bound (at least half the bare rate): %s\n", within ? "met" : "not met");
    std::fflush(stdout);
    return linked && equal;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string firmware = argc > 1 ? argv[1] : self + "/../zarn";
    const std::string scripts = std::string(ZARN_SOURCE_DIR) + "/tests/system";
    char pattern[] = "/tmp/sync_bench_XXXXXX";
    const std::string root = ::mkdtemp(pattern);

    const std::string part = argc > 2 ? argv[2] : "";
    if (part == "store") {
        const bool stored = storePart(root, firmware, scripts);
        if (std::getenv("ZARN_BENCH_KEEP") == nullptr) {
            std::filesystem::remove_all(root);
        } else {
            std::printf("kept: %s\n", root.c_str());
        }
        return stored ? 0 : 1;
    }
    const bool files = part != "cards" ? filesPart(root, firmware, scripts) : true;
    if (part == "files") {
        std::filesystem::remove_all(root);
        return files ? 0 : 1;
    }
    const CardFigures cards = cardsPart(root, firmware, scripts);
    if (std::getenv("ZARN_BENCH_KEEP") == nullptr) {
        std::filesystem::remove_all(root);
    } else {
        std::printf("kept: %s\n", root.c_str());
    }
    std::printf("bare SQLite insert of %d cards, one transaction: %.1f ms\n", kCards, cards.bareSeconds * 1000.0);
    std::printf("%d cards to two peers through the relay: %.1f ms (all held: %s)\n", kCards, cards.syncSeconds * 1000.0,
                cards.complete ? "yes" : "no");
    const bool cardsWithin =
        cards.bareSeconds > 0 && cards.syncSeconds > 0 && cards.syncSeconds <= 10.0 * cards.bareSeconds;
    std::printf("bound (within 10 times the bare insert): %s\n", cardsWithin ? "met" : "not met");
    return files && cards.complete ? 0 : 1;
}
