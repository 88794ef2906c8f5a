#pragma once
// The JSON shape of a value crossing the bus, as data: enough for the page's generated file to give
// each command's arguments and result their TypeScript types, and for a test build's bus to check
// each answer against it. Records carry their name, so the page and the core call them the same.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace ombrix {

struct Shape {
    // {"kind": "null" | "boolean" | "number" | "string" | "any"}, {"kind": "list" | "map" | "nullable",
    // "of": <shape>}, {"kind": "record", "name": ..., "fields": [{"key", "type", "optional"}]},
    // {"kind": "literal", "value": "text"} or {"kind": "union", "name": ..., "of": [<record>, ...]}.
    Json description;
};

namespace shape {

struct Field {
    std::string key;
    Shape type;
    bool optional = false;
};

Shape null();
Shape boolean();
Shape number();
Shape string();
Shape any();  // any JSON value, e.g. an event's free metadata
Shape list(const Shape& item);
Shape map(const Shape& value);  // an object whose keys are free strings
Shape nullable(const Shape& value);
Shape record(std::string name, std::vector<Field> fields);
// Exactly this string: the tag that tells the records of a union apart.
Shape literal(std::string value);
// One of the records, each told apart by a literal member; named like a record.
Shape one_of(std::string name, std::vector<Shape> records);

}  // namespace shape

// Where a value first departs from its shape: the path to that place ("runs[0].answers[1].latencyMs",
// empty for the value itself) and what is wrong there ("expected a number, got a string").
struct ShapeMismatch {
    std::string path;
    std::string problem;
};

// Nothing when `value` is exactly what the page's type of `shape` promises: every declared member of a
// record present (an optional one may be absent, never null unless nullable), no undeclared member,
// and every number finite (a non-finite one would be written as null).
std::optional<ShapeMismatch> shape_mismatch(const Shape& shape, const Json& value);

}  // namespace ombrix
