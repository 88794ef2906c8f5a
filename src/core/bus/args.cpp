/*
 * Builds argument specs, tests a JSON value against an argument type and phrases the result in the
 * JSON reader's words, and reads decoded values back out of an Args. decode_args runs
 * type_mismatch, or a Record's own check, on each present value before storing it with Args::set.
 * The getters depend on that check: they convert without checking again. describe_value gives the
 * wording for these messages and for Record checks.
 */
#include "core/bus/args.h"

#include <cmath>
#include <limits>

namespace ombrix {

// A plain spec: the check and shape stay empty, since only Record arguments use them.
ArgSpec required(std::string key, ArgType type) { return ArgSpec{std::move(key), type, false, {}}; }

ArgSpec optional_arg(std::string key, ArgType type) { return ArgSpec{std::move(key), type, true, {}}; }

// For a Record key, decode_args runs `check` in place of type_mismatch; `shape` is only reported
// by CommandTable::describe.
ArgSpec record(std::string key, Shape shape, ShapeCheck check, bool optional) {
    return ArgSpec{std::move(key), ArgType::Record, optional, std::move(check), std::move(shape)};
}

// Strings go through dump, so they keep their quotes and escapes: 3 reads "integer `3`" and "x"
// reads "string \"x\"".
std::string describe_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

namespace {

std::string invalid_type(const Json& value, const char* expected) {
    return "invalid type: " + describe_value(value) + ", expected " + expected;
}

std::optional<std::string> integer_in_range(const Json& value, std::uint64_t max, const char* expected) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= max) return std::nullopt;
        return "invalid value: " + describe_value(value) + ", expected " + expected;
    }
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0 && static_cast<std::uint64_t>(signed_value) <= max) return std::nullopt;
        return "invalid value: " + describe_value(value) + ", expected " + expected;
    }
    return invalid_type(value, expected);
}

}  // namespace

std::optional<std::string> type_mismatch(ArgType type, const Json& value) {
    switch (type) {
        case ArgType::String:
            return value.is_string() ? std::nullopt : std::optional(invalid_type(value, "a string"));
        case ArgType::Boolean:
            return value.is_boolean() ? std::nullopt : std::optional(invalid_type(value, "a boolean"));
        case ArgType::Number:
            // Integers also pass, because is_number covers every numeric kind.
            return value.is_number() ? std::nullopt : std::optional(invalid_type(value, "f64"));
        case ArgType::Port: return integer_in_range(value, 65535, "u16");
        // With the full 64-bit maximum, only negative numbers and non-integers fail.
        case ArgType::Count: return integer_in_range(value, std::numeric_limits<std::uint64_t>::max(), "usize");
        case ArgType::U32: return integer_in_range(value, 4294967295ULL, "u32");
        // An empty array passes, and the first bad item ends the check with that item's reason.
        case ArgType::PortList: {
            if (!value.is_array()) return invalid_type(value, "a sequence");
            for (const auto& item : value) {
                if (auto reason = integer_in_range(item, 65535, "u16")) return reason;
            }
            return std::nullopt;
        }
        case ArgType::CallId:
            return value.is_number() || value.is_string() ? std::nullopt
                                                          : std::optional(invalid_type(value, "a number or a string"));
        case ArgType::Record: return std::nullopt;  // judged by the argument's own check
    }
    return std::nullopt;
}

// `at` throws for a key that was never set, so callers use the optional_ getters for optional
// keys. The typed reads themselves are sound only after decoding has checked the value.
const std::string& Args::string(const std::string& key) const { return values_.at(key).get_ref<const std::string&>(); }

bool Args::boolean(const std::string& key) const { return values_.at(key).get<bool>(); }

double Args::number(const std::string& key) const { return values_.at(key).get<double>(); }

std::uint64_t Args::integer(const std::string& key) const {
    const Json& value = values_.at(key);
    // A signed value that passed decoding is non-negative, so the cast keeps its value.
    return value.is_number_unsigned() ? value.get<std::uint64_t>() : static_cast<std::uint64_t>(value.get<std::int64_t>());
}

std::vector<std::uint16_t> Args::ports(const std::string& key) const {
    std::vector<std::uint16_t> out;
    // Decoding held every item to 0-65535, so the narrowing loses nothing.
    for (const auto& item : values_.at(key)) out.push_back(static_cast<std::uint16_t>(item.get<std::int64_t>()));
    return out;
}

const Json& Args::json(const std::string& key) const { return values_.at(key); }

// decode_args skips an optional null, so an argument sent as null also reads as absent here.
std::optional<std::string> Args::optional_string(const std::string& key) const {
    if (!has(key)) return std::nullopt;
    return string(key);
}

std::optional<double> Args::optional_number(const std::string& key) const {
    if (!has(key)) return std::nullopt;
    return number(key);
}

std::optional<std::uint64_t> Args::optional_integer(const std::string& key) const {
    if (!has(key)) return std::nullopt;
    return integer(key);
}

std::vector<std::uint16_t> Args::optional_ports(const std::string& key) const {
    if (!has(key)) return {};
    return ports(key);
}

}  // namespace ombrix
