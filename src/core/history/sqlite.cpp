/*
 * Wraps the SQLite C API for the history store. A Database owns the connection and keeps one
 * prepared Statement per SQL text. Statement binds, steps and reads columns. Transaction begins
 * work and either commits it or rolls it back when dropped. ProgressCheck lets a callback
 * interrupt a long query. Failures come back as DbError, carrying SQLite's message and its
 * extended code.
 */
#include "core/history/sqlite.h"

#include <utility>

namespace ombrix {

bool is_damage(int code) {
    // Extended codes, enabled by SQLITE_OPEN_EXRESCODE, keep the primary code in the low byte, so
    // a variant such as SQLITE_CORRUPT_VTAB also counts as damage.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

namespace {
DbError error_of(sqlite3* db, int code) {
    // Without a connection there is no per-connection message, so the generic text for the code is
    // used.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return DbError{std::move(message), code};
}
}  // namespace

Statement& Statement::start() {
    // Every use of a cached statement starts here, so a binding left from the previous use is
    // never carried into the next.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text need not outlive this call.
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    if (text) return bind(index, std::string_view(*text));
    sqlite3_bind_null(stmt_, index);
    return *this;
}

Statement& Statement::bind_pointer(int index, void* pointer, const char* type) {
    // No destructor is given, so the pointer stays the caller's and must live as long as the
    // statement may read it.
    sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr);
    return *this;
}

DbResult<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return error_of(db_, rc);
}

DbStatus Statement::run() {
    auto stepped = step();
    if (!stepped) return stepped.failure();
    return Done{};
}

std::optional<std::string> Statement::text(int column) const {
    // Reading as a blob takes the stored bytes with their byte count, so embedded NULs survive; an
    // empty value may give a null pointer, read as "".
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

DbResult<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path, int busy_timeout_ms) {
    std::unique_ptr<Database> db(new Database);
    const int rc = sqlite3_open_v2(path.c_str(), &db->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
                                   nullptr);
    // A failed open usually still yields a handle holding the message; the Database destructor
    // closes it.
    if (rc != SQLITE_OK) return db->error(rc);
    sqlite3_busy_timeout(db->db_, busy_timeout_ms);
    return db;
}

Database::~Database() {
    statements_.clear();  // finalised before the close below
    sqlite3_close_v2(db_);
}

DbStatus Database::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return error(rc);
    return Done{};
}

DbResult<Statement*> Database::prepare(const char* sql) {
    // Equal SQL hands back the same statement, so two uses of one SQL text cannot be in progress
    // at once.
    for (auto& [text, statement] : statements_) {
        if (text == sql) return &statement;
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return error(rc);
    auto& kept = statements_.emplace_back(std::piecewise_construct, std::forward_as_tuple(sql), std::forward_as_tuple(db_, stmt));
    return &kept.second;
}

DbResult<std::int64_t> Database::query_integer(const char* sql) {
    auto statement = prepare(sql);
    if (!statement) return statement.failure();
    Statement& query = (*statement)->start();
    auto row = query.step();
    // No row answers 0; the statement is finished either way before the failure or value is
    // returned.
    const std::int64_t value = row && *row ? query.integer(0) : 0;
    query.finish();
    if (!row) return row.failure();
    return value;
}

void Database::finish_all() {
    for (auto& [text, statement] : statements_) statement.finish();
}

DbError Database::error(int code) const { return error_of(db_, code); }

namespace {
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";
}  // namespace

DbResult<Transaction> Transaction::begin(Database& db, Mode mode) {
    // Both ends are prepared before the start, so that ending can only fail in SQLite itself.
    for (const char* end : {kCommit, kRollback}) {
        if (auto prepared = db.prepare(end); !prepared) return prepared.failure();
    }
    auto statement = db.prepare(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!statement) return statement.failure();
    if (auto begun = (*statement)->start().run(); !begun) return begun.failure();
    return Transaction(db);
}

Transaction::~Transaction() {
    // A committed transaction has a null db_ and leaves the connection alone.
    if (db_ == nullptr) return;
    db_->finish_all();
    (void)(*db_->prepare(kRollback))->start().run();
}

DbStatus Transaction::commit() {
    // If the commit fails, db_ stays set, so the destructor still rolls back.
    db_->finish_all();
    auto committed = (*db_->prepare(kCommit))->start().run();
    if (committed) db_ = nullptr;
    return committed;
}

ProgressCheck::ProgressCheck(Database& db, std::function<bool()> stop) : db_(db.handle()), stop_(std::move(stop)) {
    // SQLite calls the handler every kProgressSteps steps, and a nonzero answer interrupts the
    // running statement. The handler holds this, so the object must not move and must outlive the
    // queries it watches.
    sqlite3_progress_handler(
        db_, kProgressSteps, [](void* self) { return static_cast<ProgressCheck*>(self)->stop_() ? 1 : 0; }, this);
}

ProgressCheck::~ProgressCheck() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

}  // namespace ombrix
