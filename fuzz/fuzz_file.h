// A file of the fuzz input in a folder of the process's own, for the targets whose parser reads
// a path (the JSON file loader and the configuration).
//
// Lock: none; one target runs one input at a time.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zarn::fuzz {

class InputFile {
public:
    explicit InputFile(const char* name)
    {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        m_folder = base / ("zarn_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder, ec);
        m_path = m_folder / name;
    }
    ~InputFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the file (and removes what a loader left beside it) with the input's bytes.
    const std::filesystem::path& write(const uint8_t* data, size_t size)
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec)) {
            std::filesystem::remove_all(entry.path(), ec);
        }
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return m_path;
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
};

}  // namespace zarn::fuzz
