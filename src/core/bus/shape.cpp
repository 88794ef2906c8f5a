#include "core/bus/shape.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ombrix::shape {

namespace {
Shape plain(const char* kind) { return Shape{Json{{"kind", kind}}}; }
Shape wrap(const char* kind, const Shape& inner) { return Shape{Json{{"kind", kind}, {"of", inner.description}}}; }
}  // namespace

Shape null() { return plain("null"); }
Shape boolean() { return plain("boolean"); }
Shape number() { return plain("number"); }
Shape string() { return plain("string"); }
Shape any() { return plain("any"); }
Shape list(const Shape& item) { return wrap("list", item); }
Shape map(const Shape& value) { return wrap("map", value); }
Shape nullable(const Shape& value) { return wrap("nullable", value); }

Shape record(std::string name, std::vector<Field> fields) {
    Json described = Json::array();
    for (auto& field : fields) {
        described.push_back(
            {{"key", std::move(field.key)}, {"type", std::move(field.type.description)}, {"optional", field.optional}});
    }
    return Shape{Json{{"kind", "record"}, {"name", std::move(name)}, {"fields", std::move(described)}}};
}

Shape literal(std::string value) { return Shape{Json{{"kind", "literal"}, {"value", std::move(value)}}}; }

Shape one_of(std::string name, std::vector<Shape> records) {
    Json described = Json::array();
    for (auto& record : records) described.push_back(std::move(record.description));
    return Shape{Json{{"kind", "union"}, {"name", std::move(name)}, {"of", std::move(described)}}};
}

}  // namespace ombrix::shape

namespace ombrix {

namespace {

std::string found_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return std::isfinite(value.get<double>()) ? "a number" : "a number that is not finite";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "a list";
        case Json::value_t::object: return "an object";
        default: return "a value";
    }
}

std::string expected_text(const Json& shape) {
    const std::string& kind = shape["kind"].get_ref<const std::string&>();
    if (kind == "null") return "null";
    if (kind == "boolean") return "a boolean";
    if (kind == "number") return "a number";
    if (kind == "string") return "a string";
    if (kind == "list") return "a list";
    if (kind == "map") return "an object";
    if (kind == "nullable") return expected_text(shape["of"]) + " or null";
    if (kind == "record") return "record " + shape["name"].get<std::string>();
    if (kind == "literal") return to_json_text(shape["value"]);
    if (kind == "union") {
        std::string names;
        for (const auto& member : shape["of"]) names += (names.empty() ? "" : ", ") + member["name"].get<std::string>();
        return "one of " + names;
    }
    return "any value";
}

// The page's own spelling of the place: `a.b`, `a[0]`, and `a["not an identifier"]`.
bool is_identifier(const std::string& key) {
    if (key.empty() || std::isdigit(static_cast<unsigned char>(key.front()))) return false;
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; });
}

std::string member_path(const std::string& path, const std::string& key) {
    if (!is_identifier(key)) return path + "[" + to_json_text(Json(key)) + "]";
    return path.empty() ? key : path + "." + key;
}

std::string item_path(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

ShapeMismatch wrong(const std::string& path, const Json& shape, const Json& value) {
    return {path, "expected " + expected_text(shape) + ", got " + found_text(value)};
}

std::optional<ShapeMismatch> check(const Json& shape, const Json& value, const std::string& path);

std::optional<ShapeMismatch> check_record(const Json& shape, const Json& value, const std::string& path) {
    if (!value.is_object()) return wrong(path, shape, value);
    const Json& fields = shape["fields"];
    for (const auto& field : fields) {
        const auto& key = field["key"].get_ref<const std::string&>();
        const auto found = value.find(key);
        if (found == value.end()) {
            if (field["optional"].get<bool>()) continue;
            return ShapeMismatch{member_path(path, key), "missing, expected " + expected_text(field["type"])};
        }
        if (auto mismatch = check(field["type"], *found, member_path(path, key))) return mismatch;
    }
    for (const auto& [key, member] : value.items()) {
        const bool declared =
            std::any_of(fields.begin(), fields.end(), [&key = key](const Json& field) { return field["key"] == key; });
        if (!declared) return ShapeMismatch{member_path(path, key), "not a member of record " + shape["name"].get<std::string>()};
    }
    return std::nullopt;
}

// The record whose literal members (its tags) all hold in `value`; null when none does.
const Json* tagged_member(const Json& shape, const Json& value) {
    if (!value.is_object()) return nullptr;
    for (const auto& record : shape["of"]) {
        const bool tags_hold = std::all_of(record["fields"].begin(), record["fields"].end(), [&](const Json& field) {
            if (field["type"]["kind"] != "literal") return true;
            const auto found = value.find(field["key"].get<std::string>());
            return found != value.end() && *found == field["type"]["value"];
        });
        if (tags_hold) return &record;
    }
    return nullptr;
}

// A number that is not finite would be written as null, so it is no number to the page.
bool scalar_fits(const std::string& kind, const Json& shape, const Json& value) {
    if (kind == "null") return value.is_null();
    if (kind == "boolean") return value.is_boolean();
    if (kind == "number") return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
    if (kind == "string") return value.is_string();
    if (kind == "literal") return value == shape["value"];
    return false;
}

std::optional<ShapeMismatch> check(const Json& shape, const Json& value, const std::string& path) {
    const std::string& kind = shape["kind"].get_ref<const std::string&>();
    if (kind == "any") return std::nullopt;
    if (kind == "nullable") {
        if (value.is_null()) return std::nullopt;
        auto mismatch = check(shape["of"], value, path);
        // Wrong here rather than deeper inside: null would have done too.
        if (mismatch && mismatch->path == path) return wrong(path, shape, value);
        return mismatch;
    }
    if (kind == "record") return check_record(shape, value, path);
    if (kind == "union") {
        const Json* member = tagged_member(shape, value);
        if (member == nullptr) return wrong(path, shape, value);
        return check_record(*member, value, path);
    }
    if (kind == "list") {
        if (!value.is_array()) return wrong(path, shape, value);
        for (std::size_t index = 0; index < value.size(); ++index) {
            if (auto mismatch = check(shape["of"], value[index], item_path(path, index))) return mismatch;
        }
        return std::nullopt;
    }
    if (kind == "map") {
        if (!value.is_object()) return wrong(path, shape, value);
        for (const auto& [key, member] : value.items()) {
            if (auto mismatch = check(shape["of"], member, member_path(path, key))) return mismatch;
        }
        return std::nullopt;
    }
    if (!scalar_fits(kind, shape, value)) return wrong(path, shape, value);
    return std::nullopt;
}

}  // namespace

std::optional<ShapeMismatch> shape_mismatch(const Shape& shape, const Json& value) {
    return check(shape.description, value, "");
}

}  // namespace ombrix
