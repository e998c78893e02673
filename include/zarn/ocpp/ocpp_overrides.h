// Keeps the central system's configuration changes across rebuilds of the OCPP 1.6 document:
// every value that ChangeConfiguration accepted and every path that setConfigValue stored is
// written to a file of its own (0600), and applied over each freshly built document. Without
// it a rotated authorization key, URL or certificate would be lost at the next start and the
// station locked out. An entry also records a fingerprint (SHA-256) of the value that the
// built document held when the change was made; when the installer has since changed that
// value, the installer's value wins and the entry is dropped.
//
// File form: INI, sections "ChargePoint" and "Ocpp" hold the values, "ChargePoint.base" and
// "Ocpp.base" the fingerprints under the same keys.
//
// Lock: m_mutex guards the base document and the file; a leaf lock (the documents' own locks are
// taken inside it, briefly).
#pragma once

#include <mutex>
#include <string>

#include "ocpp/helpers/ini_file.h"

namespace zarn {

class OcppOverrides {
public:
    static constexpr const char* kDefaultPath = "./ocpp/ocpp16-overrides.ini";

    explicit OcppOverrides(std::string path = kDefaultPath) : m_path(std::move(path)) {}

    // Remembers `built` as the installer's document and applies every entry that still fits it;
    // entries that no longer fit are removed from the file. Returns the number applied.
    size_t apply(ocpp::helpers::IniFile& built);
    // Records one change made by the central system; false when the file cannot be written
    // (the change then holds until the next rebuild only).
    bool record(const std::string& section, const std::string& key, const std::string& value);

    const std::string& path() const { return m_path; }

private:
    bool saveLocked(const ocpp::helpers::IniFile& file);

    std::mutex m_mutex;
    std::string m_path;
    ocpp::helpers::IniFile m_base;  // the document as built, before any entry was applied
};

// Lower-case hex SHA-256 of a value, or "absent" for an entry that the document does not hold.
std::string ocppOverrideFingerprint(const ocpp::helpers::IniFile& document, const std::string& section,
                                    const std::string& key);

}  // namespace zarn
