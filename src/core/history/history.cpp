#include "core/history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/bus/args.h"
#include "core/files/file_ops.h"
#include "core/text/size.h"

namespace ombrix {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Step i takes the schema from version i to version i + 1, so a later version is one more step at the
// end. The schema's version is the file's user_version.
//
// runs_fts holds one row per run (rowid = the run's id) over the task and every answer's text and
// error, so that the words of one query may be spread over the task and several answers. It is
// contentless: the words are stored once, in runs and answers, and a row is taken out of the index
// by giving back the very text it was made of (run_document below).
constexpr const char* kSchemaSteps[] = {
    R"sql(
        CREATE TABLE runs (
            id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never reused, so newest first is id order
            saved_at INTEGER NOT NULL,             -- milliseconds since 1970 UTC
            task TEXT NOT NULL
        );
        CREATE TABLE answers (
            run_id INTEGER NOT NULL,
            position INTEGER NOT NULL,
            channel TEXT NOT NULL,
            model TEXT NOT NULL,
            text TEXT,
            error TEXT,
            total_tokens INTEGER NOT NULL,
            latency_ms INTEGER NOT NULL,
            PRIMARY KEY (run_id, position)
        );
        CREATE VIRTUAL TABLE runs_fts USING fts5(
            body, content = '', tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2 3'
        );
    )sql",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kSchemaSteps));

// A failure with SQLite's result code, so that damage can be told from other failures.
struct DbError {
    std::string message;
    int code = SQLITE_ERROR;
};

template <class T>
using DbResult = Result<T, DbError>;
using DbStatus = DbResult<Done>;

bool is_damage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

DbError db_error(sqlite3* db, int code) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return DbError{std::move(message), code};
}

// A statement prepared once for the life of its connection; each use binds afresh.
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    DbStatus prepare(sqlite3* db, const char* sql) {
        db_ = db;
        const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
        if (rc != SQLITE_OK) return db_error(db, rc);
        return Done{};
    }

    // Starts a use: the previous one's state and bindings are dropped.
    Statement& start() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    // Text with its length, so a NUL inside it is kept.
    Statement& bind(int index, std::string_view text) {
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return *this;
    }
    Statement& bind(int index, const std::optional<std::string>& text) {
        if (text) return bind(index, std::string_view(*text));
        sqlite3_bind_null(stmt_, index);
        return *this;
    }
    Statement& bind_pointer(int index, void* pointer, const char* type) {
        sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr);
        return *this;
    }
    // Ends the use: a statement left on a row would hold its read snapshot open.
    void finish() { sqlite3_reset(stmt_); }

    // True while there is a row to read.
    DbResult<bool> step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return db_error(db_, rc);
    }
    DbStatus run() {
        auto stepped = step();
        if (!stepped) return stepped.failure();
        return Done{};
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::optional<std::string> text(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

DbStatus exec(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return db_error(db, rc);
    return Done{};
}

// The text the index holds for a run. Deleting a run hands exactly this text back to the index, so
// it must stay the same function of the stored columns for as long as files made with it exist.
std::string run_document(const HistoryRun& run) {
    std::size_t size = run.task.size() + 1;
    for (const auto& answer : run.answers) {
        size += (answer.text ? answer.text->size() : 0) + (answer.error ? answer.error->size() : 0) + 2;
    }
    std::string document;
    document.reserve(size);
    document += run.task;
    document += '\n';
    for (const auto& answer : run.answers) {
        if (answer.text) document += *answer.text;
        document += '\n';
        if (answer.error) document += *answer.error;
        document += '\n';
    }
    return document;
}

std::int64_t to_stored(std::uint64_t value) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > max ? max : value);
}

// One open file: the connection, its statements and the index's own tokenizer.
class Connection {
public:
    ~Connection() {
        if (tokenizer_ != nullptr) tokenizer_api_.xDelete(tokenizer_);
        statements_.reset();  // finalised before the close below, not after it as members would be
        sqlite3_close_v2(db_);
    }

    static DbResult<std::unique_ptr<Connection>> open(const std::filesystem::path& path) {
        std::unique_ptr<Connection> connection(new Connection);
        const int rc = sqlite3_open_v2(path.c_str(), &connection->db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE, nullptr);
        if (rc != SQLITE_OK) return db_error(connection->db_, rc);
        sqlite3* db = connection->db_;
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // The first statement that reads the file: a file that is no database fails here.
        if (auto set = exec(db, "PRAGMA journal_mode = WAL"); !set) return set.failure();
        if (auto set = exec(db, "PRAGMA synchronous = NORMAL"); !set) return set.failure();
        if (auto migrated = migrate(db); !migrated) return migrated.failure();
        if (auto prepared = connection->prepare_all(); !prepared) return prepared.failure();
        if (auto found = connection->find_tokenizer(); !found) return found.failure();
        return connection;
    }

    sqlite3* db() const { return db_; }

    struct Statements {
        Statement begin_read, begin_write, commit, rollback;
        Statement insert_run, insert_answer, insert_document, delete_document;
        Statement run_by_id, answers_of_run, delete_answers, delete_run;
        Statement count_all, page_all, count_matching, page_matching;

        void finish_all() {
            for (Statement* statement : {&insert_run, &insert_answer, &insert_document, &delete_document, &run_by_id,
                                         &answers_of_run, &delete_answers, &delete_run, &count_all, &page_all,
                                         &count_matching, &page_matching}) {
                statement->finish();
            }
        }
    };
    Statements& statements() { return *statements_; }

    // The words of `text` as the index's tokenizer reads them, as byte ranges of `text`. Quoting each
    // range makes the index read it as that one word again.
    DbResult<std::vector<std::string_view>> words(std::string_view text) const {
        std::vector<std::string_view> found;
        if (text.size() > static_cast<std::size_t>(INT_MAX)) text = text.substr(0, INT_MAX);
        struct Context {
            std::string_view text;
            std::vector<std::string_view>* found;
        } context{text, &found};
        const int rc = tokenizer_api_.xTokenize(
            tokenizer_, &context, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
            [](void* raw, int, const char*, int, int start, int end) -> int {
                auto* context = static_cast<Context*>(raw);
                if (start >= 0 && end > start && static_cast<std::size_t>(end) <= context->text.size()) {
                    context->found->push_back(
                        context->text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
                }
                return SQLITE_OK;
            });
        if (rc != SQLITE_OK) return DbError{"could not split the query into words", rc};
        return found;
    }

private:
    Connection() = default;

    static DbStatus migrate(sqlite3* db) {
        auto version = user_version(db);
        if (!version) return version.failure();
        if (*version == kSchemaVersion) return Done{};
        if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return begun;
        // Another process may have migrated between the read above and the lock.
        version = user_version(db);
        DbStatus outcome = Done{};
        if (!version) {
            outcome = version.failure();
        } else if (*version > kSchemaVersion) {
            outcome = DbError{"the file was written by a newer version of the program (schema " +
                                  std::to_string(*version) + ", this program knows up to " +
                                  std::to_string(kSchemaVersion) + ")",
                              SQLITE_ERROR};
        } else {
            for (int step = *version; step < kSchemaVersion && outcome; ++step) outcome = exec(db, kSchemaSteps[step]);
            if (outcome) {
                const std::string set = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
                outcome = exec(db, set.c_str());
            }
            if (outcome) outcome = exec(db, "COMMIT");
        }
        if (!outcome) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return outcome;
    }

    static DbResult<int> user_version(sqlite3* db) {
        Statement read;
        if (auto prepared = read.prepare(db, "PRAGMA user_version"); !prepared) return prepared.failure();
        auto row = read.step();
        if (!row) return row.failure();
        return *row ? static_cast<int>(read.integer(0)) : 0;
    }

    DbStatus prepare_all() {
        statements_ = std::make_unique<Statements>();
        auto& s = *statements_;
        const std::pair<Statement*, const char*> all[] = {
            {&s.begin_read, "BEGIN"},
            {&s.begin_write, "BEGIN IMMEDIATE"},
            {&s.commit, "COMMIT"},
            {&s.rollback, "ROLLBACK"},
            {&s.insert_run, "INSERT INTO runs (saved_at, task) VALUES (?1, ?2)"},
            {&s.insert_answer,
             "INSERT INTO answers (run_id, position, channel, model, text, error, total_tokens, latency_ms) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
            {&s.insert_document, "INSERT INTO runs_fts (rowid, body) VALUES (?1, ?2)"},
            {&s.delete_document, "INSERT INTO runs_fts (runs_fts, rowid, body) VALUES ('delete', ?1, ?2)"},
            {&s.run_by_id, "SELECT saved_at, task FROM runs WHERE id = ?1"},
            {&s.answers_of_run,
             "SELECT channel, model, text, error, total_tokens, latency_ms FROM answers WHERE run_id = ?1 "
             "ORDER BY position"},
            {&s.delete_answers, "DELETE FROM answers WHERE run_id = ?1"},
            {&s.delete_run, "DELETE FROM runs WHERE id = ?1"},
            {&s.count_all, "SELECT count(*) FROM runs"},
            {&s.page_all, "SELECT id FROM runs ORDER BY id DESC LIMIT ?1 OFFSET ?2"},
            {&s.count_matching, "SELECT count(*) FROM runs_fts WHERE runs_fts MATCH ?1"},
            {&s.page_matching,
             "SELECT rowid FROM runs_fts WHERE runs_fts MATCH ?1 ORDER BY rowid DESC LIMIT ?2 OFFSET ?3"},
        };
        for (const auto& [statement, sql] : all) {
            if (auto prepared = statement->prepare(db_, sql); !prepared) return prepared;
        }
        return Done{};
    }

    // The index's own tokenizer, through the FTS5 programming interface, so that the query is split
    // into exactly the words the index holds.
    DbStatus find_tokenizer() {
        fts5_api* api = nullptr;
        Statement get;
        if (auto prepared = get.prepare(db_, "SELECT fts5(?1)"); !prepared) return prepared;
        get.start().bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr");
        if (auto stepped = get.step(); !stepped) return stepped.failure();
        if (api == nullptr) return DbError{"this SQLite has no full-text search (FTS5)", SQLITE_ERROR};
        void* user_data = nullptr;
        int rc = api->xFindTokenizer(api, "unicode61", &user_data, &tokenizer_api_);
        if (rc != SQLITE_OK) return DbError{"the unicode61 tokenizer is missing", rc};
        const char* arguments[] = {"remove_diacritics", "2"};
        rc = tokenizer_api_.xCreate(user_data, arguments, 2, &tokenizer_);
        if (rc != SQLITE_OK) return DbError{"could not create the unicode61 tokenizer", rc};
        return Done{};
    }

    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
    fts5_tokenizer tokenizer_api_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

// Rolls back unless committed, so that a failure half-way through leaves the file as it was.
class Transaction {
public:
    static DbResult<Transaction> begin(Connection& connection, bool write) {
        auto& s = connection.statements();
        auto begun = (write ? s.begin_write : s.begin_read).start().run();
        if (!begun) return begun.failure();
        return Transaction(connection);
    }
    Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() {
        if (connection_ == nullptr) return;
        connection_->statements().finish_all();
        (void)connection_->statements().rollback.start().run();
    }
    DbStatus commit() {
        connection_->statements().finish_all();
        auto committed = connection_->statements().commit.start().run();
        if (committed) connection_ = nullptr;
        return committed;
    }

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

DbResult<std::optional<SavedRun>> load_run(Connection& connection, std::int64_t id) {
    auto& s = connection.statements();
    auto& run = s.run_by_id.start().bind(1, id);
    auto row = run.step();
    if (!row) return row.failure();
    if (!*row) return std::optional<SavedRun>{};
    SavedRun saved;
    saved.id = id;
    saved.saved_at_ms = run.integer(0);
    saved.run.task = run.text(1).value_or("");
    auto& answers = s.answers_of_run.start().bind(1, id);
    for (;;) {
        auto next = answers.step();
        if (!next) return next.failure();
        if (!*next) break;
        HistoryAnswer answer;
        answer.channel = answers.text(0).value_or("");
        answer.model = answers.text(1).value_or("");
        answer.text = answers.text(2);
        answer.error = answers.text(3);
        answer.total_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(0, answers.integer(4)));
        answer.latency_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, answers.integer(5)));
        saved.run.answers.push_back(std::move(answer));
    }
    return std::optional<SavedRun>(std::move(saved));
}

// "20260301T123456Z": the time in a file name, sortable and free of characters file systems refuse.
std::string file_name_time(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

// Asks SQLite to stop the statement running on `db` once `stop` says so, until destroyed.
class ProgressCheck {
public:
    ProgressCheck(sqlite3* db, std::function<bool()> stop) : db_(db), stop_(std::move(stop)) {
        sqlite3_progress_handler(db_, kProgressSteps, [](void* self) { return static_cast<ProgressCheck*>(self)->stop_() ? 1 : 0; }, this);
    }
    ~ProgressCheck() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
    ProgressCheck(const ProgressCheck&) = delete;
    ProgressCheck& operator=(const ProgressCheck&) = delete;

private:
    static constexpr int kProgressSteps = 1000;  // virtual machine steps between checks: a few microseconds
    sqlite3* db_;
    std::function<bool()> stop_;
};

struct HistoryStore::Impl {
    std::filesystem::path data_dir;
    Clock clock;
    std::atomic<std::uint64_t> latest_search{0};  // counts searches begun; read without the mutex
    std::mutex mutex;  // one operation at a time on the one connection
    std::unique_ptr<Connection> connection;
    std::optional<std::string> notice;

    std::filesystem::path path() const { return data_dir / kHistoryFileName; }

    DbResult<Connection*> connect() {
        if (connection) return connection.get();
        if (auto error = files::ensure_private_folder(data_dir)) {
            return DbError{"could not create " + data_dir.string() + ": " + error.message(), SQLITE_CANTOPEN};
        }
        // SQLite gives its -wal and -shm files the database file's mode: made private first, all three are.
        if (auto made = files::create_private_file(path()); !made) {
            return DbError{"could not create " + path().string() + ": " + made.error(), SQLITE_CANTOPEN};
        }
        auto opened = Connection::open(path());
        if (!opened) return opened.failure();
        connection = std::move(*opened);
        return connection.get();
    }

    // Closes the damaged file, renames it and its -wal and -shm out of the way and notes where to.
    Status move_aside() {
        connection.reset();
        const auto stamp = file_name_time(clock());
        std::filesystem::path aside;
        for (int attempt = 1;; ++attempt) {
            aside = path();
            aside += ".corrupt-" + stamp + (attempt == 1 ? "" : "-" + std::to_string(attempt));
            std::error_code ignored;
            if (!std::filesystem::exists(aside, ignored)) break;
        }
        for (const char* suffix : {"", "-wal", "-shm"}) {
            auto from = path();
            from += suffix;
            auto to = aside;
            to += suffix;
            if (std::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
                return fail("Could not move aside the damaged history file " + from.string() + ": " +
                            files::os_error(errno));
            }
        }
        notice = "History file was damaged and moved aside to " + aside.string() + "; a new history was started.";
        return done();
    }

    // Runs `operation` on the open file. When SQLite finds the file damaged, the file is moved aside
    // and the operation runs once more on a fresh one.
    template <class T, class Operation>
    Result<T> run(const char* what, Operation operation) {
        std::lock_guard lock(mutex);
        for (int attempt = 0;; ++attempt) {
            DbResult<T> outcome = [&]() -> DbResult<T> {
                auto opened = connect();
                if (!opened) return opened.failure();
                return operation(**opened);
            }();
            if (outcome) return std::move(*outcome);
            const DbError& error = outcome.failure();
            if (!is_damage(error.code) || attempt > 0) {
                // A failed open is tried afresh next time; damage found again after a fresh start is
                // not the old file's, so the file stays where it is.
                if (is_damage(error.code)) connection.reset();
                return fail(std::string(what) + ": " + error.message);
            }
            if (auto moved = move_aside(); !moved) return Failure{moved.error()};
        }
    }
};

HistoryStore::HistoryStore(std::filesystem::path data_dir, Clock clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->data_dir = std::move(data_dir);
    impl_->clock = std::move(clock);
}

HistoryStore::~HistoryStore() = default;

std::filesystem::path HistoryStore::file_path() const { return impl_->path(); }

Result<std::int64_t> HistoryStore::save_run(const HistoryRun& run) {
    const auto saved_at =
        std::chrono::duration_cast<std::chrono::milliseconds>(impl_->clock().time_since_epoch()).count();
    const std::string document = run_document(run);
    return impl_->run<std::int64_t>("Could not save the run to history", [&](Connection& connection) -> DbResult<std::int64_t> {
        auto& s = connection.statements();
        auto transaction = Transaction::begin(connection, true);
        if (!transaction) return transaction.failure();
        if (auto added = s.insert_run.start().bind(1, std::int64_t{saved_at}).bind(2, std::string_view(run.task)).run();
            !added) {
            return added.failure();
        }
        const std::int64_t id = sqlite3_last_insert_rowid(connection.db());
        for (std::size_t position = 0; position < run.answers.size(); ++position) {
            const auto& answer = run.answers[position];
            auto added = s.insert_answer.start()
                             .bind(1, id)
                             .bind(2, static_cast<std::int64_t>(position))
                             .bind(3, std::string_view(answer.channel))
                             .bind(4, std::string_view(answer.model))
                             .bind(5, answer.text)
                             .bind(6, answer.error)
                             .bind(7, to_stored(answer.total_tokens))
                             .bind(8, to_stored(answer.latency_ms))
                             .run();
            if (!added) return added.failure();
        }
        if (auto indexed = s.insert_document.start().bind(1, id).bind(2, std::string_view(document)).run(); !indexed) {
            return indexed.failure();
        }
        if (auto committed = transaction->commit(); !committed) return committed.failure();
        return id;
    });
}

Result<HistoryPage> HistoryStore::search(const HistoryQuery& query) {
    if (query.text.size() > kMaxSearchBytes) return fail("Search is too long: at most " + byte_size_text(kMaxSearchBytes));
    const std::uint64_t mine = ++impl_->latest_search;
    const std::int64_t limit = static_cast<std::int64_t>(std::min(query.limit, kHistoryMaxLimit));
    const std::int64_t offset = to_stored(query.offset);
    bool too_many_words = false;
    auto page = impl_->run<HistoryPage>("Could not search the history", [&](Connection& connection) -> DbResult<HistoryPage> {
        if (impl_->latest_search != mine) return DbError{kSearchReplaced, SQLITE_INTERRUPT};
        // The person typed on while this search waited or ran: its answer would only be thrown away.
        const ProgressCheck replaced(connection.db(), [this, mine] { return impl_->latest_search != mine; });
        auto& s = connection.statements();
        auto words = connection.words(query.text);
        if (!words) return words.failure();
        if (words->size() > kMaxSearchWords) {
            too_many_words = true;
            return DbError{"too many words", SQLITE_TOOBIG};
        }
        const std::string expression = fts_match_expression(*words);
        auto transaction = Transaction::begin(connection, false);
        if (!transaction) return transaction.failure();
        HistoryPage page;
        Statement& count = expression.empty() ? s.count_all.start() : s.count_matching.start().bind(1, std::string_view(expression));
        auto counted = count.step();
        if (!counted) return counted.failure();
        page.total = *counted ? static_cast<std::uint64_t>(count.integer(0)) : 0;
        Statement& ids = expression.empty() ? s.page_all.start().bind(1, limit).bind(2, offset)
                                            : s.page_matching.start().bind(1, std::string_view(expression)).bind(2, limit).bind(3, offset);
        std::vector<std::int64_t> found;
        for (;;) {
            auto next = ids.step();
            if (!next) return next.failure();
            if (!*next) break;
            found.push_back(ids.integer(0));
        }
        for (const auto id : found) {
            auto loaded = load_run(connection, id);
            if (!loaded) return loaded.failure();
            if (*loaded) page.runs.push_back(std::move(**loaded));
        }
        if (auto committed = transaction->commit(); !committed) return committed.failure();
        return page;
    });
    if (too_many_words) return fail("Search is too long: at most " + std::to_string(kMaxSearchWords) + " words");
    if (!page && impl_->latest_search != mine) return fail(kSearchReplaced);
    if (!page) return page;
    std::lock_guard lock(impl_->mutex);
    page->notice = std::move(impl_->notice);
    impl_->notice.reset();
    return page;
}

Result<bool> HistoryStore::delete_run(std::int64_t id) {
    return impl_->run<bool>("Could not delete the run from history", [&](Connection& connection) -> DbResult<bool> {
        auto& s = connection.statements();
        auto transaction = Transaction::begin(connection, true);
        if (!transaction) return transaction.failure();
        auto loaded = load_run(connection, id);
        if (!loaded) return loaded.failure();
        if (!*loaded) return false;
        const std::string document = run_document((*loaded)->run);
        if (auto removed = s.delete_document.start().bind(1, id).bind(2, std::string_view(document)).run(); !removed) {
            return removed.failure();
        }
        if (auto removed = s.delete_answers.start().bind(1, id).run(); !removed) return removed.failure();
        if (auto removed = s.delete_run.start().bind(1, id).run(); !removed) return removed.failure();
        if (auto committed = transaction->commit(); !committed) return committed.failure();
        return true;
    });
}

Status HistoryStore::clear() {
    auto cleared = impl_->run<Done>("Could not clear the history", [&](Connection& connection) -> DbResult<Done> {
        auto transaction = Transaction::begin(connection, true);
        if (!transaction) return transaction.failure();
        for (const char* sql : {"DELETE FROM answers", "DELETE FROM runs",
                                "INSERT INTO runs_fts (runs_fts) VALUES ('delete-all')"}) {
            if (auto done = exec(connection.db(), sql); !done) return done;
        }
        if (auto committed = transaction->commit(); !committed) return committed.failure();
        // Cleared words should not linger in free pages of the file. Best effort: another process
        // reading the file at this moment makes it fail, and the history is cleared either way.
        (void)exec(connection.db(), "VACUUM");
        (void)exec(connection.db(), "PRAGMA wal_checkpoint(TRUNCATE)");
        return Done{};
    });
    if (!cleared) return Failure{cleared.error()};
    return done();
}

std::string fts_match_expression(const std::vector<std::string_view>& words) {
    std::string expression;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) expression += " AND ";
        expression += '"';
        for (const char c : words[i]) {
            if (c == '"') expression += '"';
            expression += c;
        }
        expression += '"';
        if (i + 1 == words.size()) expression += '*';
    }
    return expression;
}

std::string iso_utc_millis(std::int64_t ms_since_epoch) {
    std::int64_t seconds = ms_since_epoch / 1000;
    std::int64_t millis = ms_since_epoch % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

namespace {

std::optional<std::string> field_problem(const Json& object, const char* key, ArgType type, bool nullable) {
    auto found = object.find(key);
    if (found == object.end()) return "missing field `" + std::string(key) + "`";
    if (nullable && found->is_null()) return std::nullopt;
    if (auto reason = type_mismatch(type, *found)) return reason;
    if (type == ArgType::Count && found->is_number_unsigned() &&
        found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return "invalid value: " + describe_value(*found) + ", expected an integer up to 9223372036854775807";
    }
    return std::nullopt;
}

std::optional<std::string> answer_problem(const Json& value) {
    if (!value.is_object()) return "invalid type: " + describe_value(value) + ", expected struct HistoryAnswer";
    struct Field {
        const char* key;
        ArgType type;
        bool nullable;
    };
    constexpr Field fields[] = {{"channel", ArgType::String, false}, {"model", ArgType::String, false},
                                {"text", ArgType::String, true},     {"error", ArgType::String, true},
                                {"totalTokens", ArgType::Count, false}, {"latencyMs", ArgType::Count, false}};
    for (const auto& field : fields) {
        if (auto reason = field_problem(value, field.key, field.type, field.nullable)) {
            return "`" + std::string(field.key) + "`: " + *reason;
        }
    }
    return std::nullopt;
}

std::optional<std::string> nullable_string(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace

Result<HistoryRun> run_from_json(const Json& value) {
    if (!value.is_object()) return fail("invalid type: " + describe_value(value) + ", expected struct HistoryRunInput");
    if (auto reason = field_problem(value, "task", ArgType::String, false)) return fail("`task`: " + *reason);
    auto answers = value.find("answers");
    if (answers == value.end()) return fail("missing field `answers`");
    if (!answers->is_array()) return fail("`answers`: invalid type: " + describe_value(*answers) + ", expected a sequence");
    HistoryRun run;
    run.task = value["task"].get<std::string>();
    for (std::size_t index = 0; index < answers->size(); ++index) {
        const Json& item = (*answers)[index];
        if (auto reason = answer_problem(item)) return fail("answer " + std::to_string(index) + ": " + *reason);
        HistoryAnswer answer;
        answer.channel = item["channel"].get<std::string>();
        answer.model = item["model"].get<std::string>();
        answer.text = nullable_string(item["text"]);
        answer.error = nullable_string(item["error"]);
        answer.total_tokens = item["totalTokens"].get<std::uint64_t>();
        answer.latency_ms = item["latencyMs"].get<std::uint64_t>();
        run.answers.push_back(std::move(answer));
    }
    return run;
}

Json to_json(const SavedRun& saved) {
    Json answers = Json::array();
    for (const auto& answer : saved.run.answers) {
        answers.push_back(Json{{"channel", answer.channel},
                               {"model", answer.model},
                               {"text", answer.text ? Json(*answer.text) : Json(nullptr)},
                               {"error", answer.error ? Json(*answer.error) : Json(nullptr)},
                               {"totalTokens", answer.total_tokens},
                               {"latencyMs", answer.latency_ms}});
    }
    return Json{{"id", std::to_string(saved.id)},
                {"savedAt", iso_utc_millis(saved.saved_at_ms)},
                {"task", saved.run.task},
                {"answers", std::move(answers)}};
}

Json to_json(const HistoryPage& page) {
    Json runs = Json::array();
    for (const auto& run : page.runs) runs.push_back(to_json(run));
    return Json{{"total", page.total},
                {"runs", std::move(runs)},
                {"notice", page.notice ? Json(*page.notice) : Json(nullptr)}};
}

}  // namespace ombrix
