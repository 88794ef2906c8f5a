#pragma once
// A small RAII layer over the SQLite C API: a connection that keeps its prepared statements, the
// statements, a transaction that rolls back unless committed, and failures that keep SQLite's result
// code, so that a damaged file can be told from other failures.
#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ombrix {

struct DbError {
    std::string message;
    int code = SQLITE_ERROR;
};

template <class T>
using DbResult = Result<T, DbError>;
using DbStatus = DbResult<Done>;

// SQLite found the file damaged, or no database at all.
bool is_damage(int code);

// A prepared statement; each use starts afresh with its bindings cleared.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    // Starts a use: the previous one's state and bindings are dropped.
    Statement& start();
    Statement& bind(int index, std::int64_t value);
    // Text with its length, so a NUL inside it is kept.
    Statement& bind(int index, std::string_view text);
    // Null when absent.
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind_pointer(int index, void* pointer, const char* type);
    // Ends the use: a statement left on a row would hold its read snapshot open.
    void finish() { sqlite3_reset(stmt_); }

    // True while there is a row to read.
    DbResult<bool> step();
    // Steps once, for statements whose rows are not wanted.
    DbStatus run();

    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    // The column's bytes as they are (a NUL inside kept); nothing for NULL.
    std::optional<std::string> text(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// One open connection, which keeps every statement it prepared until it closes.
class Database {
public:
    // Opens the file, creating it when missing, with extended result codes; a busy file is waited on
    // for up to `busy_timeout_ms`.
    static DbResult<std::unique_ptr<Database>> open(const std::filesystem::path& path, int busy_timeout_ms);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return db_; }
    // SQL whose rows, if any, are not wanted (pragmas, schema changes), compiled afresh each time.
    DbStatus exec(const char* sql);
    // The statement for `sql`, prepared on its first use and kept for the life of the connection.
    DbResult<Statement*> prepare(const char* sql);
    // The first column of the first row of `sql`; 0 when there is no row.
    DbResult<std::int64_t> query_integer(const char* sql);
    // Ends the use of every kept statement.
    void finish_all();
    // The rowid of the row the last INSERT on this connection added.
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    // The failure SQLite reports for `code` on this connection.
    DbError error(int code) const;

private:
    Database() = default;

    sqlite3* db_ = nullptr;
    std::deque<std::pair<std::string, Statement>> statements_;  // a deque: kept statements never move
};

// Rolls back unless committed, so that a failure half-way through leaves the file as it was. Every kept
// statement's use is ended first, as an open read would keep the transaction from ending.
class Transaction {
public:
    enum class Mode { Read, Write };

    static DbResult<Transaction> begin(Database& db, Mode mode);
    Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    DbStatus commit();

private:
    explicit Transaction(Database& db) : db_(&db) {}
    Database* db_;
};

// Asks SQLite to stop the statement running on `db` once `stop` says so, until destroyed.
class ProgressCheck {
public:
    ProgressCheck(Database& db, std::function<bool()> stop);
    ~ProgressCheck();
    ProgressCheck(const ProgressCheck&) = delete;
    ProgressCheck& operator=(const ProgressCheck&) = delete;

private:
    static constexpr int kProgressSteps = 1000;  // virtual machine steps between checks: a few microseconds
    sqlite3* db_;
    std::function<bool()> stop_;
};

}  // namespace ombrix
