// Latency of the crash-safe JSON save for a small (about 10 KB) and a large (about 200 KB)
// station document of 30 charge points, beside a plain write of the same bytes without any
// flush to disk. The difference is the price of the backup refresh, the syncs and the renames.
// Files go to a fresh folder under the temporary directory (TMPDIR selects the disk measured).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "log/logging.h"
#include "parsers/json.h"

namespace {

constexpr int kChargePoints = 30;
constexpr int kIndent = 4;  // the indentation of saved documents

// A folder for the files of this run, removed at exit.
class BenchDir {
public:
    BenchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zarn-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::abort();
        }
        m_path = tmpl;
    }
    ~BenchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

BenchDir& benchDir()
{
    static BenchDir dir;
    return dir;
}

nlohmann::json chargePoint(int index, int scheduleEntries)
{
    nlohmann::json schedule = nlohmann::json::array();
    for (int j = 0; j < scheduleEntries; ++j) {
        schedule.push_back({{"day", j % 7}, {"start", j * 900}, {"stop", j * 900 + 600}, {"current", 16}});
    }
    return {{"internal_id", 100000 + index},
            {"name", "Charge point " + std::to_string(index)},
            {"max_current", 32},
            {"enabled", true},
            {"schedule", schedule}};
}

// A station document of 30 charge points whose saved text is at least `bytes` long.
nlohmann::json stationDocument(size_t bytes)
{
    for (int entries = 0;; ++entries) {
        nlohmann::json doc;
        doc["version"] = "1.0";
        doc["device"] = {{"name", "station"}, {"serial", "0000-0000"}, {"max_current", 63}};
        nlohmann::json cps = nlohmann::json::array();
        for (int i = 0; i < kChargePoints; ++i) {
            cps.push_back(chargePoint(i, entries));
        }
        doc["charging_points"] = cps;
        if (doc.dump(kIndent).size() >= bytes) {
            return doc;
        }
    }
}

const nlohmann::json& documentOf(size_t bytes)
{
    static std::map<size_t, nlohmann::json> cache;
    auto it = cache.find(bytes);
    if (it == cache.end()) {
        it = cache.emplace(bytes, stationDocument(bytes)).first;
    }
    return it->second;
}

void BM_JsonSave(benchmark::State& state)
{
    const nlohmann::json& doc = documentOf(static_cast<size_t>(state.range(0)));
    const std::string path = benchDir().file("save-" + std::to_string(state.range(0)) + ".json");
    // Every measured save has a current file to back up, as on a station.
    std::FILE* seed = std::fopen(path.c_str(), "w");
    if (seed != nullptr) {
        std::fputs(doc.dump(kIndent).c_str(), seed);
        std::fclose(seed);
    }
    for (auto _ : state) {
        if (stl::parser::JSON_save(path, doc) != stl::ErrorE::Ok) {
            state.SkipWithError("JSON_save failed");
            break;
        }
    }
    state.counters["doc_bytes"] = static_cast<double>(doc.dump(kIndent).size());
}

void BM_PlainWrite(benchmark::State& state)
{
    const std::string text = documentOf(static_cast<size_t>(state.range(0))).dump(kIndent);
    const std::string path = benchDir().file("plain-" + std::to_string(state.range(0)) + ".json");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd == -1 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            state.SkipWithError("plain write failed");
            if (fd != -1) {
                ::close(fd);
            }
            break;
        }
        ::close(fd);
    }
    state.counters["doc_bytes"] = static_cast<double>(text.size());
}

// Wall time: most of a save is spent waiting for the disk, not on the processor.
BENCHMARK(BM_JsonSave)->Arg(10 * 1024)->Arg(200 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Arg(10 * 1024)->Arg(200 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // The stream's per-open debug line would drown the figures.
    logging::getLogger();
    logging::setLevel(logging::LvlE::Warning);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
