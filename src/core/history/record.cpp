#include "core/history/record.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>

#include "core/bus/args.h"

namespace ombrix {

namespace {

// One member of a record on the bus: its key and shape, how it is written from the record, and, for
// a record the page sends, how it is read into one. `read` is given the member's value (null when
// the member is missing) and answers the reader's reason when it does not fit, naming the member.
template <class Record>
struct Member {
    std::string key;
    Shape shape;
    std::function<Json(const Record&)> write;
    std::function<std::optional<std::string>(const Json* value, Record& into)> read;
    // May be absent: read as none when missing, and left out when written as null.
    bool optional = false;
};

template <class Record>
struct RecordDescription {
    std::string name;
    std::vector<Member<Record>> members;
};

template <class Record>
Shape shape_of(const RecordDescription<Record>& record) {
    std::vector<shape::Field> fields;
    for (const auto& member : record.members) fields.push_back({member.key, member.shape, member.optional});
    return shape::record(record.name, std::move(fields));
}

template <class Record>
Json write(const RecordDescription<Record>& record, const Record& value) {
    Json out = Json::object();
    for (const auto& member : record.members) {
        Json written = member.write(value);
        if (member.optional && written.is_null()) continue;
        out[member.key] = std::move(written);
    }
    return out;
}

template <class Record>
Result<Record> read(const RecordDescription<Record>& record, const Json& value) {
    if (!value.is_object()) return fail("invalid type: " + describe_value(value) + ", expected struct " + record.name);
    Record read_value;
    for (const auto& member : record.members) {
        const auto found = value.find(member.key);
        if (auto reason = member.read(found == value.end() ? nullptr : &*found, read_value)) return fail(*reason);
    }
    return read_value;
}

// How each kind of plain member crosses the bus: its shape, why a value does not fit, and the two
// conversions.
template <class T>
struct Wire;

template <>
struct Wire<std::string> {
    static Shape shape() { return shape::string(); }
    static std::optional<std::string> problem(const Json& value) { return type_mismatch(ArgType::String, value); }
    static Json write(const std::string& value) { return value; }
    static std::string read(const Json& value) { return value.get<std::string>(); }
};

template <>
struct Wire<std::optional<std::string>> {
    static Shape shape() { return shape::nullable(shape::string()); }
    static std::optional<std::string> problem(const Json& value) {
        return value.is_null() ? std::nullopt : Wire<std::string>::problem(value);
    }
    static Json write(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
    static std::optional<std::string> read(const Json& value) {
        if (value.is_null()) return std::nullopt;
        return value.get<std::string>();
    }
};

// A count the file keeps as a signed 64-bit integer, so a larger one is refused on the way in.
template <>
struct Wire<std::uint64_t> {
    static Shape shape() { return shape::number(); }
    static std::optional<std::string> problem(const Json& value) {
        if (auto reason = type_mismatch(ArgType::Count, value)) return reason;
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return "invalid value: " + describe_value(value) + ", expected an integer up to 9223372036854775807";
        }
        return std::nullopt;
    }
    static Json write(std::uint64_t value) { return value; }
    static std::uint64_t read(const Json& value) { return value.get<std::uint64_t>(); }
};

std::string missing(const std::string& key) { return "missing field `" + key + "`"; }

// A member only ever written: of a record the page reads and never sends.
template <class Record>
Member<Record> written(std::string key, Shape shape, std::function<Json(const Record&)> write) {
    return {std::move(key), std::move(shape), std::move(write), {}};
}

// A member held as it is in the record's field.
template <class Record, class T>
Member<Record> field(std::string key, T Record::*held) {
    return {key, Wire<T>::shape(), [held](const Record& record) { return Wire<T>::write(record.*held); },
            [key, held](const Json* value, Record& into) -> std::optional<std::string> {
                if (value == nullptr) return "`" + key + "`: " + missing(key);
                if (auto reason = Wire<T>::problem(*value)) return "`" + key + "`: " + *reason;
                into.*held = Wire<T>::read(*value);
                return std::nullopt;
            }};
}

// A text member that may be absent (never null): an older record lacks it.
template <class Record>
Member<Record> optional_text(std::string key, std::optional<std::string> Record::*held) {
    return {key, shape::string(),
            [held](const Record& record) { return Wire<std::optional<std::string>>::write(record.*held); },
            [key, held](const Json* value, Record& into) -> std::optional<std::string> {
                if (value == nullptr) return std::nullopt;
                if (auto reason = Wire<std::string>::problem(*value)) return "`" + key + "`: " + *reason;
                into.*held = Wire<std::string>::read(*value);
                return std::nullopt;
            },
            true};
}

// The one description of a saved answer.
const RecordDescription<HistoryAnswer>& answer_record() {
    static const RecordDescription<HistoryAnswer> record{"HistoryAnswer",
                                                         {field("channel", &HistoryAnswer::channel),
                                                          field("model", &HistoryAnswer::model),
                                                          field("text", &HistoryAnswer::text),
                                                          field("error", &HistoryAnswer::error),
                                                          field("totalTokens", &HistoryAnswer::total_tokens),
                                                          field("latencyMs", &HistoryAnswer::latency_ms),
                                                          optional_text("kind", &HistoryAnswer::kind)}};
    return record;
}

Member<HistoryRun> answers_member() {
    return {"answers", shape::list(shape_of(answer_record())),
            [](const HistoryRun& run) {
                Json answers = Json::array();
                for (const auto& answer : run.answers) answers.push_back(write(answer_record(), answer));
                return answers;
            },
            [](const Json* value, HistoryRun& into) -> std::optional<std::string> {
                if (value == nullptr) return missing("answers");
                if (!value->is_array()) return "`answers`: invalid type: " + describe_value(*value) + ", expected a sequence";
                for (std::size_t index = 0; index < value->size(); ++index) {
                    auto answer = read(answer_record(), (*value)[index]);
                    if (!answer) return "answer " + std::to_string(index) + ": " + answer.error();
                    into.answers.push_back(std::move(*answer));
                }
                return std::nullopt;
            }};
}

const RecordDescription<HistoryRun>& run_input_record() {
    static const RecordDescription<HistoryRun> record{"HistoryRunInput",
                                                      {field("task", &HistoryRun::task), answers_member()}};
    return record;
}

// A saved run is its id and time, then the run's own members.
const RecordDescription<SavedRun>& saved_run_record() {
    static const RecordDescription<SavedRun> record = [] {
        RecordDescription<SavedRun> saved{
            "HistoryRun",
            {written<SavedRun>("id", shape::string(), [](const SavedRun& run) { return Json(std::to_string(run.id)); }),
             written<SavedRun>("savedAt", shape::string(),
                               [](const SavedRun& run) { return Json(iso_utc_millis(run.saved_at_ms)); })}};
        for (const auto& member : run_input_record().members) {
            saved.members.push_back(written<SavedRun>(
                member.key, member.shape, [write = member.write](const SavedRun& run) { return write(run.run); }));
        }
        return saved;
    }();
    return record;
}

const RecordDescription<HistoryPage>& page_record() {
    static const RecordDescription<HistoryPage> record{
        "HistorySearchResult",
        {field("total", &HistoryPage::total),
         written<HistoryPage>("runs", shape::list(shape_of(saved_run_record())),
                              [](const HistoryPage& page) {
                                  Json runs = Json::array();
                                  for (const auto& run : page.runs) runs.push_back(write(saved_run_record(), run));
                                  return runs;
                              }),
         field("notice", &HistoryPage::notice)}};
    return record;
}

}  // namespace

Shape history_run_input_shape() { return shape_of(run_input_record()); }

Shape history_page_shape() { return shape_of(page_record()); }

Result<HistoryRun> run_from_json(const Json& value) { return read(run_input_record(), value); }

Json to_json(const SavedRun& run) { return write(saved_run_record(), run); }

Json to_json(const HistoryPage& page) { return write(page_record(), page); }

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
    char text[80];  // room for any year the compiler can imagine, not only four-digit ones
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace ombrix
