// Fixture of the station database tests: a fresh temporary working directory (the database file
// "database" is created there, and closed again when the case ends), a second connection to read
// what is durable in the file, and the sqlite3 command-line tool for what an operator would see.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "zarn/zarn_sqlite.h"
#include "zarn/zarn_database.h"

namespace zarn::test {

class StationDatabaseTest : public ::testing::Test {
protected:
    // The next case opens the file of its own folder, not this one's.
    ~StationDatabaseTest() override { db().close(); }

    ZARNDatabase& db() { return ZARNDatabase::instance(); }

    void openDatabase() { ASSERT_EQ(db().open(), stl::ErrorE::Ok); }

    // Rows of `sql` on an independent connection to the file: only committed data shows.
    std::vector<std::vector<std::string>> fileRows(const std::string& sql)
    {
        SQLITE3 other(m_dir.file("database"));
        SQLITE3_QUERY query(sql);
        EXPECT_EQ(other.execute(query), 0) << sql << ": " << other.errorMessage();
        return *other.copy_result();
    }

    // The first cell of the first row of `sql` on an independent connection ("" when none).
    std::string fileValue(const std::string& sql)
    {
        const auto rows = fileRows(sql);
        return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
    }

    // Runs statements on an independent connection and commits them (fixtures of old files).
    void fileExecute(const std::string& statements)
    {
        SQLITE3 other(m_dir.file("database"));
        std::string text = statements;
        other.execute(text);
        ASSERT_EQ(other.errorState(), SQLite3ErrorE::None) << other.errorMessage();
        ASSERT_EQ(other.commit(), 0);
    }

    // Output of the sqlite3 tool run on the file with one statement (a constant of the test).
    std::string sqliteTool(const std::string& statement)
    {
        const std::string command = "sqlite3 '" + m_dir.file("database") + "' \"" + statement + "\" 2>&1";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return output;
        }
        char buffer[512];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
        return output;
    }

    // Names of the columns of a table, in order.
    std::vector<std::string> columnsOf(const std::string& table)
    {
        std::vector<std::string> names;
        for (const auto& row : fileRows("PRAGMA table_info(" + table + ");")) {
            names.push_back(row.at(1));
        }
        return names;
    }

    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    ScopedCwd m_cwd{m_dir.path()};
};

}  // namespace zarn::test
