// Station database: the search of the card whitelist by name.
#include <algorithm>
#include <string>

#include "zarn/rfid/rfid_card_data.h"
#include "zarn/zarn_database.h"
#include "database_internal.h"

namespace zarn {

namespace {

// The LIKE pattern "%<text>%" with the text lower-cased (ASCII) and its wildcards and the escape
// character itself escaped, so that the text matches only as itself.
std::string containsPattern(const stl::String& text)
{
    std::string pattern("%");
    pattern.reserve(text.length() * 2 + 2);
    for (unsigned long i = 0; i < text.length(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace

stl::ErrorE ZARNDatabase::searchRFIDCardsByName(const stl::String& text, unsigned long maximum,
                                                std::vector<rfid::RFIDCardData>& cards)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    cards.clear();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    // SQLite's LOWER folds ASCII letters only, as the pattern is folded.
    SQLITE3_QUERY query(
        "SELECT id, uid, name, added_at, expire_at, last_use_at, last_session_energy, overall_energy, energy_credit, "
        "use_energy_credit, suspended, expires, updated, uuid, sync_version, card_technology, desfire_version "
        "FROM rfid_cards WHERE LOWER(COALESCE(name, '')) LIKE ? ESCAPE '\\' ORDER BY id LIMIT ?;");
    query.add_binding(containsPattern(text), limitText(std::max(maximum, 1UL)));
    return readCardListLocked(query, cards);
}

}  // namespace zarn
