#include "core/bus/shape.h"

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
