#pragma once
// The history file's format: its tables, the steps that bring an older file up to date, and the text
// the full-text index holds for each run.
#include <string>

#include "core/history/record.h"
#include "core/history/sqlite.h"

namespace ombrix {

// Brings the file's schema (its user_version) up to this program's, in one transaction. Fails on a
// file written by a newer version of the program.
DbStatus migrate(Database& db);

// The text the index holds for a run. Deleting a run hands exactly this text back to the index, so
// it must stay the same function of the stored columns for as long as files made with it exist.
std::string run_document(const HistoryRun& run);

}  // namespace ombrix
