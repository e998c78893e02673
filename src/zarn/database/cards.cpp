// Station database: the card whitelist (table rfid_cards).
#include <string>
#include <unordered_set>

#include "stl/time.h"
#include "zarn/rfid/rfid_card_data.h"
#include "zarn/zarn_database.h"
#include "database_internal.h"

namespace zarn {

namespace {

const char* const kCreateRFIDCards =
    "CREATE TABLE IF NOT EXISTS rfid_cards (id INTEGER PRIMARY KEY AUTOINCREMENT,uid TEXT NOT NULL,name TEXT DEFAULT "
    "'',added_at INTEGER NOT NULL,expire_at INTEGER DEFAULT 0,last_use_at INTEGER DEFAULT 0,last_session_energy "
    "INTEGER DEFAULT 0,overall_energy INTEGER DEFAULT 0,energy_credit INTEGER DEFAULT 0,use_energy_credit INTEGER "
    "DEFAULT 0,expires INTEGER DEFAULT 0,suspended INTEGER DEFAULT 0,updated INTEGER DEFAULT 1);";

// A card tap looks its uid up: without the index every tap would scan the whole table.
const char* const kUidIndex = "CREATE INDEX IF NOT EXISTS rfid_cards_uid ON rfid_cards(uid);";

#define ZARN_CARD_COLUMNS                                                                                          \
    "SELECT id, uid, name, added_at, expire_at, last_use_at, last_session_energy, overall_energy, energy_credit, " \
    "use_energy_credit, suspended, expires, updated, uuid, sync_version, card_technology, desfire_version "

const char* const kExecFailed = "[Database] Could not execute RFID card query";
const char* const kCommitFailed = "[Database] Could not commit RFID card";
const char* const kInvalidRow = "[Database] RFID card row has missing or invalid UUID";

struct CardColumn {
    const char* name;
    const char* textDefault;       // SQL literal of a TEXT column; null for INTEGER
    unsigned long integerDefault;  // default of an INTEGER column
};

// Columns that the creation statement lacks (the first five only in files of old firmware).
const CardColumn kCardColumns[] = {
    {"energy_credit", nullptr, 0}, {"use_energy_credit", nullptr, 0},
    {"expires", nullptr, 0},       {"suspended", nullptr, 0},
    {"updated", nullptr, 1},       {"uuid", "''", 0},
    {"sync_version", nullptr, 0},  {"card_technology", "'uid_only'", 0},
    {"desfire_version", "''", 0},
};

const char* const kCardExists = "SELECT 1 FROM rfid_cards WHERE uid = ? LIMIT 1;";
const char* const kCardUids = "SELECT uid FROM rfid_cards;";
const char* const kCardInsert =
    "INSERT INTO rfid_cards (uid, name, added_at, expire_at, last_use_at, last_session_energy, overall_energy, "
    "expires, suspended, updated, uuid, sync_version, card_technology, desfire_version) VALUES (?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?);";
const char* const kCardUpdate =
    "UPDATE rfid_cards SET name = ?, expire_at = ?, expires = ?, suspended = ?, updated = ?, sync_version = ? "
    "WHERE uid = ?;";
const char* const kCardDelete = "DELETE FROM rfid_cards WHERE uid = ?;";

// The positions of the card columns in one result, looked up once and read in every row.
struct CardColumns {
    explicit CardColumns(const ColumnIndex& index)
        : uuid(index.find("uuid")),
          uid(index.find("uid")),
          name(index.find("name")),
          addedAt(index.find("added_at")),
          expireAt(index.find("expire_at")),
          lastUseAt(index.find("last_use_at")),
          lastSessionEnergy(index.find("last_session_energy")),
          overallEnergy(index.find("overall_energy")),
          expires(index.find("expires")),
          suspended(index.find("suspended")),
          updated(index.find("updated")),
          syncVersion(index.find("sync_version")),
          cardTechnology(index.find("card_technology")),
          desfireVersion(index.find("desfire_version"))
    {
    }
    int uuid;
    int uid;
    int name;
    int addedAt;
    int expireAt;
    int lastUseAt;
    int lastSessionEnergy;
    int overallEnergy;
    int expires;
    int suspended;
    int updated;
    int syncVersion;
    int cardTechnology;
    int desfireVersion;
};

bool readCardRow(const ResultRow& row, const CardColumns& columns, rfid::RFIDCardData& card)
{
    const std::string* uuid = cellAt(row, columns.uuid);
    const auto id =
        cp::InternalId::fromString(uuid != nullptr ? stl::String(uuid->c_str(), uuid->size()) : stl::String());
    if (!id.hasValue()) {
        return false;
    }
    card.internal_id.set(*id);
    cp::InternalId::reserve(*id);
    card.uid.set(getStrAt(row, columns.uid, ""));
    card.name.set(getStrAt(row, columns.name, ""));
    card.added_at.set(getNumAt<long>(row, columns.addedAt, 0L));
    card.expire_at.set(getNumAt<long>(row, columns.expireAt, 0L));
    card.last_use_at.set(getNumAt<long>(row, columns.lastUseAt, 0L));
    card.last_session_energy.set(getNumAt<unsigned long>(row, columns.lastSessionEnergy, 0UL));
    card.overall_energy.set(getNumAt<unsigned long>(row, columns.overallEnergy, 0UL));
    card.expires.set(getBoolAt(row, columns.expires, false));
    card.active.set(!getBoolAt(row, columns.suspended, false));
    card.updated.set(getBoolAt(row, columns.updated, true));
    card.sync_version.set(getNumAt<unsigned long>(row, columns.syncVersion, 0UL));
    card.card_technology.set(getStrAt(row, columns.cardTechnology, "uid_only"));
    card.desfire_version.set(getStrAt(row, columns.desfireVersion, ""));
    return true;
}

}  // namespace

// Fills a card from one row; false (card untouched) when the row's uuid is no valid identifier.
bool rowToRFIDCard(const std::vector<std::string>& row, const ColumnIndex& index, rfid::RFIDCardData& card)
{
    return readCardRow(row, CardColumns(index), card);
}

stl::ErrorE ZARNDatabase::prepareRFIDTable()
{
    LOG_DEBUG("[Database] Preparing RFID card table .. ");
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    stl::ErrorE result = createTable(kCreateRFIDCards, "[Database] Could not execute RFID card table creation query",
                                     "[Database] Could not commit RFID card table");
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    const stl::String table("rfid_cards");
    for (const CardColumn& column : kCardColumns) {
        const stl::String name(column.name);
        result = column.textDefault != nullptr ? addColumnIfMissing(table, name, stl::String(column.textDefault))
                                               : addColumnIfMissing(table, name, column.integerDefault);
        if (result != stl::ErrorE::Ok) {
            return result;
        }
    }
    SQLITE3_QUERY index(kUidIndex);
    if (executeAndCommit(index, "[Database] Could not create RFID card index",
                         "[Database] Could not commit RFID card index") != stl::ErrorE::Ok) {
        LOG_WARN("[Database] RFID card look-ups go without the uid index");
    }
    result = assignLegacyCardIds();
    if (result != stl::ErrorE::Ok) {
        return result;
    }
    LOG_DEBUG("[Database] RFID card table prepared");
    return stl::ErrorE::Ok;
}

// Rows of older firmware carry no valid uuid and could be neither listed, edited nor deleted by
// identifier: each gets a generated identifier, once. The valid ones are reserved first so that
// no generated identifier repeats a stored one.
stl::ErrorE ZARNDatabase::assignLegacyCardIds()
{
    SQLITE3_QUERY select("SELECT id, uuid FROM rfid_cards;");
    if (executeQuery(select, "[Database] Could not read RFID card identifiers") != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const auto rows = g_database->copy_result();
    std::vector<std::string> legacyRows;
    for (const auto& row : *rows) {
        if (row.size() < 2) {
            continue;
        }
        const auto id = cp::InternalId::fromString(stl::String(row[1].c_str(), row[1].size()));
        if (id.hasValue()) {
            cp::InternalId::reserve(*id);
        } else {
            legacyRows.push_back(row[0]);
        }
    }
    if (legacyRows.empty()) {
        return stl::ErrorE::Ok;
    }
    // All or nothing: on a failure no row keeps its new identifier, and none stays drawn.
    std::vector<cp::InternalId> assigned;
    const auto giveUp = [&assigned]() {
        for (const cp::InternalId& id : assigned) {
            cp::InternalId::giveBack(id);
        }
        return abandonWrite(stl::ErrorE::ExecutionError, "Assignment of RFID card identifiers");
    };
    for (const std::string& rowId : legacyRows) {
        SQLITE3_QUERY update("UPDATE rfid_cards SET uuid = ?, updated = 1 WHERE id = ?;");
        assigned.push_back(cp::InternalId::generate());
        update.add_binding(assigned.back().toString(), rowId);
        if (executeQuery(update, "[Database] Could not assign RFID card identifier") != 0) {
            return giveUp();
        }
    }
    const int rc = g_database->commit();
    if (rc != 0) {
        g_database->perror();
        LOG_ERROR("[Database] Could not commit RFID card identifiers [{}]", rc);
        for (const cp::InternalId& id : assigned) {
            cp::InternalId::release(id);
        }
        return stl::ErrorE::ExecutionError;
    }
    LOG_INFO("[Database] Assigned identifiers to {} RFID card row(s) of older firmware", legacyRows.size());
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getRFIDCardCount(unsigned long& count)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    count = 0;
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("SELECT COUNT(*) FROM rfid_cards;");
    const int rc = executeQuery(query, "[Database] Could not execute RFID card count query");
    if (rc != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!readCount(count)) {
        LOG_DEBUG("[Database] No data [{}]", rc);
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::readCardLocked(SQLITE3_QUERY& query, rfid::RFIDCardData& card)
{
    const int rc = executeQuery(query, kExecFailed);
    if (rc != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const auto rows = g_database->copy_result();
    if (rows->empty()) {
        LOG_DEBUG("[Database] No data [{}]", rc);
        return stl::ErrorE::NotFound;
    }
    if (!rowToRFIDCard(rows->front(), makeColumnIndex(*g_database), card)) {
        LOG_ERROR("{}", kInvalidRow);
        return stl::ErrorE::ExecutionError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getRFIDCardByUID(const stl::String& uid, rfid::RFIDCardData& card)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(ZARN_CARD_COLUMNS "FROM rfid_cards WHERE uid = ? LIMIT 1;");
    query.add_binding(uid);
    return readCardLocked(query, card);
}

stl::ErrorE ZARNDatabase::getRFIDCardByName(const stl::String& name, rfid::RFIDCardData& card)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(ZARN_CARD_COLUMNS "FROM rfid_cards WHERE LOWER(name) = LOWER(?) LIMIT 1;");
    query.add_binding(name);
    return readCardLocked(query, card);
}

stl::ErrorE ZARNDatabase::getRFIDCardByInternalId(const cp::InternalId& id, rfid::RFIDCardData& card)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(ZARN_CARD_COLUMNS "FROM rfid_cards WHERE uuid = ? LIMIT 1;");
    query.add_binding(id.toString());
    return readCardLocked(query, card);
}

stl::ErrorE ZARNDatabase::readCardListLocked(SQLITE3_QUERY& query, std::vector<rfid::RFIDCardData>& cards)
{
    const int rc = executeQuery(query, kExecFailed);
    if (rc != 0) {
        return stl::ErrorE::ExecutionError;
    }
    // The list may hold every card: its rows are read once, in place.
    const auto rows = g_database->take_result();
    if (rows->empty()) {
        LOG_DEBUG("[Database] No data [{}]", rc);
        return stl::ErrorE::Ok;
    }
    const CardColumns columns(makeColumnIndex(*g_database));
    cards.reserve(rows->size());
    for (const auto& row : *rows) {
        rfid::RFIDCardData card;
        if (readCardRow(row, columns, card)) {
            cards.push_back(std::move(card));
        } else {
            LOG_ERROR("{}", kInvalidRow);
        }
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getRFIDCardList(std::vector<rfid::RFIDCardData>& cards, unsigned long offset,
                                          unsigned long count)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    cards.clear();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    SQLITE3_QUERY query(ZARN_CARD_COLUMNS "FROM rfid_cards ORDER BY id LIMIT ? OFFSET ?;");
    query.add_binding(limitText(count), offsetText(offset));
    return readCardListLocked(query, cards);
}

stl::ErrorE ZARNDatabase::visitRFIDCardSummaries(const std::function<void(const RFIDCardSummary&)>& visit)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    // Columns by position: 0 uid, 1 name, 2 added_at, 3 expire_at, 4 suspended, 5 expires, 6 uuid.
    SQLITE3_QUERY query("SELECT uid, name, added_at, expire_at, suspended, expires, uuid FROM rfid_cards ORDER BY id;");
    bool invalidRow = false;
    const int rc = g_database->execute(query, [&](const SQLITE3_ROW& row) {
        // The card list leaves out rows without a valid identifier; so does this.
        const std::string_view uuid = row.text(6);
        if (!cp::InternalId::fromString(stl::String(uuid.data(), uuid.size())).hasValue()) {
            invalidRow = true;
            return;
        }
        RFIDCardSummary card;
        card.uid = row.text(0);
        card.name = row.text(1);
        card.added_at = static_cast<long>(row.integer(2));
        card.expire_at = static_cast<long>(row.integer(3));
        card.active = row.integer(4) == 0;
        card.expires = row.integer(5) != 0;
        visit(card);
    });
    if (rc != 0) {
        g_database->perror();
        LOG_ERROR("{} [{}]", kExecFailed, rc);
        return stl::ErrorE::ExecutionError;
    }
    if (invalidRow) {
        LOG_ERROR("{}", kInvalidRow);
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::getRFIDCardListUpdate(unsigned long count, std::vector<rfid::RFIDCardData>& cards)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    cards.clear();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::Ok);
    m_lastCardBatch.clear();
    SQLITE3_QUERY query(ZARN_CARD_COLUMNS "FROM rfid_cards WHERE updated = 1 ORDER BY id LIMIT ?;");
    query.add_binding(limitText(count));
    const stl::ErrorE result = readCardListLocked(query, cards);
    if (result == stl::ErrorE::Ok) {
        m_lastCardBatch.reserve(cards.size());
        for (const rfid::RFIDCardData& card : cards) {
            m_lastCardBatch.push_back({std::string(card.internal_id.get().toString().c_str()),
                                       bindText(card.sync_version.get()), bindText(card.overall_energy.get()),
                                       bindText(card.last_use_at.get())});
        }
    }
    return result;
}

stl::ErrorE ZARNDatabase::markLastRFIDCardBatchAsSent()
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    for (const CardBatchEntry& entry : m_lastCardBatch) {
        SQLITE3_QUERY query(
            "UPDATE rfid_cards SET updated = 0 WHERE uuid = ? AND updated = 1 AND sync_version = ? AND "
            "overall_energy = ? AND last_use_at = ?;");
        query.add_binding(entry.uuid, entry.syncVersion, entry.overallEnergy, entry.lastUseAt);
        if (executeQuery(query, kExecFailed) != 0) {
            return stl::ErrorE::ExecutionError;
        }
    }
    const int rc = g_database->commit();
    if (rc != 0) {
        g_database->perror();
        LOG_ERROR("{} [{}]", kCommitFailed, rc);
        return stl::ErrorE::ExecutionError;
    }
    m_lastCardBatch.clear();
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::validateRFIDCard(const stl::String& uid, bool& valid, bool& found)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    valid = false;
    found = false;
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query("SELECT expire_at, expires, suspended FROM rfid_cards WHERE uid = ? ORDER BY id LIMIT 1;");
    query.add_binding(uid);
    if (executeQuery(query, kExecFailed) != 0) {
        return stl::ErrorE::ExecutionError;
    }
    const auto rows = g_database->copy_result();
    if (rows->empty()) {
        LOG_DEBUG("[Database] No matching RFID card found for UID [{}]", uid);
        return stl::ErrorE::Ok;
    }
    found = true;
    const ColumnIndex index = makeColumnIndex(*g_database);
    const ResultRow& row = rows->front();
    const long expireAt = getNum<long>(row, index, "expire_at", 0L);
    const bool expires = getBool(row, index, "expires", false);
    const bool suspended = getBool(row, index, "suspended", false);
    const long now = stl::time::getUTCTimestamp().value();

    bool expired = false;
    if (expires) {
        expired = expireAt != 0 && expireAt <= now;
        if (expired) {
            LOG_DEBUG("[Database] Expired RFID card found for UID [{}]", uid);
        } else {
            LOG_DEBUG("[Database] Valid RFID card found for UID [{}]", uid);
        }
    }
    if (suspended) {
        LOG_DEBUG("[Database] Suspended RFID card found for UID [{}]", uid);
    }
    valid = !expired && !suspended;
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::addRFIDCard(const rfid::RFIDCardData& card, cp::InternalId& id)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);

    // One row per uid: look-ups, edits and deletes go by uid.
    SQLITE3_QUERY exists(kCardExists);
    exists.add_binding(card.uid.get());
    if (executeQuery(exists, kExecFailed) != 0) {
        return stl::ErrorE::ExecutionError;
    }
    if (!g_database->copy_result()->empty()) {
        LOG_WARN("[Database] RFID card [{}] already exists", card.uid.get());
        return stl::ErrorE::ItemAlreadyExists;
    }

    id = cp::InternalId::generate();
    SQLITE3_QUERY query(kCardInsert);
    query.add_binding(card.uid.get(), card.name.get(), bindText(card.added_at.get()), bindText(card.expire_at.get()),
                      bindText(card.last_use_at.get()), bindText(card.last_session_energy.get()),
                      bindText(card.overall_energy.get()), bindFlag(card.expires.get()), bindFlag(!card.active.get()),
                      "1", id.toString(), bindText(card.sync_version.get()), card.card_technology.get(),
                      card.desfire_version.get());
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("[Database] Added RFID card [{}] with UUID [{}]", card.uid.get(), id.toString());
    }
    return result;
}

stl::ErrorE ZARNDatabase::editRFIDCard(const stl::String& uid, const rfid::RFIDCardConfig& config)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(kCardUpdate);
    query.add_binding(config.name.get(), bindText(config.expire_at.get()), bindFlag(config.expires.get()),
                      bindFlag(!config.active.get()), "1", bindText(config.sync_version.get()), uid);
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("[Database] Edited RFID card [{}]", uid);
    }
    return result;
}

stl::ErrorE ZARNDatabase::storeRFIDCardChanges(const std::vector<rfid::RFIDCardData>& added,
                                               const std::vector<rfid::RFIDCardData>& edited,
                                               const std::vector<stl::String>& deleted,
                                               std::vector<cp::InternalId>& addedIds)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    addedIds.clear();
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    // Nothing of a failed change may land with a later commit.
    const auto giveUp = [&addedIds](stl::ErrorE result) {
        if (g_database->rollback() != 0) {
            LOG_ERROR("[Database] RFID card list change not rolled back");
        }
        releaseDrawnIds(addedIds);
        return result;
    };
    // One query object per statement for the whole list: each card only rebinds its values.
    SQLITE3_QUERY remove(kCardDelete);
    for (const stl::String& uid : deleted) {
        remove.bindings.clear();
        remove.add_binding(uid);
        if (executeQuery(remove, kExecFailed) != 0) {
            return giveUp(stl::ErrorE::ExecutionError);
        }
    }
    SQLITE3_QUERY update(kCardUpdate);
    for (const rfid::RFIDCardData& card : edited) {
        update.bindings.clear();
        update.add_binding(card.name.get(), bindText(card.expire_at.get()), bindFlag(card.expires.get()),
                           bindFlag(!card.active.get()), "1", bindText(card.sync_version.get()), card.uid.get());
        if (executeQuery(update, kExecFailed) != 0) {
            return giveUp(stl::ErrorE::ExecutionError);
        }
    }
    addedIds.reserve(added.size());
    // One row per uid. The uids left after the deletes are read once, and each added card joins
    // them, so a uid already in the table or given twice is refused as a look-up per card would.
    std::unordered_set<std::string> present;
    if (!added.empty()) {
        SQLITE3_QUERY uids(kCardUids);
        const int rc = g_database->execute(uids, [&present](const SQLITE3_ROW& row) { present.emplace(row.text(0)); });
        if (rc != 0) {
            g_database->perror();
            LOG_ERROR("{} [{}]", kExecFailed, rc);
            return giveUp(stl::ErrorE::ExecutionError);
        }
        present.reserve(present.size() + added.size());
    }
    SQLITE3_QUERY insert(kCardInsert);
    for (const rfid::RFIDCardData& card : added) {
        const stl::String& uid = card.uid.get();
        if (!present.emplace(uid.c_str(), uid.length()).second) {
            LOG_WARN("[Database] RFID card [{}] already exists", uid);
            return giveUp(stl::ErrorE::ItemAlreadyExists);
        }
        const cp::InternalId id = cp::InternalId::generate();
        addedIds.push_back(id);
        insert.bindings.clear();
        insert.add_binding(card.uid.get(), card.name.get(), bindText(card.added_at.get()),
                           bindText(card.expire_at.get()), bindText(card.last_use_at.get()),
                           bindText(card.last_session_energy.get()), bindText(card.overall_energy.get()),
                           bindFlag(card.expires.get()), bindFlag(!card.active.get()), "1", id.toString(),
                           bindText(card.sync_version.get()), card.card_technology.get(), card.desfire_version.get());
        if (executeQuery(insert, kExecFailed) != 0) {
            return giveUp(stl::ErrorE::ExecutionError);
        }
    }
    const int rc = g_database->commit();
    if (rc != 0) {
        // The failed commit already dropped the transaction's writes.
        g_database->perror();
        LOG_ERROR("{} [{}]", kCommitFailed, rc);
        releaseDrawnIds(addedIds);
        return stl::ErrorE::ExecutionError;
    }
    LOG_INFO("[Database] RFID card list changed: {} added, {} edited, {} deleted", added.size(), edited.size(),
             deleted.size());
    return stl::ErrorE::Ok;
}

stl::ErrorE ZARNDatabase::updateRFIDCard(const rfid::RFIDCardData& card)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(
        "UPDATE rfid_cards SET last_use_at = ?, last_session_energy = ?, overall_energy = ?, updated = ? WHERE uuid = "
        "?;");
    query.add_binding(bindText(card.last_use_at.get()), bindText(card.last_session_energy.get()),
                      bindText(card.overall_energy.get()), "1", card.internal_id.get().toString());
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("[Database] Updated RFID card [{}]", card.uid.get());
    }
    return result;
}

stl::ErrorE ZARNDatabase::deleteRFIDCard(const stl::String& uid)
{
    stl::LockGuard<stl::Mutex> guard(g_lock);
    ZARN_DB_RETURN_IF_NOT_OPEN(stl::ErrorE::InvalidState);
    SQLITE3_QUERY query(kCardDelete);
    query.add_binding(uid);
    const stl::ErrorE result = executeAndCommit(query, kExecFailed, kCommitFailed);
    if (result == stl::ErrorE::Ok) {
        LOG_INFO("[Database] Deleted RFID card [{}]", uid);
    }
    return result;
}

}  // namespace zarn
