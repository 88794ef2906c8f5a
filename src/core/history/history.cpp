/*
 * Keeps a history of runs in one SQLite file in the data folder, with a full-text index over each
 * run. The connection is opened lazily by the first operation, and every operation then runs under
 * one mutex through Impl::run. When SQLite reports damage, that path moves the file aside and
 * retries once on a fresh file; the note it leaves is handed to the next successful search.
 * Searches split the query with the index's own tokenizer and build a quoted prefix MATCH
 * expression. A shared counter lets a newer search make an older one give up, whether it is still
 * waiting for the mutex or already inside SQLite.
 */
#include "core/history/history.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/files/file_ops.h"
#include "core/history/schema.h"
#include "core/history/sqlite.h"
#include "core/text/size.h"

namespace ombrix {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Clamps values above the largest int64 to that largest value, so the cast never wraps to a
// negative; for example, 2^64-1 is stored as 9223372036854775807. load_run maps negatives back to
// 0.
std::int64_t to_stored(std::uint64_t value) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > max ? max : value);
}

// One open file: the connection, the store's statements and the index's own tokenizer.
class Connection {
public:
    // The destructor body runs before db_ is destroyed, so the tokenizer is deleted while its
    // database is still open. xDelete is skipped when find_tokenizer never created one.
    ~Connection() {
        if (tokenizer_ != nullptr) tokenizer_api_.xDelete(tokenizer_);
    }

    // Each step returns the first failure, and the unique_ptr then destroys the half-built
    // connection. Statements are prepared only after migrate, because SQLite refuses to prepare
    // against tables that do not exist yet.
    static DbResult<std::unique_ptr<Connection>> open(const std::filesystem::path& path) {
        auto db = Database::open(path, kBusyTimeoutMs);
        if (!db) return db.failure();
        std::unique_ptr<Connection> connection(new Connection(std::move(*db)));
        Database& opened = connection->db();
        // The first statement that reads the file: a file that is no database fails here.
        if (auto set = opened.exec("PRAGMA journal_mode = WAL"); !set) return set.failure();
        if (auto set = opened.exec("PRAGMA synchronous = NORMAL"); !set) return set.failure();
        if (auto migrated = migrate(opened); !migrated) return migrated.failure();
        if (auto prepared = connection->prepare_all(); !prepared) return prepared.failure();
        if (auto found = connection->find_tokenizer(); !found) return found.failure();
        return connection;
    }

    Database& db() { return *db_; }

    // Prepared once per connection by prepare_all and reused by every operation. Each use starts
    // from start() before any bind.
    struct Statements {
        Statement *insert_run, *insert_answer, *insert_document, *delete_document;
        Statement *run_by_id, *answers_of_run, *delete_answers, *delete_run;
        Statement *count_all, *page_all, *count_matching, *page_matching;
    };
    const Statements& statements() const { return statements_; }

    // The words of `text` as the index's tokenizer reads them, as byte ranges of `text`. Quoting each
    // range makes the index read it as that one word again.
    DbResult<std::vector<std::string_view>> words(std::string_view text) const {
        // The views point into the caller's text, so they stay valid only as long as it does.
        std::vector<std::string_view> found;
        // xTokenize takes an int length, so text longer than INT_MAX bytes is cut to that length.
        if (text.size() > static_cast<std::size_t>(INT_MAX)) text = text.substr(0, INT_MAX);
        struct Context {
            std::string_view text;
            std::vector<std::string_view>* found;
        } context{text, &found};
        // For "Hello, world", unicode61 reports the ranges [0,5) and [7,12), so the result is
        // "Hello" and "world", in their original unfolded bytes.
        const int rc = tokenizer_api_.xTokenize(
            tokenizer_, &context, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
            [](void* raw, int, const char*, int, int start, int end) -> int {
                auto* context = static_cast<Context*>(raw);
                // Ranges outside the text, or empty ones, are dropped rather than trusted.
                // Returning SQLITE_OK lets tokenizing go on to the next word.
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
    explicit Connection(std::unique_ptr<Database> db) : db_(std::move(db)) {}

    // Stops at the first statement that fails to prepare. Any pointers already filled are left as
    // they are, but open then discards the whole connection.
    DbStatus prepare_all() {
        auto& s = statements_;
        const std::pair<Statement**, const char*> all[] = {
            {&s.insert_run, "INSERT INTO runs (saved_at, task) VALUES (?1, ?2)"},
            {&s.insert_answer,
             "INSERT INTO answers (run_id, position, channel, model, text, error, total_tokens, latency_ms, kind) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"},
            {&s.insert_document, "INSERT INTO runs_fts (rowid, body) VALUES (?1, ?2)"},
            {&s.delete_document, "INSERT INTO runs_fts (runs_fts, rowid, body) VALUES ('delete', ?1, ?2)"},
            {&s.run_by_id, "SELECT saved_at, task FROM runs WHERE id = ?1"},
            {&s.answers_of_run,
             "SELECT channel, model, text, error, total_tokens, latency_ms, kind FROM answers WHERE run_id = ?1 "
             "ORDER BY position"},
            {&s.delete_answers, "DELETE FROM answers WHERE run_id = ?1"},
            {&s.delete_run, "DELETE FROM runs WHERE id = ?1"},
            {&s.count_all, "SELECT count(*) FROM runs"},
            {&s.page_all, "SELECT id FROM runs ORDER BY id DESC LIMIT ?1 OFFSET ?2"},
            {&s.count_matching, "SELECT count(*) FROM runs_fts WHERE runs_fts MATCH ?1"},
            {&s.page_matching,
             "SELECT rowid FROM runs_fts WHERE runs_fts MATCH ?1 ORDER BY rowid DESC LIMIT ?2 OFFSET ?3"},
        };
        // Fills each Statements field through its pointer, in the order of the table.
        for (const auto& [statement, sql] : all) {
            auto prepared = db_->prepare(sql);
            if (!prepared) return prepared.failure();
            *statement = *prepared;
        }
        return Done{};
    }

    // The index's own tokenizer, through the FTS5 programming interface, so that the query is split
    // into exactly the words the index holds.
    DbStatus find_tokenizer() {
        fts5_api* api = nullptr;
        // Binding a pointer of type "fts5_api_ptr" to "SELECT fts5(?1)" is how FTS5 hands out its
        // API. finish runs before the result is checked, so the statement is done with either way.
        auto get = db_->prepare("SELECT fts5(?1)");
        if (!get) return get.failure();
        auto stepped = (*get)->start().bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr").step();
        (*get)->finish();
        if (!stepped) return stepped.failure();
        if (api == nullptr) return DbError{"this SQLite has no full-text search (FTS5)", SQLITE_ERROR};
        void* user_data = nullptr;
        // user_data and tokenizer_api_ come back from the lookup, and xCreate needs both.
        int rc = api->xFindTokenizer(api, "unicode61", &user_data, &tokenizer_api_);
        if (rc != SQLITE_OK) return DbError{"the unicode61 tokenizer is missing", rc};
        // With remove_diacritics 2, the tokenizer folds accents when it compares words. words()
        // returns the raw ranges, and the index folds them again when it reads the quoted query.
        const char* arguments[] = {"remove_diacritics", "2"};
        rc = tokenizer_api_.xCreate(user_data, arguments, 2, &tokenizer_);
        if (rc != SQLITE_OK) return DbError{"could not create the unicode61 tokenizer", rc};
        return Done{};
    }

    std::unique_ptr<Database> db_;
    Statements statements_{};
    fts5_tokenizer tokenizer_api_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

// An empty optional means no run has that id, and the answers are not queried. A NULL task,
// channel or model becomes empty. The answer's text, error and kind stay optional, so NULL and
// empty remain distinct. Negative token or latency values read as 0.
DbResult<std::optional<SavedRun>> load_run(Connection& connection, std::int64_t id) {
    const auto& s = connection.statements();
    auto& run = s.run_by_id->start().bind(1, id);
    auto row = run.step();
    if (!row) return row.failure();
    if (!*row) return std::optional<SavedRun>{};
    SavedRun saved;
    saved.id = id;
    saved.saved_at_ms = run.integer(0);
    saved.run.task = run.text(1).value_or("");
    auto& answers = s.answers_of_run->start().bind(1, id);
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
        answer.kind = answers.text(6);
        saved.run.answers.push_back(std::move(answer));
    }
    return std::optional<SavedRun>(std::move(saved));
}

// "20260301T123456Z": the time in a file name, sortable and free of characters file systems refuse.
std::string file_name_time(std::chrono::system_clock::time_point now) {
    // gmtime_r is used so the UTC time is computed without shared static state. The 16-character
    // result fits easily in the 32-byte buffer.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

// Owns everything HistoryStore shares between calls. data_dir, clock and the connection are set or
// used only under the mutex, apart from the constructor's setup.
struct HistoryStore::Impl {
    std::filesystem::path data_dir;
    Clock clock;
    // Every search increments this counter. A search whose number is no longer the latest has been
    // replaced, and it can learn this without waiting for the mutex.
    std::atomic<std::uint64_t> latest_search{0};  // counts searches begun; read without the mutex
    std::mutex mutex;  // one operation at a time on the one connection
    std::unique_ptr<Connection> connection;
    // Set by move_aside and handed over, then cleared, by the next search that succeeds.
    std::optional<std::string> notice;

    std::filesystem::path path() const { return data_dir / kHistoryFileName; }

    // Returns the open connection when there is one. A failed open leaves connection null, so the
    // next operation tries again from scratch.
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
        // Closes the file before the rename, so the new file that connect later creates is not
        // opened on top of the old handles.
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
            // ENOENT is ignored because the -wal and -shm files may not exist.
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
        // The lock is held across the retry too, so no other operation sees the file between the
        // move and the fresh open.
        std::lock_guard lock(mutex);
        for (int attempt = 0;; ++attempt) {
            DbResult<T> outcome = [&]() -> DbResult<T> {
                auto opened = connect();
                if (!opened) return opened.failure();
                return operation(**opened);
            }();
            if (outcome) return std::move(*outcome);
            const DbError& error = outcome.failure();
            // Only the first damage report leads to a move. Any other error, or damage on the
            // second attempt, ends the loop with the message prefixed by `what`.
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

// Opens nothing here: the file is created and opened by the first operation that reaches connect.
HistoryStore::HistoryStore(std::filesystem::path data_dir, Clock clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->data_dir = std::move(data_dir);
    impl_->clock = std::move(clock);
}

HistoryStore::~HistoryStore() = default;

std::filesystem::path HistoryStore::file_path() const { return impl_->path(); }

Result<std::int64_t> HistoryStore::save_run(const HistoryRun& run) {
    // The time is taken before the mutex, so it marks when the save was asked for, not when it
    // ran.
    const auto saved_at =
        std::chrono::duration_cast<std::chrono::milliseconds>(impl_->clock().time_since_epoch()).count();
    const std::string document = run_document(run);
    return impl_->run<std::int64_t>("Could not save the run to history", [&](Connection& connection) -> DbResult<std::int64_t> {
        const auto& s = connection.statements();
        auto transaction = Transaction::begin(connection.db(), Transaction::Mode::Write);
        if (!transaction) return transaction.failure();
        if (auto added = s.insert_run->start().bind(1, std::int64_t{saved_at}).bind(2, std::string_view(run.task)).run();
            !added) {
            return added.failure();
        }
        // This id is reused as the index row's rowid, which is why page_matching's rowids can be
        // loaded directly as run ids.
        const std::int64_t id = connection.db().last_insert_rowid();
        for (std::size_t position = 0; position < run.answers.size(); ++position) {
            const auto& answer = run.answers[position];
            // position records the answer's index in the vector, and answers_of_run orders by it,
            // so answers load in the order they were saved.
            auto added = s.insert_answer->start()
                             .bind(1, id)
                             .bind(2, static_cast<std::int64_t>(position))
                             .bind(3, std::string_view(answer.channel))
                             .bind(4, std::string_view(answer.model))
                             .bind(5, answer.text)
                             .bind(6, answer.error)
                             .bind(7, to_stored(answer.total_tokens))
                             .bind(8, to_stored(answer.latency_ms))
                             .bind(9, answer.kind)
                             .run();
            if (!added) return added.failure();
        }
        if (auto indexed = s.insert_document->start().bind(1, id).bind(2, std::string_view(document)).run(); !indexed) {
            return indexed.failure();
        }
        if (auto committed = transaction->commit(); !committed) return committed.failure();
        return id;
    });
}

Result<HistoryPage> HistoryStore::search(const HistoryQuery& query) {
    // Checked before the counter is bumped, so an overlong search neither runs nor replaces the
    // search in progress.
    if (query.text.size() > kMaxSearchBytes) return fail("Search is too long: at most " + byte_size_text(kMaxSearchBytes));
    const std::uint64_t mine = ++impl_->latest_search;
    // Limits above kHistoryMaxLimit are cut to it. An offset beyond the int64 range is clamped by
    // to_stored.
    const std::int64_t limit = static_cast<std::int64_t>(std::min(query.limit, kHistoryMaxLimit));
    const std::int64_t offset = to_stored(query.offset);
    bool too_many_words = false;
    auto page = impl_->run<HistoryPage>("Could not search the history", [&](Connection& connection) -> DbResult<HistoryPage> {
        // A search replaced while it waited for the mutex stops here, before any work on the file.
        if (impl_->latest_search != mine) return DbError{kSearchReplaced, SQLITE_INTERRUPT};
        // The person typed on while this search waited or ran: its answer would only be thrown away.
        const ProgressCheck replaced(connection.db(), [this, mine] { return impl_->latest_search != mine; });
        const auto& s = connection.statements();
        auto words = connection.words(query.text);
        if (!words) return words.failure();
        if (words->size() > kMaxSearchWords) {
            // The flag lets the caller replace run's generic "Could not search the history" with a
            // message that names the word limit.
            too_many_words = true;
            return DbError{"too many words", SQLITE_TOOBIG};
        }
        const std::string expression = fts_match_expression(*words);
        auto transaction = Transaction::begin(connection.db(), Transaction::Mode::Read);
        if (!transaction) return transaction.failure();
        HistoryPage page;
        // An empty expression, from a query with no words such as "" or "!!", lists every run
        // newest first. Otherwise only runs that match are listed.
        Statement& count = expression.empty() ? s.count_all->start() : s.count_matching->start().bind(1, std::string_view(expression));
        auto counted = count.step();
        if (!counted) return counted.failure();
        page.total = *counted ? static_cast<std::uint64_t>(count.integer(0)) : 0;
        Statement& ids = expression.empty() ? s.page_all->start().bind(1, limit).bind(2, offset)
                                            : s.page_matching->start().bind(1, std::string_view(expression)).bind(2, limit).bind(3, offset);
        std::vector<std::int64_t> found;
        for (;;) {
            auto next = ids.step();
            if (!next) return next.failure();
            if (!*next) break;
            found.push_back(ids.integer(0));
        }
        // Ids are collected first and the runs loaded afterwards, so the ids statement has
        // finished before load_run uses other statements. Ids with no run row are skipped, and all
        // of this happens inside the one read transaction that also produced the count.
        for (const auto id : found) {
            auto loaded = load_run(connection, id);
            if (!loaded) return loaded.failure();
            if (*loaded) page.runs.push_back(std::move(**loaded));
        }
        if (auto committed = transaction->commit(); !committed) return committed.failure();
        return page;
    });
    if (too_many_words) return fail("Search is too long: at most " + std::to_string(kMaxSearchWords) + " words");
    // Whatever error a replaced search ended with, it is reported as kSearchReplaced.
    if (!page && impl_->latest_search != mine) return fail(kSearchReplaced);
    if (!page) return page;
    // The notice is read under the mutex because move_aside writes it under that mutex. It is
    // moved out so that only one search reports it.
    std::lock_guard lock(impl_->mutex);
    page->notice = std::move(impl_->notice);
    impl_->notice.reset();
    return page;
}

Result<bool> HistoryStore::delete_run(std::int64_t id) {
    // The run is loaded inside the write transaction, so its index document is rebuilt from the
    // very rows being deleted.
    return impl_->run<bool>("Could not delete the run from history", [&](Connection& connection) -> DbResult<bool> {
        const auto& s = connection.statements();
        auto transaction = Transaction::begin(connection.db(), Transaction::Mode::Write);
        if (!transaction) return transaction.failure();
        auto loaded = load_run(connection, id);
        if (!loaded) return loaded.failure();
        // A missing id is reported as false, not as an error.
        if (!*loaded) return false;
        const std::string document = run_document((*loaded)->run);
        // FTS5's 'delete' command needs the same body that was indexed. run_document is applied to
        // the loaded run, just as save_run applied it to the run it saved.
        if (auto removed = s.delete_document->start().bind(1, id).bind(2, std::string_view(document)).run(); !removed) {
            return removed.failure();
        }
        if (auto removed = s.delete_answers->start().bind(1, id).run(); !removed) return removed.failure();
        if (auto removed = s.delete_run->start().bind(1, id).run(); !removed) return removed.failure();
        if (auto committed = transaction->commit(); !committed) return committed.failure();
        return true;
    });
}

Status HistoryStore::clear() {
    auto cleared = impl_->run<Done>("Could not clear the history", [&](Connection& connection) -> DbResult<Done> {
        auto transaction = Transaction::begin(connection.db(), Transaction::Mode::Write);
        if (!transaction) return transaction.failure();
        for (const char* sql : {"DELETE FROM answers", "DELETE FROM runs",
                                "INSERT INTO runs_fts (runs_fts) VALUES ('delete-all')"}) {
            if (auto done = connection.db().exec(sql); !done) return done;
        }
        if (auto committed = transaction->commit(); !committed) return committed.failure();
        // Cleared words should not linger in free pages of the file. Best effort: another process
        // reading the file at this moment makes it fail, and the history is cleared either way.
        (void)connection.db().exec("VACUUM");
        (void)connection.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        return Done{};
    });
    if (!cleared) return Failure{cleared.error()};
    return done();
}

// For {red, car}, the result is "red" AND "car"*. Inside a word, each '"' is doubled so the phrase
// stays one string. The last word becomes a prefix, so "car" also matches "cart" while it is still
// being typed. No words give an empty string.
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

}  // namespace ombrix
