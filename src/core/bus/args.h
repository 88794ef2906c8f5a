#pragma once
// Argument keys, their types, and the decoded argument object a handler reads.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bus/shape.h"
#include "core/json.h"

namespace ombrix {

enum class ArgType {
    String,
    Boolean,
    Number,    // any JSON number, read as double
    Port,      // integer 0-65535
    Count,     // non-negative integer
    U32,       // integer 0-4294967295
    PortList,  // array of ports
    Record,    // a JSON value checked by the argument's own shape check
    CallId,    // a number or a string: how a caller names one of its calls
};

// A shape check for Record arguments: nothing when the value fits, else the reader's reason.
using ShapeCheck = std::function<std::optional<std::string>(const Json&)>;

struct ArgSpec {
    std::string key;
    ArgType type;
    bool optional = false;
    ShapeCheck check = {};  // Record only
    Shape shape = {};       // Record only: the record's shape, for the page's types
};

ArgSpec required(std::string key, ArgType type);
ArgSpec optional_arg(std::string key, ArgType type);
ArgSpec record(std::string key, Shape shape, ShapeCheck check, bool optional = false);

// Decoded arguments: every required key is present and every present value has its declared type,
// so the getters below cannot fail for keys the command declared.
class Args {
public:
    void set(const std::string& key, Json value) { values_[key] = std::move(value); }
    bool has(const std::string& key) const { return values_.count(key) != 0; }

    const std::string& string(const std::string& key) const;
    bool boolean(const std::string& key) const;
    double number(const std::string& key) const;
    std::uint64_t integer(const std::string& key) const;  // Port, Count and U32
    std::vector<std::uint16_t> ports(const std::string& key) const;
    const Json& json(const std::string& key) const;

    std::optional<std::string> optional_string(const std::string& key) const;
    std::optional<double> optional_number(const std::string& key) const;
    std::optional<std::uint64_t> optional_integer(const std::string& key) const;
    // An absent list reads as empty: callers without a list judge against no user ports.
    std::vector<std::uint16_t> optional_ports(const std::string& key) const;

private:
    std::map<std::string, Json> values_;
};

// Why a value does not fit a type, in the JSON reader's words; nothing when it fits.
std::optional<std::string> type_mismatch(ArgType type, const Json& value);

// How the JSON reader names a value it was given ("string \"x\"", "integer `3`", "map", ...), for
// shape checks of Record arguments that speak in the same words.
std::string describe_value(const Json& value);

}  // namespace ombrix
