// Crash-safe JSON files.
//
// A document at path P has two companions: "P.backup", a copy of the last good P that a save
// replaced, and "P.tmp", which exists only while a save runs (or after a crash in one). A save
// never leaves P missing or half-written: the new text goes to "P.tmp", is forced to disk and
// renamed over P in one step. The backup is refreshed the same way (through "P.backup.tmp") and
// only from a P that parses, so the last good copy is never lost. A load falls back to the
// backup when P cannot be opened, read or parsed. Every file a save writes gets the mode 0600:
// these documents may hold passwords and keys.
//
// Lock: none. Callers serialise the saves and loads of one document (two saves of one P at
// once would share the companions' names).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "stl/error.h"
#include "stl/string.h"
#include "stl/string_utils.h"

namespace stl::parser {

// What a load did: where the document came from and, in words, why a file was not used ("it is
// no valid JSON (parse error at line 3, column 7: ...)", "it is empty").
struct JsonLoadReport {
    bool fromBackup = false;                   // P was not used; the document is "P.backup"'s
    stl::ErrorE fileResult = stl::ErrorE::Ok;  // the attempt on P
    std::string fileReason;                    // why P was not used; empty when it was
    std::string backupReason;                  // why the backup was not used, when it was tried
};

// Loads P, or failing that "P.backup", into `out`. Ok when either loaded; otherwise the error
// of the attempt on P (ItemDoesNotExist, ReadError or FormatError) with `out` unchanged.
// `report`, when given, says which file was used and why the others were not.
stl::ErrorE JSON_load(const std::filesystem::path& path, nlohmann::json& out, JsonLoadReport* report = nullptr);

// One load attempt on one file: ItemDoesNotExist when it does not open, ReadError when it is
// empty, not a regular file or cannot be read whole, FormatError when it is not one strict
// JSON text. `reason`, when given, says why in words on failure.
stl::ErrorE JSON_load_internal(const std::filesystem::path& path, nlohmann::json& out, std::string* reason = nullptr);

// Copies P to "P.backup" crash-safely. ItemDoesNotExist when P does not open, ReadError when
// it cannot be read whole, FormatError (backup left as it was) when P is not valid JSON,
// PermissionError or WriteError when the backup cannot be written.
stl::ErrorE JSON_backup_create(const std::filesystem::path& path);

// Saves `document` to P, indented by 4 blanks without a trailing line feed, after refreshing
// the backup. WriteError, PermissionError or ReadError leave P byte-identical; UnknownError
// when the document holds text that is not valid UTF-8.
stl::ErrorE JSON_save(const std::filesystem::path& path, const nlohmann::json& document);

// The same save without the backup refresh: P is replaced crash-safely and "P.backup" stays as it
// is. For a P that is known not to parse, whose backup is the good copy.
stl::ErrorE JSON_replace(const std::filesystem::path& path, const nlohmann::json& document);

// How a text from outside (a request body, a client message) read as one JSON document.
enum class JsonTextE {
    Ok,         // one JSON document, nothing but blanks after it
    Malformed,  // not JSON
    Trailing,   // one JSON document followed by bytes other than blanks
    TooDeep,    // arrays and objects nested deeper than the limit
    NulByte,    // a NUL byte anywhere (the parser would take it for the end of the text)
};

// Deepest nesting of arrays and objects the station reads in a JSON text from outside: request
// bodies, messages of the local WebSocket server's clients, replies of web services and texts
// stored from them.
inline constexpr size_t kMaxOutsideJsonDepth = 64;

// Parses `text` as one strict JSON document (no comments) whose arrays and objects nest at most
// `maxDepth` levels ("[]" is one level). The depth is measured on the text before anything is
// built, so a deep text costs one pass over its bytes and no memory; copying, comparing and
// writing the parsed value then recurse at most `maxDepth` times. `out` is set only on Ok;
// `error`, when given, receives a reason otherwise.
//
// Long strings of plain text (below) are cut out before the library parses the rest and put back
// into the parsed value, so a frame carrying 64 KiB of Base64 is not read character by character;
// the result and every refusal are those of parsing the whole text.
JsonTextE JSON_parse_bounded(const std::string& text, size_t maxDepth, nlohmann::json& out,
                             std::string* error = nullptr);

// Whether JSON writes and reads the bytes as they are: ASCII from 0x20 to 0x7F other than the
// quote and the backslash.
bool isPlainJsonText(const char* data, size_t length);

}  // namespace stl::parser

namespace stl::string {

// The compact text of a JSON value (no indentation, non-ASCII characters as UTF-8).
template <>
stl::String toString<nlohmann::json>(const nlohmann::json& value);

}  // namespace stl::string
