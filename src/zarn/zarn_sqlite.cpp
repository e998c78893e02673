#include "zarn/zarn_sqlite.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "log/logging.h"

namespace {

// Upper bound of kept prepared statements; the database module uses a fixed set of templates,
// so the bound is only a guard against a caller that builds statement texts from data.
constexpr size_t kMaxCachedStatements = 128;

const char* const kTypeTexts[] = {"UNKNOWN", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};

}  // namespace

const char* sqlite3TypeToText(SQLite3TypeE type)
{
    const auto value = static_cast<uint32_t>(type);
    return value >= 1 && value <= 5 ? kTypeTexts[value] : kTypeTexts[0];
}

namespace stl::string {
template <>
stl::String toString<SQLite3TypeE>(const SQLite3TypeE& type)
{
    return stl::String(sqlite3TypeToText(type));
}
}  // namespace stl::string

bool SQLITE3_QUERY::bind(sqlite3_stmt* statement) const
{
    const int parameters = sqlite3_bind_parameter_count(statement);
    if (static_cast<size_t>(parameters) > bindings.size()) {
        return false;
    }
    for (int i = 0; i < parameters; ++i) {
        const std::string& value = bindings[static_cast<size_t>(i)];
        // The texts stay alive until the statement has been stepped and its bindings cleared.
        if (sqlite3_bind_text(statement, i + 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC) !=
            SQLITE_OK) {
            sqlite3_clear_bindings(statement);
            return false;
        }
    }
    return true;
}

SQLITE3::SQLITE3(const std::string& path)
    : m_columnNames(std::make_shared<std::vector<std::string>>()),
      m_rows(std::make_shared<std::vector<std::vector<std::string>>>())
{
    if (!path.empty() && open(path) != 0) {
        throw std::runtime_error("Unable to open database");
    }
}

SQLITE3::~SQLITE3()
{
    close();
}

void SQLITE3::finalizeStatements()
{
    for (auto& entry : m_statements) {
        sqlite3_finalize(entry.second);
    }
    m_statements.clear();
}

void SQLITE3::close()
{
    finalizeStatements();
    if (m_db != nullptr) {
        // The standing transaction is not committed: SQLite rolls it back at close.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

int SQLITE3::open(const std::string& path)
{
    close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        m_error = SQLite3ErrorE::OpenFailure;
        if (db != nullptr) {
            recordSQLiteError(sqlite3_errmsg(db));
            m_error = SQLite3ErrorE::OpenFailure;
            sqlite3_close_v2(db);
        }
        return 1;
    }
    m_db = db;
    start_transaction();
    return 0;
}

void SQLITE3::recordSQLiteError(const char* text)
{
    m_errorMessage = text != nullptr ? text : "unknown SQLite error";
    m_error = SQLite3ErrorE::SQLiteError;
}

sqlite3_stmt* SQLITE3::preparedFor(const std::string& sql, bool& refused)
{
    refused = false;
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        return it->second;
    }
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
    if (rc != SQLITE_OK) {
        recordSQLiteError(sqlite3_errmsg(m_db));
        sqlite3_finalize(statement);
        refused = true;
        return nullptr;
    }
    if (statement == nullptr) {
        // Only blanks or a comment: nothing to run.
        return nullptr;
    }
    if (m_statements.size() >= kMaxCachedStatements) {
        finalizeStatements();
    }
    m_statements.emplace(sql, statement);
    return statement;
}

SQLITE3_ROW::SQLITE3_ROW(sqlite3_stmt* statement) : m_statement(statement), m_columns(sqlite3_column_count(statement))
{
}

std::string_view SQLITE3_ROW::text(int position) const
{
    if (position < 0 || position >= m_columns) {
        return {};
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, position));
    if (text == nullptr) {
        return "NULL";
    }
    return std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(m_statement, position)));
}

int64_t SQLITE3_ROW::integer(int position) const
{
    if (position < 0 || position >= m_columns) {
        return 0;
    }
    return static_cast<int64_t>(sqlite3_column_int64(m_statement, position));
}

int SQLITE3::runStatement(const std::string& sql, const SQLITE3_QUERY* query, bool collectRows,
                          const std::function<void(const SQLITE3_ROW&)>* visit)
{
    bool refused = false;
    sqlite3_stmt* statement = preparedFor(sql, refused);
    if (refused) {
        return 1;
    }
    if (statement == nullptr) {
        return 0;
    }
    if (query != nullptr && !query->bind(statement)) {
        m_error = SQLite3ErrorE::BindingFailure;
        return 1;
    }

    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (visit != nullptr) {
            (*visit)(SQLITE3_ROW(statement));
            continue;
        }
        if (!collectRows) {
            continue;
        }
        const int columns = sqlite3_column_count(statement);
        if (m_columnNames->empty()) {
            m_columnNames->reserve(static_cast<size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                const char* name = sqlite3_column_name(statement, i);
                m_columnNames->emplace_back(name != nullptr ? name : "NULL");
            }
        }
        std::vector<std::string> row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            if (text == nullptr) {
                row.emplace_back("NULL");
            } else {
                row.emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(statement, i)));
            }
        }
        m_rows->emplace_back(std::move(row));
    }

    int result = 0;
    if (rc != SQLITE_DONE) {
        recordSQLiteError(sqlite3_errmsg(m_db));
        result = 1;
    }
    // Reset at once: a statement left mid-way would keep its read snapshot open.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result;
}

bool SQLITE3::refreshStaleSnapshot()
{
    // The standing transaction only read: ending it loses nothing and takes a fresh snapshot.
    if (sqlite3_txn_state(m_db, nullptr) != SQLITE_TXN_READ) {
        return false;
    }
    return runStatement("COMMIT;", nullptr, false) == 0 && runStatement("BEGIN;", nullptr, false) == 0;
}

bool SQLITE3::prepareQueryLocked()
{
    if (m_db == nullptr) {
        m_error = SQLite3ErrorE::NotConnected;
        return false;
    }
    m_rows->clear();
    m_columnNames->clear();
    // Some failures (a full disk, an I/O error) make SQLite roll the whole transaction back on its
    // own. The standing transaction is begun again first, so that this statement does not commit
    // by itself while its caller's commit then fails.
    if (sqlite3_get_autocommit(m_db) != 0) {
        runStatement("BEGIN;", nullptr, false);
    }
    return true;
}

int SQLITE3::execute(SQLITE3_QUERY& query)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!prepareQueryLocked()) {
        return 1;
    }
    int result = runStatement(query.query_template, &query, true);
    // Another connection committed after this one last read: its snapshot is stale and a write
    // is refused until the standing transaction ends. Retried once on a fresh snapshot.
    if (result != 0 && sqlite3_extended_errcode(m_db) == SQLITE_BUSY_SNAPSHOT && refreshStaleSnapshot()) {
        m_rows->clear();
        m_columnNames->clear();
        result = runStatement(query.query_template, &query, true);
    }
    return result;
}

int SQLITE3::execute(SQLITE3_QUERY& query, const std::function<void(const SQLITE3_ROW&)>& visit)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!prepareQueryLocked()) {
        return 1;
    }
    // A read is not retried: rows already handed over cannot be taken back.
    return runStatement(query.query_template, &query, false, &visit);
}

void SQLITE3::execute(std::string& statements)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_db == nullptr) {
        m_error = SQLite3ErrorE::NotConnected;
        return;
    }
    m_rows->clear();
    m_columnNames->clear();
    Callback_Data data{m_columnNames, m_rows};
    char* pending = nullptr;
    const int rc = sqlite3_exec(m_db, statements.c_str(), &SQLITE3::exec_callback, &data, &pending);
    if (rc != SQLITE_OK) {
        // The text SQLite handed back is copied and released at once.
        recordSQLiteError(pending != nullptr ? pending : sqlite3_errmsg(m_db));
    }
    sqlite3_free(pending);
}

int SQLITE3::exec_callback(void* data, int columns, char** cells, char** names)
{
    auto* sink = static_cast<Callback_Data*>(data);
    if (sink->column_names->empty()) {
        sink->column_names->reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            sink->column_names->emplace_back(names != nullptr && names[i] != nullptr ? names[i] : "NULL");
        }
    }
    std::vector<std::string> row;
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        row.emplace_back(cells != nullptr && cells[i] != nullptr ? cells[i] : "NULL");
    }
    sink->rows->emplace_back(std::move(row));
    return 0;
}

int SQLITE3::start_transaction()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_db == nullptr) {
        m_error = SQLite3ErrorE::NotConnected;
        return 1;
    }
    return runStatement("BEGIN;", nullptr, false);
}

int SQLITE3::rollback()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_db == nullptr) {
        m_error = SQLite3ErrorE::NotConnected;
        return 1;
    }
    return restartTransaction();
}

int SQLITE3::commit()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_db == nullptr) {
            m_error = SQLite3ErrorE::NotConnected;
            return 1;
        }
        if (runStatement("COMMIT;", nullptr, false) != 0) {
            discardFailedTransaction();
            return 1;
        }
    }
    // A failed begin is recorded in the error state only: the commit itself succeeded.
    start_transaction();
    return 0;
}

void SQLITE3::discardFailedTransaction()
{
    // The caller is told that its writes failed, so none of them may land with a later commit:
    // a transaction that SQLite left open is rolled back (one it already rolled back, as a
    // refusing commit hook does, is gone) and a fresh standing transaction is begun. The error
    // state keeps the commit's failure for the caller's report.
    LOG_ERROR("[Database] Commit failed, its transaction is rolled back: {}", m_errorMessage);
    restartTransaction();
    m_error = SQLite3ErrorE::SQLiteError;
}

int SQLITE3::restartTransaction()
{
    const SQLite3ErrorE error = m_error;
    const std::string message = m_errorMessage;
    int result = 0;
    if (sqlite3_get_autocommit(m_db) == 0 && runStatement("ROLLBACK;", nullptr, false) != 0) {
        LOG_ERROR("[Database] Rollback failed: {}", m_errorMessage);
        result = 1;
    }
    if (runStatement("BEGIN;", nullptr, false) != 0) {
        LOG_ERROR("[Database] Could not begin a transaction after the rollback: {}", m_errorMessage);
        result = 1;
    }
    m_error = error;
    m_errorMessage = message;
    return result;
}

std::shared_ptr<std::vector<std::string>> SQLITE3::copy_column_names() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::make_shared<std::vector<std::string>>(*m_columnNames);
}

std::shared_ptr<std::vector<std::vector<std::string>>> SQLITE3::copy_result() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::make_shared<std::vector<std::vector<std::string>>>(*m_rows);
}

std::shared_ptr<std::vector<std::vector<std::string>>> SQLITE3::take_result()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto rows = std::make_shared<std::vector<std::vector<std::string>>>();
    rows.swap(m_rows);
    return rows;
}

void SQLITE3::perror()
{
    switch (m_error) {
    case SQLite3ErrorE::None:
        break;
    case SQLite3ErrorE::OpenFailure:
        std::fputs("SQLITE DATABASE OPEN FAILURE\n", stderr);
        break;
    case SQLite3ErrorE::BindingFailure:
        std::fputs("Query Binding Failed\n", stderr);
        break;
    case SQLite3ErrorE::NotConnected:
        std::fputs("No database connected\n", stderr);
        break;
    case SQLite3ErrorE::SQLiteError:
        std::fputs(m_errorMessage.c_str(), stderr);
        std::fputs("\n", stderr);
        std::fflush(stderr);
        break;
    }
    m_error = SQLite3ErrorE::None;
}

namespace zarn {

int ColumnIndex::find(const char* name) const
{
    if (name == nullptr) {
        return -1;
    }
    auto it = m_positions.find(name);
    return it == m_positions.end() ? -1 : it->second;
}

ColumnIndex makeColumnIndex(const std::vector<std::string>& columnNames)
{
    ColumnIndex index;
    for (size_t i = 0; i < columnNames.size(); ++i) {
        index.set(columnNames[i], static_cast<int>(i));
    }
    return index;
}

ColumnIndex makeColumnIndex(const SQLITE3& db)
{
    return makeColumnIndex(*db.copy_column_names());
}

const std::string* cellAt(const ResultRow& row, int position)
{
    if (position < 0 || static_cast<size_t>(position) >= row.size()) {
        return nullptr;
    }
    return &row[static_cast<size_t>(position)];
}

stl::String getStrAt(const ResultRow& row, int position, const char* defaultValue)
{
    const std::string* cell = cellAt(row, position);
    if (cell == nullptr) {
        return stl::String(defaultValue != nullptr ? defaultValue : "");
    }
    return stl::String(cell->c_str(), cell->size());
}

bool getBoolAt(const ResultRow& row, int position, bool defaultValue)
{
    const std::string* cell = cellAt(row, position);
    if (cell == nullptr) {
        return defaultValue;
    }
    bool ok = false;
    unsigned long consumed = 0;
    const long value = stl::string::stringTo<long>(cell->c_str(), cell->size(), ok, consumed);
    return ok ? value != 0 : defaultValue;
}

namespace {

// The cell of a column, or null when the column is unknown or the row is short.
const std::string* cellOf(const ResultRow& row, const ColumnIndex& index, const char* column)
{
    return cellAt(row, index.find(column));
}

template <typename T>
T parseCell(const ResultRow& row, const ColumnIndex& index, const char* column, T defaultValue)
{
    return getNumAt<T>(row, index.find(column), defaultValue);
}

}  // namespace

stl::String getStr(const ResultRow& row, const ColumnIndex& index, const char* column, const char* defaultValue)
{
    return getStrAt(row, index.find(column), defaultValue);
}

bool getBool(const ResultRow& row, const ColumnIndex& index, const char* column, bool defaultValue)
{
    return getBoolAt(row, index.find(column), defaultValue);
}

template <>
int getNum<int>(const ResultRow& row, const ColumnIndex& index, const char* column, int defaultValue)
{
    // Read as long, then kept only when it fits 32 bits.
    const std::string* cell = cellOf(row, index, column);
    if (cell == nullptr) {
        return defaultValue;
    }
    bool ok = false;
    unsigned long consumed = 0;
    const long value = stl::string::stringTo<long>(cell->c_str(), cell->size(), ok, consumed);
    if (!ok || value < INT32_MIN || value > INT32_MAX) {
        return defaultValue;
    }
    return static_cast<int>(value);
}

template <>
unsigned int getNum<unsigned int>(const ResultRow& row, const ColumnIndex& index, const char* column,
                                  unsigned int defaultValue)
{
    return parseCell<unsigned int>(row, index, column, defaultValue);
}

template <>
long getNum<long>(const ResultRow& row, const ColumnIndex& index, const char* column, long defaultValue)
{
    return parseCell<long>(row, index, column, defaultValue);
}

template <>
unsigned long getNum<unsigned long>(const ResultRow& row, const ColumnIndex& index, const char* column,
                                    unsigned long defaultValue)
{
    return parseCell<unsigned long>(row, index, column, defaultValue);
}

template <>
float getNum<float>(const ResultRow& row, const ColumnIndex& index, const char* column, float defaultValue)
{
    return parseCell<float>(row, index, column, defaultValue);
}

template <>
double getNum<double>(const ResultRow& row, const ColumnIndex& index, const char* column, double defaultValue)
{
    return parseCell<double>(row, index, column, defaultValue);
}

}  // namespace zarn
