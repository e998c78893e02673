// Thin wrapper over one SQLite connection, its statement templates and the row access helpers
// of the station database.
//
// Locking: SQLITE3 owns one std::mutex that both execute forms and the two result copies take
// for their whole run, and commit and start_transaction for each statement they run; open and
// perror do not take it. The database module serialises every use of a connection under its own
// lock (zarn_database.h), which is therefore always taken before this mutex. The wrapper calls no
// other module; it logs a failed commit (the logger's lock comes after this mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stl/string.h"
#include "stl/string_utils.h"

struct sqlite3;
struct sqlite3_stmt;

// Kind of the last failure of a connection wrapper.
enum class SQLite3ErrorE : uint8_t {
    None = 0,
    OpenFailure,
    BindingFailure,
    NotConnected,
    SQLiteError,
};

// Column type of a schema change; the text is the SQL type word.
enum class SQLite3TypeE : uint32_t {
    INTEGER = 1,
    REAL = 2,
    TEXT = 3,
    BLOB = 4,
    NULL_TYPE = 5,
};

// SQL type word of a column type ("UNKNOWN" for a value outside the enumeration).
const char* sqlite3TypeToText(SQLite3TypeE type);

namespace stl::string {
// Text of a column type, as it is written into a schema change.
template <>
stl::String toString<SQLite3TypeE>(const SQLite3TypeE& type);
}  // namespace stl::string

// One statement template with "?" placeholders and the texts bound to them, in order.
struct SQLITE3_QUERY {
    explicit SQLITE3_QUERY(std::string templ) : query_template(std::move(templ)) {}

    // Appends one or more values; each becomes one text bound to the next placeholder.
    template <typename... Ts>
    void add_binding(Ts&&... values)
    {
        static_assert(sizeof...(Ts) > 0, "add_binding needs at least one value");
        bindings.reserve(bindings.size() + sizeof...(Ts));
        (bindings.emplace_back(toBindingText(std::forward<Ts>(values))), ...);
    }

    // Attaches the bound values to a prepared statement of this template as text parameters:
    // value n to parameter n. Returns false and attaches nothing when the statement has more
    // parameters than there are values; values beyond the last parameter are ignored.
    bool bind(sqlite3_stmt* statement) const;

    std::string query_template;
    std::vector<std::string> bindings;

private:
    static std::string toBindingText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
    static std::string toBindingText(const std::string& text) { return text; }
    static std::string toBindingText(std::string&& text) { return std::move(text); }
    static std::string toBindingText(const stl::String& text) { return std::string(text.c_str(), text.length()); }
};

// Sink of one execution's rows: the connection's column names and result rows.
struct Callback_Data {
    std::shared_ptr<std::vector<std::string>> column_names;
    std::shared_ptr<std::vector<std::vector<std::string>>> rows;
};

// One row of a result while it is being stepped, read by column position; valid only during the
// visit that received it.
class SQLITE3_ROW {
public:
    explicit SQLITE3_ROW(sqlite3_stmt* statement);

    // The cell as text, as the kept result rows give it: "NULL" for NULL, empty for a position
    // outside the row.
    std::string_view text(int position) const;
    // The cell as a signed 64-bit number (SQLite's conversion); 0 for NULL or a position outside
    // the row.
    int64_t integer(int position) const;

private:
    sqlite3_stmt* m_statement;
    int m_columns;
};

// One SQLite connection with its standing transaction (one transaction is open at all times;
// commit ends it and begins the next), the result of the last statement as texts and the last
// error. Prepared statements are kept per template text, so a statement that runs again is not
// compiled again.
class SQLITE3 {
public:
    // With an empty path the object has no connection; otherwise the file is opened at once and
    // a failure throws std::runtime_error("Unable to open database").
    explicit SQLITE3(const std::string& path);
    ~SQLITE3();
    SQLITE3(const SQLITE3&) = delete;
    SQLITE3& operator=(const SQLITE3&) = delete;

    // Opens (creates when missing) the file and begins the standing transaction; 0 on success,
    // 1 on failure (the object is then left without a connection).
    int open(const std::string& path);
    bool isOpen() const { return m_db != nullptr; }

    // Runs one template with its values; 0 on success, 1 on failure. The rows replace the last
    // result.
    int execute(SQLITE3_QUERY& query);
    // Runs one read with its values and hands each row to `visit` as it is stepped, instead of
    // keeping the rows as texts: for a large result read once. The last result is left empty.
    // `visit` runs under the connection's mutex and must not use the connection. 0 on success,
    // 1 on failure.
    int execute(SQLITE3_QUERY& query, const std::function<void(const SQLITE3_ROW&)>& visit);
    // Runs a plain text of one or more statements without values; the outcome is left in the
    // error state and the rows replace the last result.
    void execute(std::string& statements);

    // Ends the standing transaction and begins the next one; 0 once "COMMIT;" succeeded. When
    // "COMMIT;" fails the transaction's writes are rolled back (logged) and a fresh transaction
    // is begun, so a write whose commit failed never lands with a later one.
    int commit();
    // Runs "BEGIN;"; 0 on success, 1 on failure.
    int start_transaction();
    // Drops the writes of the standing transaction and begins the next one; 0 on success. The
    // error state keeps the failure that made the caller give up.
    int rollback();

    std::shared_ptr<std::vector<std::string>> copy_column_names() const;
    std::shared_ptr<std::vector<std::vector<std::string>>> copy_result() const;
    // Hands over the rows of the last result and leaves it empty: for a caller that reads a large
    // result once, to which a copy would add as much work again.
    std::shared_ptr<std::vector<std::vector<std::string>>> take_result();

    // Writes the report of the current error state to standard error and resets the state.
    void perror();

    SQLite3ErrorE errorState() const { return m_error; }
    const std::string& errorMessage() const { return m_errorMessage; }

    // Row callback of a one-shot execution; data is the execution's Callback_Data.
    static int exec_callback(void* data, int columns, char** cells, char** names);

private:
    void close();
    void finalizeStatements();
    void recordSQLiteError(const char* text);
    // Runs one statement without values through the statement cache; collects its rows when
    // collectRows is set, or hands them to `visit` when one is given. Returns 0 on success, 1 on
    // failure (error state set).
    int runStatement(const std::string& sql, const SQLITE3_QUERY* query, bool collectRows,
                     const std::function<void(const SQLITE3_ROW&)>* visit = nullptr);
    sqlite3_stmt* preparedFor(const std::string& sql, bool& refused);
    // Before a query with values: false (error state NotConnected) without a connection; else the
    // last result emptied and the standing transaction begun again if SQLite ended it. Runs under
    // the mutex.
    bool prepareQueryLocked();
    // After a failed "COMMIT;": rolls back what SQLite left open and begins a fresh transaction;
    // the commit's error stays in the error state. Runs under the mutex.
    void discardFailedTransaction();
    // Rolls back the open transaction, if any, and begins a fresh one; 0 on success. The error
    // state keeps what it held before. Runs under the mutex.
    int restartTransaction();
    // Ends a standing transaction that only read and begins a new one; false when it wrote.
    bool refreshStaleSnapshot();

    SQLite3ErrorE m_error = SQLite3ErrorE::None;
    sqlite3* m_db = nullptr;
    std::string m_errorMessage;
    std::shared_ptr<std::vector<std::string>> m_columnNames;
    std::shared_ptr<std::vector<std::vector<std::string>>> m_rows;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
    mutable std::mutex m_mutex;
};

namespace zarn {

// Column name to position in the rows of one result.
class ColumnIndex {
public:
    void set(const std::string& name, int position) { m_positions[name] = position; }
    // Position of the column, or -1 when the result has no such column.
    int find(const char* name) const;
    bool empty() const { return m_positions.empty(); }
    size_t size() const { return m_positions.size(); }

private:
    std::unordered_map<std::string, int> m_positions;
};

using ResultRow = std::vector<std::string>;

// The column index of the last result of the connection; a name that occurs twice keeps its
// later position.
ColumnIndex makeColumnIndex(const SQLITE3& db);
ColumnIndex makeColumnIndex(const std::vector<std::string>& columnNames);

// Cell readers: one cell by column name, or the default when the column is unknown, the row is
// short or (for numbers and flags) the text does not parse. A NULL cell reads as "NULL".
stl::String getStr(const ResultRow& row, const ColumnIndex& index, const char* column, const char* defaultValue);
bool getBool(const ResultRow& row, const ColumnIndex& index, const char* column, bool defaultValue);

// The same readers by column position (a ColumnIndex::find result, -1 for an unknown column), for
// reading many rows of one result without looking each column up again in every row.
const std::string* cellAt(const ResultRow& row, int position);
stl::String getStrAt(const ResultRow& row, int position, const char* defaultValue);
bool getBoolAt(const ResultRow& row, int position, bool defaultValue);

template <typename T>
T getNumAt(const ResultRow& row, int position, T defaultValue)
{
    const std::string* cell = cellAt(row, position);
    if (cell == nullptr) {
        return defaultValue;
    }
    bool ok = false;
    unsigned long consumed = 0;
    const T value = stl::string::stringTo<T>(cell->c_str(), cell->size(), ok, consumed);
    return ok ? value : defaultValue;
}

template <typename T>
T getNum(const ResultRow& row, const ColumnIndex& index, const char* column, T defaultValue);

template <>
int getNum<int>(const ResultRow&, const ColumnIndex&, const char*, int);
template <>
unsigned int getNum<unsigned int>(const ResultRow&, const ColumnIndex&, const char*, unsigned int);
template <>
long getNum<long>(const ResultRow&, const ColumnIndex&, const char*, long);
template <>
unsigned long getNum<unsigned long>(const ResultRow&, const ColumnIndex&, const char*, unsigned long);
template <>
float getNum<float>(const ResultRow&, const ColumnIndex&, const char*, float);
template <>
double getNum<double>(const ResultRow&, const ColumnIndex&, const char*, double);

}  // namespace zarn
