#include "parsers/json.h"

#include <cstdint>
#include <cstring>
#include <cerrno>
#include <new>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <utility>

#include "log/logging.h"
#include "stl/fstream.h"

namespace stl::parser {

namespace fs = std::filesystem;

namespace {

// Every file a save writes may hold passwords and keys: owner read and write only.
constexpr mode_t kFileMode = 0600;
constexpr int kIndent = 4;  // blanks per level in a saved document

constexpr char kBackupSuffix[] = ".backup";
constexpr char kTempSuffix[] = ".tmp";

// Reads the whole file with one read. Ok (even for an empty file), ItemDoesNotExist when it
// does not open, ReadError when fewer bytes than its size were read; `reason`, when given, says
// why in words.
stl::ErrorE readWhole(const std::string& path, std::vector<unsigned char>& content, std::string* reason = nullptr)
{
    const auto because = [reason](const char* text) {
        if (reason != nullptr) {
            *reason = text;
        }
    };
    stl::stream::FStream file(path, stl::stream::Read);
    if (!file.isOpen()) {
        LOG_ERROR("Config \"{}\" could not be open.", path);
        because("it is missing or cannot be opened");
        return stl::ErrorE::ItemDoesNotExist;
    }
    // Anything but a regular file (a directory in its place) cannot be read as a document; a
    // directory can even report an absurd size.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_ERROR("Config \"{}\" could not be read. [read size: {}]", path, 0);
        because("it is not a regular file");
        return stl::ErrorE::ReadError;
    }
    const unsigned long size = file.size();
    try {
        content.assign(size, 0);
    } catch (const std::bad_alloc&) {
        LOG_ERROR("Config \"{}\" could not be read. [read size: {}]", path, 0);
        because("it is too large to be read");
        return stl::ErrorE::ReadError;
    }
    const unsigned long count = size == 0 ? 0 : file.read(content.data(), size);
    if (count != size) {
        LOG_ERROR("Config \"{}\" could not be read. [read size: {}]", path, count);
        because("it could not be read whole");
        return stl::ErrorE::ReadError;
    }
    return stl::ErrorE::Ok;
}

// One strict JSON text: no comments, nothing but blanks after the value. When `fault` is given,
// a refused text leaves there why it is no JSON, as the parser says it ("parse error at line 3,
// column 7: syntax error while parsing object - unexpected '}'; expected string literal").
bool parseStrict(const std::vector<unsigned char>& content, nlohmann::json& out, std::string* fault = nullptr)
{
    try {
        // `out` is left as it was when the text is refused.
        out = nlohmann::json::parse(content.begin(), content.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception& error) {
        if (fault != nullptr) {
            const std::string text = error.what();
            const std::string::size_type tag = text.find("] ");
            *fault = tag == std::string::npos ? text : text.substr(tag + 2);
        }
        return false;
    }
    return true;
}

// The directory that holds `path`: the text before its last "/" ("." without one, "/" when
// the last "/" is the first character).
std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

// Replaces `target` by `data` so that a crash at any moment leaves either the old or the new
// content: the data goes to `temp`, is forced to disk and renamed over `target`, then the
// directory entry is forced to disk. On failure `target` is untouched and `temp` removed.
stl::ErrorE writeAtomically(const std::string& target, const std::string& temp, const char* data, size_t size)
{
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd == -1) {
        LOG_ERROR("File \"{}\" not open! errno={}", temp, errno);
        return stl::ErrorE::PermissionError;
    }
    // A temporary file left by an earlier crash keeps its old mode through O_TRUNC.
    if (::fchmod(fd, kFileMode) != 0) {
        LOG_WARN("chmod \"{}\" failed: errno={}", temp, errno);
    }

    const char* next = data;
    size_t left = size;
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that makes no progress is a failure too (it would repeat forever).
            LOG_ERROR("Write to \"{}\" failed: errno={}", temp, written < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(temp.c_str());
            return stl::ErrorE::WriteError;
        }
        next += written;
        left -= static_cast<size_t>(written);
    }

    if (::fdatasync(fd) != 0) {
        LOG_ERROR("fdatasync \"{}\" failed: errno={}", temp, errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return stl::ErrorE::WriteError;
    }
    if (::close(fd) != 0) {
        LOG_ERROR("close \"{}\" failed: errno={}", temp, errno);
        ::unlink(temp.c_str());
        return stl::ErrorE::WriteError;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        LOG_ERROR("rename \"{}\" -> \"{}\" failed: errno={}", temp, target, errno);
        ::unlink(temp.c_str());
        return stl::ErrorE::WriteError;
    }

    // Without this the rename itself may not survive a power cut. Failures here do not undo a
    // save that has already replaced the file.
    const int dirFd = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd != -1) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return stl::ErrorE::Ok;
}

}  // namespace

stl::ErrorE JSON_load_internal(const fs::path& path, nlohmann::json& out, std::string* reason)
{
    std::vector<unsigned char> content;
    const stl::ErrorE result = readWhole(path.native(), content, reason);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    if (content.empty()) {
        // An empty file counts as unreadable.
        LOG_ERROR("Config \"{}\" could not be read. [read size: {}]", path.native(), 0);
        if (reason != nullptr) {
            *reason = "it is empty";
        }
        return stl::ErrorE::ReadError;
    }
    std::string fault;
    if (!parseStrict(content, out, &fault)) {
        LOG_ERROR("Config \"{}\" could not be parsed.", path.native());
        if (reason != nullptr) {
            *reason = "it is no valid JSON (" + fault + ")";
        }
        return stl::ErrorE::FormatError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE JSON_load(const fs::path& path, nlohmann::json& out, JsonLoadReport* report)
{
    JsonLoadReport local;
    JsonLoadReport& said = report != nullptr ? *report : local;
    said = JsonLoadReport();
    const stl::ErrorE result = JSON_load_internal(path, out, &said.fileReason);
    said.fileResult = result;
    if (result == stl::ErrorE::Ok) {
        return result;
    }
    // The file itself is not repaired here: the next save rewrites it.
    if (JSON_load_internal(path.native() + kBackupSuffix, out, &said.backupReason) == stl::ErrorE::Ok) {
        said.fromBackup = true;
        return stl::ErrorE::Ok;
    }
    return result;
}

stl::ErrorE JSON_backup_create(const fs::path& path)
{
    std::vector<unsigned char> content;
    const stl::ErrorE result = readWhole(path.native(), content);
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    const std::string backup = path.native() + kBackupSuffix;
    // The backup may be the only good copy left: never replace it by a file that does not parse.
    nlohmann::json parsed;
    if (content.empty() || !parseStrict(content, parsed)) {
        LOG_WARN("Config \"{}\" is not valid JSON; backup \"{}\" kept as it was.", path.native(), backup);
        return stl::ErrorE::FormatError;
    }
    return writeAtomically(backup, backup + kTempSuffix, reinterpret_cast<const char*>(content.data()), content.size());
}

stl::ErrorE JSON_save(const fs::path& path, const nlohmann::json& document)
{
    const stl::ErrorE backup = JSON_backup_create(path);
    // No current file (the first save) or a current file that does not parse (the backup keeps
    // the last good copy): the save goes on. Any other failure leaves everything as it was.
    if (backup != stl::ErrorE::Ok && backup != stl::ErrorE::ItemDoesNotExist && backup != stl::ErrorE::FormatError) {
        return backup;
    }
    return JSON_replace(path, document);
}

stl::ErrorE JSON_replace(const fs::path& path, const nlohmann::json& document)
{
    std::string text;
    try {
        text = document.dump(kIndent, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        LOG_ERROR("JSON for file \"{}\" could not be dumped!", path.native());
        return stl::ErrorE::UnknownError;
    }

    return writeAtomically(path.native(), path.native() + kTempSuffix, text.data(), text.size());
}

bool isPlainJsonText(const char* data, size_t length)
{
    // Eight bytes at a time: a byte is flagged when its top bit is set, when it is below 0x20,
    // or when it equals '"' or '\\' (the zero-byte test on the word xor-ed with that character).
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const auto hasZeroByte = [](uint64_t word) { return (word - kOnes) & ~word & kHigh; };
    uint64_t flagged = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        flagged |= (word & kHigh) | ((word - 0x20 * kOnes) & ~word & kHigh) | hasZeroByte(word ^ ('"' * kOnes)) |
                   hasZeroByte(word ^ ('\\' * kOnes));
    }
    for (; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        flagged |= static_cast<uint64_t>(byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\');
    }
    return flagged == 0;
}

namespace {

constexpr size_t kLongTextBytes = 4096;  // shorter strings are left to the library

// A long plain string value of the text: the how-manyth string of the text it is (keys count)
// and where its characters lie.
struct LongText {
    size_t ordinal;
    size_t offset;
    size_t length;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Builds the value as the library's own parser does, and puts each long text back when its
// emptied string comes by; strings (keys too) are counted in document order. Unlike a parser
// callback, this keeps the build linear: the library's callback parser looks through the whole
// enclosing array after every element.
class PutBackParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

    PutBackParser(nlohmann::json& root, const std::string& text, const std::vector<LongText>& texts)
        : Base(root, true), m_text(text), m_texts(texts)
    {
    }

    bool key(nlohmann::json::string_t& value)
    {
        ++m_ordinal;  // a key is never cut out
        return Base::key(value);
    }
    bool string(nlohmann::json::string_t& value)
    {
        if (m_next < m_texts.size() && m_texts[m_next].ordinal == m_ordinal) {
            value.assign(m_text, m_texts[m_next].offset, m_texts[m_next].length);
            ++m_next;
        }
        ++m_ordinal;
        return Base::string(value);
    }
    // Whether every long text found its place.
    bool allPutBack() const { return m_next == m_texts.size(); }

private:
    const std::string& m_text;
    const std::vector<LongText>& m_texts;
    size_t m_ordinal = 0;
    size_t m_next = 0;
};

// Parses the text with the long strings emptied, then puts them back in document order; false
// when the shortened text does not parse (the caller then parses the whole text for its answer).
bool parseWithoutLongTexts(const std::string& text, const std::vector<LongText>& texts, nlohmann::json& out)
{
    std::string skeleton;
    size_t from = 0;
    for (const LongText& cut : texts) {
        skeleton.append(text, from, cut.offset - from);
        from = cut.offset + cut.length;
    }
    skeleton.append(text, from, std::string::npos);
    nlohmann::json parsed;
    PutBackParser parser(parsed, text, texts);
    try {
        if (!nlohmann::json::sax_parse(skeleton, &parser, nlohmann::json::input_format_t::json, true, false) ||
            parser.is_errored()) {
            return false;
        }
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    if (!parser.allPutBack()) {
        return false;
    }
    out = std::move(parsed);
    return true;
}

}  // namespace

JsonTextE JSON_parse_bounded(const std::string& text, size_t maxDepth, nlohmann::json& out, std::string* error)
{
    const auto fail = [error](JsonTextE result, std::string reason) {
        if (error != nullptr) {
            *error = std::move(reason);
        }
        return result;
    };
    // One pass up to the first NUL byte, if any: strings are skipped with memchr (a 64 KiB file
    // chunk's Base64 is one string), only the bytes between them are looked at one by one.
    const char* const begin = text.data();
    const char* const nul = static_cast<const char*>(std::memchr(begin, '\0', text.size()));
    const char* const end = nul != nullptr ? nul : begin + text.size();
    size_t depth = 0;
    size_t strings = 0;
    std::vector<LongText> longTexts;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            // To the closing quote, stepping over each backslash and the character it escapes.
            const char* const first = ++p;
            bool escaped = false;
            const char* quote = nullptr;
            while (p < end) {
                if (quote == nullptr || quote < p) {
                    quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                }
                const char* stop = quote != nullptr ? quote : end;
                const char* backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(stop - p)));
                if (backslash == nullptr) {
                    p = stop;
                    break;
                }
                escaped = true;
                p = backslash + 2 < end ? backslash + 2 : end;
            }
            if (p >= end) {
                break;
            }
            const size_t length = static_cast<size_t>(p - first);
            if (!escaped && length >= kLongTextBytes && isPlainJsonText(first, length)) {
                // A value, not a key: no colon follows.
                const char* after = p + 1;
                while (after < end && isBlank(*after)) {
                    ++after;
                }
                if (after == end || *after != ':') {
                    longTexts.push_back({strings, static_cast<size_t>(first - begin), length});
                }
            }
            ++strings;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return fail(JsonTextE::TooDeep, "nesting deeper than " + std::to_string(maxDepth) + " levels");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    if (nul != nullptr) {
        return fail(JsonTextE::NulByte, "NUL byte in the text");
    }
    if (!longTexts.empty() && parseWithoutLongTexts(text, longTexts, out)) {
        return JsonTextE::Ok;
    }
    try {
        out = nlohmann::json::parse(text, nullptr, true, false);
        return JsonTextE::Ok;
    } catch (const nlohmann::json::exception& e) {
        // The parser names what it expected where the document should have ended.
        const bool trailing = std::string(e.what()).find("; expected end of input") != std::string::npos;
        return fail(trailing ? JsonTextE::Trailing : JsonTextE::Malformed, e.what());
    }
}

}  // namespace stl::parser

namespace stl::string {

template <>
stl::String toString<nlohmann::json>(const nlohmann::json& value)
{
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return stl::String(text.c_str(), text.size());
}

}  // namespace stl::string
