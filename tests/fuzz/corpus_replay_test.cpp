// Replays every file of the fuzz corpora (fuzz/corpus/<target>/) through its target's entry
// point, without the fuzzing engine: the inputs that once crashed a parser, and the valid frames
// and documents the corpora start from, run in every build of the suite. The entry points are
// the fuzz/*.cpp files themselves, compiled in under the names the build gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#define ZARN_FUZZ_TARGET(name) extern "C" int zarnFuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef ZARN_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

struct Target {
    std::string name;
    int (*entry)(const uint8_t*, size_t);
};

const std::vector<Target>& targets()
{
#define ZARN_FUZZ_TARGET(name) {#name, &zarnFuzz_##name},
    static const std::vector<Target> all = {
#include "fuzz_targets.inc"
    };
#undef ZARN_FUZZ_TARGET
    return all;
}

// Test names and failure messages show the target's name.
void PrintTo(const Target& target, std::ostream* out)
{
    *out << target.name;
}

std::vector<fs::path> corpusFiles(const std::string& target)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(ZARN_FUZZ_CORPUS_DIR) / target)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class CorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryCorpusFileRunsThroughItsParser)
{
    const Target& target = GetParam();
    const auto files = corpusFiles(target.name);
    ASSERT_FALSE(files.empty()) << "no seed inputs for " << target.name;
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(target.entry(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(targets()),
                         [](const ::testing::TestParamInfo<Target>& info) { return info.param.name; });

TEST(CorpusReplayLayout, EveryCorpusFolderBelongsToATarget)
{
    for (const auto& entry : fs::directory_iterator(ZARN_FUZZ_CORPUS_DIR)) {
        const std::string name = entry.path().filename().string();
        const bool known = std::any_of(targets().begin(), targets().end(),
                                       [&name](const Target& target) { return target.name == name; });
        EXPECT_TRUE(known) << "fuzz/corpus/" << name << " has no fuzz/" << name << ".cpp";
    }
}

}  // namespace
