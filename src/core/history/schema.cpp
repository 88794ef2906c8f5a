#include "core/history/schema.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatch/failures.h"

namespace ombrix {

namespace {

// Step i takes the schema from version i to version i + 1, so a later version is one more step at the
// end. The schema's version is the file's user_version.
//
// runs_fts holds one row per run (rowid = the run's id) over the task and every answer's channel,
// model, text and error, so that the words of one query may be spread over the task and several answers. It is
// contentless: the words are stored once, in runs and answers, and a row is taken out of the index
// by giving back the very text it was made of (run_document).
constexpr const char* kCreateTables = R"sql(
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
    )sql";

DbStatus create_tables(Database& db) { return db.exec(kCreateTables); }

// Each failed answer keeps its kind. Rows saved before have theirs read from their error text; a text
// that is no sentence of the core (the page's own) is left without one, for the page to read.
DbStatus add_failure_kinds(Database& db) {
    if (auto added = db.exec("ALTER TABLE answers ADD COLUMN kind TEXT"); !added) return added;
    auto failed = db.prepare("SELECT run_id, position, error FROM answers WHERE text IS NULL AND error IS NOT NULL");
    if (!failed) return failed.failure();
    struct Found {
        std::int64_t run_id;
        std::int64_t position;
        std::string kind;
    };
    std::vector<Found> found;
    auto& rows = (*failed)->start();
    for (;;) {
        auto row = rows.step();
        if (!row) return row.failure();
        if (!*row) break;
        if (const auto kind = failure_kind(rows.text(2).value_or(""))) {
            found.push_back({rows.integer(0), rows.integer(1), std::string(*kind)});
        }
    }
    auto set = db.prepare("UPDATE answers SET kind = ?3 WHERE run_id = ?1 AND position = ?2");
    if (!set) return set.failure();
    for (const auto& row : found) {
        if (auto done = (*set)->start().bind(1, row.run_id).bind(2, row.position).bind(3, std::string_view(row.kind)).run();
            !done) {
            return done;
        }
    }
    return Done{};
}

// The index learns each answer's channel and model, so that a search can name them. It is contentless,
// so every run's row is made again from the stored columns with the present run_document.
DbStatus index_channel_names(Database& db) {
    if (auto emptied = db.exec("INSERT INTO runs_fts (runs_fts) VALUES ('delete-all')"); !emptied) return emptied;
    auto runs = db.prepare(
        "SELECT runs.id, runs.task, answers.channel, answers.model, answers.text, answers.error FROM runs "
        "LEFT JOIN answers ON answers.run_id = runs.id ORDER BY runs.id, answers.position");
    if (!runs) return runs.failure();
    auto insert = db.prepare("INSERT INTO runs_fts (rowid, body) VALUES (?1, ?2)");
    if (!insert) return insert.failure();
    auto index = [&](std::int64_t id, const HistoryRun& run) -> DbStatus {
        return (*insert)->start().bind(1, id).bind(2, std::string_view(run_document(run))).run();
    };
    std::optional<std::int64_t> current;
    HistoryRun run;
    auto& rows = (*runs)->start();
    for (;;) {
        auto row = rows.step();
        if (!row) return row.failure();
        if (!*row) break;
        const std::int64_t id = rows.integer(0);
        if (current != id) {
            if (current) {
                if (auto done = index(*current, run); !done) return done;
            }
            current = id;
            run = HistoryRun{rows.text(1).value_or(""), {}};
        }
        // A run without answers joins one row of nulls.
        if (auto channel = rows.text(2)) {
            run.answers.push_back({*channel, rows.text(3).value_or(""), rows.text(4), rows.text(5), 0, 0, std::nullopt});
        }
    }
    if (current) return index(*current, run);
    return Done{};
}

using SchemaStep = DbStatus (*)(Database&);
constexpr SchemaStep kSchemaSteps[] = {create_tables, add_failure_kinds, index_channel_names};
constexpr int kSchemaVersion = static_cast<int>(std::size(kSchemaSteps));

constexpr const char* kReadVersion = "PRAGMA user_version";

DbStatus upgrade(Database& db, std::int64_t version) {
    // No version of this program writes a negative one; the steps below would index before the first.
    if (version < 0) {
        return DbError{"the file has schema " + std::to_string(version) + ", which no version of this program writes",
                       SQLITE_ERROR};
    }
    if (version > kSchemaVersion) {
        return DbError{"the file was written by a newer version of the program (schema " + std::to_string(version) +
                           ", this program knows up to " + std::to_string(kSchemaVersion) + ")",
                       SQLITE_ERROR};
    }
    for (auto step = version; step < kSchemaVersion; ++step) {
        if (auto done = kSchemaSteps[step](db); !done) return done;
    }
    const std::string set = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    return db.exec(set.c_str());
}

}  // namespace

DbStatus migrate(Database& db) {
    auto version = db.query_integer(kReadVersion);
    if (!version) return version.failure();
    if (*version == kSchemaVersion) return Done{};
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
    // Another process may have migrated between the read above and the lock.
    version = db.query_integer(kReadVersion);
    DbStatus outcome = version ? upgrade(db, *version) : DbStatus(version.failure());
    if (outcome) outcome = db.exec("COMMIT");
    if (!outcome) (void)db.exec("ROLLBACK");
    return outcome;
}

std::string run_document(const HistoryRun& run) {
    std::size_t size = run.task.size() + 1;
    for (const auto& answer : run.answers) {
        size += answer.channel.size() + answer.model.size() + (answer.text ? answer.text->size() : 0) +
                (answer.error ? answer.error->size() : 0) + 4;
    }
    std::string document;
    document.reserve(size);
    document += run.task;
    document += '\n';
    for (const auto& answer : run.answers) {
        document += answer.channel;
        document += ' ';
        document += answer.model;
        document += '\n';
        if (answer.text) document += *answer.text;
        document += '\n';
        if (answer.error) document += *answer.error;
        document += '\n';
    }
    return document;
}

}  // namespace ombrix
