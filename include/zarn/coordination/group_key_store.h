// The file of the station group's signing seed: 64 lowercase hexadecimal digits in
// "<folder>/group.seed" (by default "./certs/coordination"), the file 0600 in a 0700 folder.
// It never goes through the configuration file, whose group section travels in discovery
// frames.
//
// Lock: none; one caller at a time (the coordination service under its lock).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zarn::coordination {

class GroupKeyStore {
public:
    static constexpr const char* kDefaultFolder = "./certs/coordination";
    static constexpr const char* kFileName = "group.seed";
    using Seed = std::array<uint8_t, 32>;

    enum class LoadResultE { Absent, Loaded, Invalid };

    explicit GroupKeyStore(std::string folder = kDefaultFolder);

    // The seed of the file; Invalid for a file that holds anything but 64 lowercase hex digits
    // (one final line break allowed).
    LoadResultE load(Seed& seed) const;
    // Writes the seed (replacing the file in one step); false with nothing changed on failure.
    bool store(const Seed& seed) const;
    // Deletes the file; true when it is gone afterwards.
    bool remove() const;
    std::string path() const;

    // Exactly 64 lowercase hexadecimal digits.
    static bool parseHex(const std::string& text, Seed& seed);

private:
    std::string m_folder;
};

}  // namespace zarn::coordination
