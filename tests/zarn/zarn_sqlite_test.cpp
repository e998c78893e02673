// The SQLite wrapper over real database files: bound values, results as texts, the standing
// transaction, error states and the cell readers.
#include "zarn/zarn_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "support/refused_commit.h"
#include "support/test_support.h"

namespace {

using zarn::ColumnIndex;
using zarn::ResultRow;

class SqliteWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("test.db");
        ASSERT_EQ(db.open(path), 0);
    }

    // Runs a plain text and expects no failure.
    void run(std::string statements)
    {
        db.execute(statements);
        ASSERT_EQ(db.errorState(), SQLite3ErrorE::None) << db.errorMessage();
    }

    // Rows of a query on a second, independent connection: what is durable in the file.
    std::vector<std::vector<std::string>> committedRows(const std::string& sql)
    {
        SQLITE3 other(path);
        SQLITE3_QUERY query(sql);
        EXPECT_EQ(other.execute(query), 0) << other.errorMessage();
        return *other.copy_result();
    }

    zarn::test::TempDir dir;
    std::string path;
    SQLITE3 db{std::string()};
};

TEST_F(SqliteWrapperTest, EmptyResultGivesEmptyIndexAndEveryReaderItsDefault)
{
    run("CREATE TABLE t (a TEXT, n INTEGER);");
    SQLITE3_QUERY query("SELECT a, n FROM t;");
    ASSERT_EQ(db.execute(query), 0);
    EXPECT_TRUE(db.copy_result()->empty());
    EXPECT_TRUE(db.copy_column_names()->empty());

    const ColumnIndex index = zarn::makeColumnIndex(db);
    EXPECT_TRUE(index.empty());
    const ResultRow row{"x", "5"};
    EXPECT_EQ(index.find("a"), -1);
    EXPECT_STREQ(zarn::getStr(row, index, "a", "dflt").c_str(), "dflt");
    EXPECT_EQ(zarn::getNum<long>(row, index, "n", 42L), 42L);
    EXPECT_TRUE(zarn::getBool(row, index, "n", true));
}

TEST_F(SqliteWrapperTest, NullCellReadsAsNullTextAndNumbersFallBackToDefault)
{
    run("CREATE TABLE t (a TEXT, n INTEGER); INSERT INTO t VALUES (NULL, NULL);");
    SQLITE3_QUERY query("SELECT a, n FROM t;");
    ASSERT_EQ(db.execute(query), 0);
    const auto rows = db.copy_result();
    ASSERT_EQ(rows->size(), 1U);
    const ColumnIndex index = zarn::makeColumnIndex(db);
    EXPECT_STREQ(zarn::getStr(rows->front(), index, "a", "").c_str(), "NULL");
    EXPECT_EQ(zarn::getNum<int>(rows->front(), index, "n", 6), 6);
    EXPECT_FALSE(zarn::getBool(rows->front(), index, "n", false));
}

TEST_F(SqliteWrapperTest, TakenResultLeavesNothingBehindAndTheNextResultIsItsOwn)
{
    run("CREATE TABLE t (a TEXT, n INTEGER); INSERT INTO t VALUES ('x', 1), ('y', 2);");
    SQLITE3_QUERY all("SELECT a, n FROM t ORDER BY n;");
    ASSERT_EQ(db.execute(all), 0);
    const auto taken = db.take_result();
    ASSERT_EQ(taken->size(), 2U);
    EXPECT_EQ((*taken)[1], (std::vector<std::string>{"y", "2"}));
    EXPECT_TRUE(db.copy_result()->empty());
    EXPECT_TRUE(db.take_result()->empty());

    // The same statement run again fills a fresh result; the taken rows stay as they were.
    SQLITE3_QUERY one("SELECT a, n FROM t WHERE n = ?;");
    one.add_binding("1");
    ASSERT_EQ(db.execute(one), 0);
    EXPECT_EQ(*db.copy_result(), (std::vector<std::vector<std::string>>{{"x", "1"}}));
    EXPECT_EQ(taken->size(), 2U);

    // Readers by position give what the readers by name give, and the default for -1.
    const ColumnIndex index = zarn::makeColumnIndex(db);
    const auto rows = db.copy_result();
    const ResultRow& row = rows->front();
    EXPECT_STREQ(zarn::getStrAt(row, index.find("a"), "").c_str(), "x");
    EXPECT_EQ(zarn::getNumAt<long>(row, index.find("n"), 0L), 1L);
    EXPECT_TRUE(zarn::getBoolAt(row, index.find("n"), false));
    EXPECT_STREQ(zarn::getStrAt(row, -1, "dflt").c_str(), "dflt");
    EXPECT_EQ(zarn::getNumAt<long>(row, 5, 9L), 9L);
}

TEST_F(SqliteWrapperTest, VisitedRowsAreReadByPositionAndLeaveNoResult)
{
    run("CREATE TABLE t (a TEXT, n INTEGER); INSERT INTO t VALUES ('x', 1), (NULL, NULL), ('z', 7);");
    SQLITE3_QUERY before("SELECT a FROM t WHERE n = 1;");
    ASSERT_EQ(db.execute(before), 0);
    ASSERT_FALSE(db.copy_result()->empty());

    std::vector<std::pair<std::string, int64_t>> seen;
    SQLITE3_QUERY all("SELECT a, n FROM t WHERE n IS NULL OR n > ? ORDER BY rowid;");
    all.add_binding("0");
    ASSERT_EQ(db.execute(all,
                         [&seen](const SQLITE3_ROW& row) {
                             seen.emplace_back(std::string(row.text(0)), row.integer(1));
                             // Positions outside the row read as empty and 0.
                             EXPECT_TRUE(row.text(2).empty());
                             EXPECT_EQ(row.integer(-1), 0);
                         }),
              0);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{{"x", 1}, {"NULL", 0}, {"z", 7}}));
    EXPECT_TRUE(db.copy_result()->empty());

    SQLITE3_QUERY broken("SELECT a FROM missing_table;");
    int visits = 0;
    EXPECT_EQ(db.execute(broken, [&visits](const SQLITE3_ROW&) { ++visits; }), 1);
    EXPECT_EQ(visits, 0);
    EXPECT_NE(db.errorState(), SQLite3ErrorE::None);
}

TEST_F(SqliteWrapperTest, MorePlaceholdersThanValuesIsRefusedAndReportedOnce)
{
    run("CREATE TABLE t (a TEXT, b TEXT);");
    SQLITE3_QUERY refused("INSERT INTO t VALUES (?, ?);");
    refused.add_binding("only one");
    EXPECT_EQ(db.execute(refused), 1);
    EXPECT_EQ(db.errorState(), SQLite3ErrorE::BindingFailure);

    testing::internal::CaptureStderr();
    db.perror();
    db.perror();  // the state was reset by the first report
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Query Binding Failed\n");
    EXPECT_EQ(db.errorState(), SQLite3ErrorE::None);

    // Values beyond the last placeholder are ignored.
    SQLITE3_QUERY extra("INSERT INTO t (a) VALUES (?);");
    extra.add_binding("first", "second");
    ASSERT_EQ(db.execute(extra), 0);
    SQLITE3_QUERY select("SELECT a, b FROM t;");
    ASSERT_EQ(db.execute(select), 0);
    const auto rows = db.copy_result();
    ASSERT_EQ(rows->size(), 1U);
    EXPECT_EQ((*rows)[0], (std::vector<std::string>{"first", "NULL"}));
}

TEST_F(SqliteWrapperTest, HostileTextsAreStoredAndReadBackUnchanged)
{
    run("CREATE TABLE cards (uid TEXT, name TEXT);");
    const std::vector<std::string> values = {
        "Driver's card", "a;b;c",     "'); DROP TABLE cards;--", "\"quoted\"", "100% _like_ \\ %", "",
        "line\nbreak",   "ünïcödé €",
    };
    for (const std::string& value : values) {
        SQLITE3_QUERY insert("INSERT INTO cards (uid, name) VALUES (?, ?);");
        insert.add_binding(value, stl::String(value.c_str()));
        ASSERT_EQ(db.execute(insert), 0) << value;
    }
    ASSERT_EQ(db.commit(), 0);

    for (const std::string& value : values) {
        SQLITE3_QUERY select("SELECT uid, name FROM cards WHERE uid = ?;");
        select.add_binding(value);
        ASSERT_EQ(db.execute(select), 0);
        const auto rows = db.copy_result();
        ASSERT_EQ(rows->size(), 1U) << value;
        EXPECT_EQ((*rows)[0][0], value);
        EXPECT_EQ((*rows)[0][1], value);
    }
    EXPECT_EQ(committedRows("SELECT COUNT(*) FROM cards;")[0][0], std::to_string(values.size()));
}

TEST_F(SqliteWrapperTest, WritesBecomeDurableAtCommitOnly)
{
    run("CREATE TABLE t (a TEXT);");
    ASSERT_EQ(db.commit(), 0);
    SQLITE3_QUERY insert("INSERT INTO t VALUES (?);");
    insert.add_binding("pending");
    ASSERT_EQ(db.execute(insert), 0);

    // The same connection sees its uncommitted write, another one does not.
    SQLITE3_QUERY select("SELECT a FROM t;");
    ASSERT_EQ(db.execute(select), 0);
    EXPECT_EQ(db.copy_result()->size(), 1U);
    EXPECT_TRUE(committedRows("SELECT a FROM t;").empty());

    ASSERT_EQ(db.commit(), 0);
    EXPECT_EQ(committedRows("SELECT a FROM t;").size(), 1U);
}

TEST_F(SqliteWrapperTest, ClosingDiscardsTheStandingTransaction)
{
    run("CREATE TABLE t (a TEXT);");
    ASSERT_EQ(db.commit(), 0);
    {
        SQLITE3 writer(path);
        SQLITE3_QUERY insert("INSERT INTO t VALUES ('lost');");
        ASSERT_EQ(writer.execute(insert), 0);
    }
    EXPECT_TRUE(committedRows("SELECT a FROM t;").empty());
}

TEST(SqliteWrapperCommit, FailedCommitStoresNothingThatALaterCommitCouldLand)
{
    // Each way a COMMIT fails: SQLite rolls the transaction back itself (a refusing commit hook)
    // or leaves it open (a deferred constraint, another connection's read lock).
    enum class Cause { Hook, DeferredForeignKey, ReaderHoldsLock };
    const struct {
        const char* name;
        Cause cause;
    } cases[] = {
        {"refusing commit hook", Cause::Hook},
        {"deferred foreign key without its parent", Cause::DeferredForeignKey},
        {"another connection holding a read lock", Cause::ReaderHoldsLock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zarn::test::TempDir dir;
        const std::string path = dir.file("test.db");
        zarn::test::RefusedCommits refusals;
        SQLITE3 db(path);
        std::string schema =
            "COMMIT; PRAGMA foreign_keys=ON; BEGIN;"
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE t (a TEXT, pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);";
        db.execute(schema);
        ASSERT_EQ(db.errorState(), SQLite3ErrorE::None) << db.errorMessage();
        ASSERT_EQ(db.commit(), 0);

        sqlite3* reader = nullptr;
        if (c.cause == Cause::ReaderHoldsLock) {
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        if (c.cause == Cause::Hook) {
            refusals.arm();
        }
        SQLITE3_QUERY failed(c.cause == Cause::DeferredForeignKey ? "INSERT INTO t VALUES ('failed', 7);"
                                                                  : "INSERT INTO t VALUES ('failed', NULL);");
        ASSERT_EQ(db.execute(failed), 0) << db.errorMessage();
        zarn::test::LogCapture log;
        EXPECT_EQ(db.commit(), 1);
        EXPECT_FALSE(refusals.armedStill());
        EXPECT_EQ(db.errorState(), SQLite3ErrorE::SQLiteError);
        EXPECT_FALSE(db.errorMessage().empty());
        EXPECT_TRUE(log.contains("error", "[Database] Commit failed, its transaction is rolled back"));
        db.perror();
        if (reader != nullptr) {
            sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close_v2(reader);
        }

        // The connection itself no longer sees the failed write, and the next write commits
        // alone.
        SQLITE3_QUERY mine("SELECT a FROM t;");
        ASSERT_EQ(db.execute(mine), 0);
        EXPECT_TRUE(db.copy_result()->empty());
        SQLITE3_QUERY next("INSERT INTO t VALUES ('next', NULL);");
        ASSERT_EQ(db.execute(next), 0) << db.errorMessage();
        ASSERT_EQ(db.commit(), 0) << db.errorMessage();
        const std::vector<std::vector<std::string>> onlyNext = {{"next"}};
        SQLITE3 other(path);
        SQLITE3_QUERY durable("SELECT a FROM t;");
        ASSERT_EQ(other.execute(durable), 0);
        EXPECT_EQ(*other.copy_result(), onlyNext);

        // Reopened, the file holds the same.
        ASSERT_EQ(db.open(path), 0);
        ASSERT_EQ(db.execute(mine), 0);
        EXPECT_EQ(*db.copy_result(), onlyNext);
    }
}

TEST_F(SqliteWrapperTest, WriteAfterAnotherConnectionCommittedIsNotRefused)
{
    run("COMMIT; PRAGMA journal_mode=WAL; BEGIN;");
    run("CREATE TABLE t (a TEXT);");
    ASSERT_EQ(db.commit(), 0);
    // This connection reads (its standing transaction now holds a snapshot), another one writes.
    SQLITE3_QUERY read("SELECT a FROM t;");
    ASSERT_EQ(db.execute(read), 0);
    {
        SQLITE3 other(path);
        SQLITE3_QUERY insert("INSERT INTO t VALUES ('other');");
        ASSERT_EQ(other.execute(insert), 0);
        ASSERT_EQ(other.commit(), 0);
    }
    SQLITE3_QUERY insert("INSERT INTO t VALUES ('mine');");
    ASSERT_EQ(db.execute(insert), 0) << db.errorMessage();
    ASSERT_EQ(db.commit(), 0);
    EXPECT_EQ(committedRows("SELECT a FROM t ORDER BY a;"),
              (std::vector<std::vector<std::string>>{{"mine"}, {"other"}}));
}

TEST_F(SqliteWrapperTest, RefusedStatementReportsSQLiteText)
{
    SQLITE3_QUERY query("SELEKT nothing;");
    EXPECT_EQ(db.execute(query), 1);
    EXPECT_EQ(db.errorState(), SQLite3ErrorE::SQLiteError);
    const std::string message = db.errorMessage();
    EXPECT_NE(message.find("syntax error"), std::string::npos) << message;

    testing::internal::CaptureStderr();
    db.perror();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message + "\n");
    EXPECT_EQ(db.errorMessage(), message);  // the message outlives the report
}

TEST_F(SqliteWrapperTest, PlainTextRunsEveryStatementAndKeepsTheLastRows)
{
    run("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); SELECT a FROM t;");
    const auto rows = db.copy_result();
    ASSERT_EQ(rows->size(), 2U);
    EXPECT_EQ((*db.copy_column_names())[0], "a");

    // A failing statement stops the text there.
    std::string failing = "INSERT INTO t VALUES (3); INSERT INTO missing VALUES (1); INSERT INTO t VALUES (4);";
    db.execute(failing);
    EXPECT_EQ(db.errorState(), SQLite3ErrorE::SQLiteError);
    SQLITE3_QUERY count("SELECT COUNT(*) FROM t;");
    ASSERT_EQ(db.execute(count), 0);
    EXPECT_EQ((*db.copy_result())[0][0], "3");
}

TEST_F(SqliteWrapperTest, ResultCopyIsIndependentOfLaterStatements)
{
    run("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('kept');");
    SQLITE3_QUERY select("SELECT a FROM t;");
    ASSERT_EQ(db.execute(select), 0);
    const auto copy = db.copy_result();
    run("DELETE FROM t; SELECT 1, 2, 3;");
    ASSERT_EQ(copy->size(), 1U);
    EXPECT_EQ((*copy)[0][0], "kept");
}

TEST_F(SqliteWrapperTest, DuplicateColumnNameIndexesTheLaterPosition)
{
    SQLITE3_QUERY query("SELECT 1 AS a, 2 AS b, 3 AS a;");
    ASSERT_EQ(db.execute(query), 0);
    const ColumnIndex index = zarn::makeColumnIndex(db);
    EXPECT_EQ(index.find("a"), 2);
    EXPECT_EQ(index.find("b"), 1);
    EXPECT_EQ(index.find("A"), -1);  // names are compared exactly
}

TEST(SqliteWrapperConnection, UnopenableFileLeavesNoConnection)
{
    zarn::test::TempDir dir;
    const std::string path = dir.file("missing-folder/db");
    EXPECT_THROW(SQLITE3{path}, std::runtime_error);

    SQLITE3 db{std::string()};
    EXPECT_EQ(db.open(path), 1);
    EXPECT_FALSE(db.isOpen());
    testing::internal::CaptureStderr();
    db.perror();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SQLITE DATABASE OPEN FAILURE\n");

    SQLITE3_QUERY query("SELECT 1;");
    EXPECT_EQ(db.execute(query), 1);
    EXPECT_EQ(db.errorState(), SQLite3ErrorE::NotConnected);
    EXPECT_EQ(db.commit(), 1);
    testing::internal::CaptureStderr();
    db.perror();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No database connected\n");

    // A later open of a usable file works.
    EXPECT_EQ(db.open(dir.file("db")), 0);
    EXPECT_TRUE(db.isOpen());
}

TEST(SqliteCellReaders, NumbersParseByTheirTypeOrGiveTheDefault)
{
    struct Case {
        const char* text;
        int asInt;
        long asLong;
        unsigned long asUnsignedLong;
        unsigned int asUnsigned;
    };
    // Default in every column of the table below: -1 (or its unsigned form 99).
    const Case cases[] = {
        {"3000000000", -1, 3000000000L, 3000000000UL, 3000000000U},
        {"-5", -5, -5, 99, 99},
        {"12abc", 12, 12, 12, 12},
        {"abc", -1, -1, 99, 99},
        {"", -1, -1, 99, 99},
        {"2147483647", 2147483647, 2147483647L, 2147483647UL, 2147483647U},
        {"-2147483649", -1, -2147483649L, 99, 99},
        {"4294967296", -1, 4294967296L, 4294967296UL, 99},
    };
    const ColumnIndex index = zarn::makeColumnIndex(std::vector<std::string>{"v"});
    for (const Case& c : cases) {
        const ResultRow row{c.text};
        EXPECT_EQ(zarn::getNum<int>(row, index, "v", -1), c.asInt) << c.text;
        EXPECT_EQ(zarn::getNum<long>(row, index, "v", -1L), c.asLong) << c.text;
        EXPECT_EQ(zarn::getNum<unsigned long>(row, index, "v", 99UL), c.asUnsignedLong) << c.text;
        EXPECT_EQ(zarn::getNum<unsigned int>(row, index, "v", 99U), c.asUnsigned) << c.text;
    }
    const ResultRow real{"12.5"};
    EXPECT_FLOAT_EQ(zarn::getNum<float>(real, index, "v", 0.0F), 12.5F);
    EXPECT_DOUBLE_EQ(zarn::getNum<double>(real, index, "v", 0.0), 12.5);
    // A short row or an unknown column gives the default.
    EXPECT_EQ(zarn::getNum<long>(ResultRow{}, index, "v", 8L), 8L);
    EXPECT_EQ(zarn::getNum<long>(real, index, "w", 8L), 8L);
}

TEST(SqliteCellReaders, FlagsAreNumbersNotWords)
{
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {{"1", true},    {"7", true},     {"-1", true},  {"0", false},
                          {"true", true}, {"false", true}, {"NULL", true}};
    const ColumnIndex index = zarn::makeColumnIndex(std::vector<std::string>{"f"});
    for (const Case& c : cases) {
        // The default (true) shows for every text that is no number.
        EXPECT_EQ(zarn::getBool(ResultRow{c.text}, index, "f", true), c.expected) << c.text;
    }
    EXPECT_FALSE(zarn::getBool(ResultRow{"true"}, index, "f", false));
}

TEST(SqliteColumnTypes, TextIsTheSqlTypeWord)
{
    const std::pair<SQLite3TypeE, const char*> cases[] = {
        {SQLite3TypeE::INTEGER, "INTEGER"},
        {SQLite3TypeE::REAL, "REAL"},
        {SQLite3TypeE::TEXT, "TEXT"},
        {SQLite3TypeE::BLOB, "BLOB"},
        {SQLite3TypeE::NULL_TYPE, "NULL"},
        {static_cast<SQLite3TypeE>(0), "UNKNOWN"},
        {static_cast<SQLite3TypeE>(9), "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(stl::string::toString(c.first).c_str(), c.second);
    }
}

}  // namespace
