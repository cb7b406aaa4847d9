// Checking a tool call's arguments against its input schema (the keywords the catalogue
// uses: type, enum, minimum, maximum, items, minItems, maxItems, properties).
#include "mcp/arg_schema.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace velkaro::mcp {
namespace {

// What a schema type asks for, in words.
std::string wanted(std::string_view type) {
    if (type == "string") return "a string";
    if (type == "number") return "a number";
    if (type == "integer") return "a whole number";
    if (type == "boolean") return "true or false";
    if (type == "array") return "an array";
    if (type == "object") return "an object";
    if (type == "null") return "null";
    return std::string(type);
}

bool has_type(const Json& v, std::string_view type) {
    if (type == "string") return v.is_string();
    if (type == "number") return v.is_number();
    if (type == "integer") return v.is_number_integer() || (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>());
    if (type == "boolean") return v.is_boolean();
    if (type == "array") return v.is_array();
    if (type == "object") return v.is_object();
    if (type == "null") return v.is_null();
    return true;  // a type the catalogue does not use: nothing to hold it to
}

// The value as the refusal quotes it: short, and JSON.
std::string shown(const Json& v) {
    std::string text = v.dump();
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

std::string kind_of(const Json& v) {
    if (v.is_string()) return "a string";
    if (v.is_number()) return "a number";
    if (v.is_boolean()) return "a boolean";
    if (v.is_array()) return "an array";
    if (v.is_object()) return "an object";
    return "null";
}

std::string number_text(const Json& n) { return n.is_number_float() ? fmt::format("{:g}", n.get<double>()) : n.dump(); }

Result<void> check_value(std::string_view tool, const std::string& field, const Json& schema, const Json& v) {
    if (!schema.is_object()) return {};
    auto refuse = [&](const std::string& must) {
        return fail("{}: \"{}\" must be {} (got {}).", tool, field, must, shown(v));
    };
    if (const auto t = schema.find("type"); t != schema.end() && t->is_string()) {
        if (!has_type(v, t->get_ref<const std::string&>())) {
            if (v.is_null()) return refuse(wanted(t->get_ref<const std::string&>()));  // "(got null)", said once
            return fail("{}: \"{}\" must be {} (got {} {}).", tool, field, wanted(t->get_ref<const std::string&>()), kind_of(v),
                        shown(v));
        }
    }
    if (const auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
        bool listed = false;
        std::string choices;
        for (const auto& c : *e) {
            listed = listed || c == v;
            if (!choices.empty()) choices += ", ";
            choices += c.dump();
        }
        if (!listed) return refuse("one of " + choices);
    }
    if (v.is_number()) {
        const double x = v.get<double>();
        if (const auto lo = schema.find("minimum"); lo != schema.end() && lo->is_number() && x < lo->get<double>())
            return refuse("at least " + number_text(*lo));
        if (const auto hi = schema.find("maximum"); hi != schema.end() && hi->is_number() && x > hi->get<double>())
            return refuse("at most " + number_text(*hi));
    }
    if (v.is_array()) {
        const auto lo = schema.find("minItems"), hi = schema.find("maxItems");
        const bool has_lo = lo != schema.end() && lo->is_number_unsigned(), has_hi = hi != schema.end() && hi->is_number_unsigned();
        const std::size_t n = v.size();
        if ((has_lo && n < lo->get<std::size_t>()) || (has_hi && n > hi->get<std::size_t>())) {
            if (has_lo && has_hi && lo->get<std::size_t>() == hi->get<std::size_t>())
                return refuse(fmt::format("an array of exactly {} items", lo->get<std::size_t>()));
            if (has_lo && n < lo->get<std::size_t>()) return refuse(fmt::format("an array of at least {} items", lo->get<std::size_t>()));
            return refuse(fmt::format("an array of at most {} items", hi->get<std::size_t>()));
        }
        if (const auto items = schema.find("items"); items != schema.end()) {
            for (std::size_t i = 0; i < n; ++i)
                if (auto ok = check_value(tool, fmt::format("{}[{}]", field, i), *items, v.at(i)); !ok) return ok;
        }
    }
    if (v.is_object()) {
        if (const auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
            for (const auto& [name, member] : props->items()) {
                const auto given = v.find(name);
                if (given == v.end()) continue;
                if (auto ok = check_value(tool, field.empty() ? name : field + "." + name, member, *given); !ok) return ok;
            }
        }
    }
    return {};
}

}  // namespace

Result<void> check_arguments(std::string_view tool, const Json& schema, const Json& args) {
    if (!args.is_object()) return fail("{}: the arguments must be an object (got {}).", tool, shown(args));
    // The top level is the arguments object itself: its members are named alone.
    return check_value(tool, std::string(), schema, args);
}

}  // namespace velkaro::mcp
