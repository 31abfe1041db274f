// The JSON of covrun run and covrun tune against the schemas documented in
// docs/schema/: real outputs, checked for every key the schemas require and
// the type each one documents. The check reads the part of JSON Schema
// those files use (type, enum, required, properties, items, $ref, allOf,
// anyOf), so that a key renamed or retyped in the code fails here before a
// reader's jq or pandas does.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace covrun_test {
namespace {

using nlohmann::json;

// Answers for the seven type names of JSON Schema from how the parser stored the value: 3 fits
// both "integer" and "number", while 3.0 is stored as floating point and fits only "number". A
// name outside the list returns false, so a misspelt type in a schema shows up as a departure and
// not as a silent pass.
bool has_type(const json &value, const std::string &type) {
    if (type == "null") return value.is_null();
    if (type == "boolean") return value.is_boolean();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "string") return value.is_string();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    return false;
}

// Every place where `value` departs from `schema`, by its JSON pointer.
void check(const json &root, const json &schema, const json &value, const std::string &at,
           std::vector<std::string> &problems) {
    // A $ref replaces the whole schema it stands in: keywords beside it are not read. Dropping the
    // "#" leaves a JSON pointer, so "#/$defs/v" becomes "/$defs/v", looked up from root; that is
    // why root travels unchanged through every recursion. A pointer with no target throws.
    if (const auto ref = schema.find("$ref"); ref != schema.end()) {
        const std::string name = ref->get<std::string>();  // "#/$defs/name"
        return check(root, root.at(json::json_pointer(name.substr(1))), value, at, problems);
    }
    if (const auto all = schema.find("allOf"); all != schema.end())
        for (const json &part : *all) check(root, part, value, at, problems);
    if (const auto any = schema.find("anyOf"); any != schema.end()) {
        bool one = false;
        for (const json &part : *any) {
            // Each alternative gets a list of its own, since a failed one is no departure as long
            // as another fits.
            std::vector<std::string> own;
            check(root, part, value, at, own);
            one |= own.empty();
        }
        if (!one) problems.push_back(at + ": none of anyOf fits " + value.dump().substr(0, 80));
    }
    if (const auto type = schema.find("type"); type != schema.end()) {
        bool fits = false;
        // A single type name is wrapped in an array so that both spellings share one loop; any one
        // match is enough.
        for (const json &t : type->is_array() ? *type : json::array({*type})) fits |= has_type(value, t);
        // Returning here keeps one wrong type to one message: a string where an object belongs is
        // not also tested against enum or keys.
        if (!fits) return problems.push_back(at + ": not of type " + type->dump() + ": " + value.dump().substr(0, 80));
    }
    if (const auto allowed = schema.find("enum"); allowed != schema.end())
        if (std::find(allowed->begin(), allowed->end(), value) == allowed->end())
            problems.push_back(at + ": " + value.dump() + " is not one of " + allowed->dump());
    if (value.is_object()) {
        // Absent keywords default to empty containers, so the loops below simply do nothing. As in
        // JSON Schema, required and properties say nothing about a value that is not an object.
        const json required = schema.value("required", json::array());
        const json properties = schema.value("properties", json::object());
        for (const json &key : required)
            if (!value.contains(key.get<std::string>())) problems.push_back(at + ": no key " + key.dump());
        // A listed property the object lacks is skipped, because only required makes absence a
        // problem. Keys the schema does not list go unreported.
        for (const auto &[key, sub] : properties.items())
            if (value.contains(key)) check(root, sub, value.at(key), at + "/" + key, problems);
    }
    if (value.is_array())
        if (const auto items = schema.find("items"); items != schema.end())
            for (std::size_t i = 0; i < value.size(); ++i)
                check(root, *items, value[i], at + "/" + std::to_string(i), problems);
}

// The parsed schema is passed twice, as the root for $ref and as the place to start. The empty
// path stands for the whole document, so a top-level message begins with ": ".
std::vector<std::string> departures(const std::string &schema_file, const json &doc) {
    const json schema = json::parse(read_file(std::string(COVRUN_DOCS_DIR) + "/schema/" + schema_file));
    std::vector<std::string> problems;
    check(schema, schema, doc, "", problems);
    return problems;
}

std::string listed(const std::vector<std::string> &problems) {
    std::string s;
    for (const auto &p : problems) s += p + "\n";
    return s;
}

// The check itself finds what it is for: a key gone, a type changed, a
// value out of its list, deep inside a list of objects.
TEST(JsonSchema, TheCheckFindsMissingKeysAndWrongTypes) {
    const json schema = json::parse(R"({"type": "object", "required": ["a"],
        "properties": {"a": {"type": "array", "items": {"$ref": "#/$defs/v"}}},
        "$defs": {"v": {"type": "object", "required": ["n", "s"],
                        "properties": {"n": {"type": ["number", "null"]}, "s": {"enum": ["x", "y"]}}}}})");
    auto problems = [&](const char *text) {
        std::vector<std::string> p;
        check(schema, schema, json::parse(text), "", p);
        return p;
    };
    EXPECT_EQ(problems(R"({"a": [{"n": null, "s": "x"}, {"n": 1.5, "s": "y"}]})"), std::vector<std::string>{});
    // The unlisted key "b" draws no message; only the missing "a" does.
    EXPECT_EQ(problems(R"({"b": 1})"), std::vector<std::string>{": no key \"a\""});
    // The path grows by one step per recursion: "/a" from properties, "/0" from items, "/n" from
    // the properties behind the $ref.
    EXPECT_EQ(problems(R"({"a": [{"n": "1", "s": "x"}]})"),
              std::vector<std::string>{"/a/0/n: not of type [\"number\",\"null\"]: \"1\""});
    EXPECT_EQ(problems(R"({"a": [{"n": 1, "s": "z"}]})"),
              std::vector<std::string>{"/a/0/s: \"z\" is not one of [\"x\",\"y\"]"});
}

TEST(JsonSchema, RunOutputKeepsToItsSchema) {
    TempDir cwd, work;
    const auto r = run_covrun({"run", "--ref", fixture("fixture_ref"), "--variant", fixture("fixture_close"),
                               "--variant", fixture("fixture_far"), "--runs", "2", "--warmup", "0", "--work-dir",
                               work.path(), "--json", "run.json", "-q"},
                              cwd.path());
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;  // 1: fixture_far fails its own check
    // The relative name given to --json resolves against the child's working directory, hence the
    // read from cwd and not from work.
    const json doc = json::parse(read_file(cwd / "run.json"));
    EXPECT_EQ(departures("run.schema.json", doc), std::vector<std::string>{})
        << listed(departures("run.schema.json", doc));
    // Beside each value string its number; the runs as rows.
    const json &ref = doc.at("families").at(0).at("programs").at(0);
    EXPECT_EQ(ref.at("value").at("number").get<double>(), std::stod(ref.at("value").at("decimal").get<std::string>()));
    // One record for each of the two runs asked for with --runs.
    EXPECT_EQ(ref.at("run_records").size(), 2u);
}

TEST(JsonSchema, TuneOutputKeepsToItsSchema) {
    TempDir cwd, work;
    std::vector<std::string> args{"tune",      "--source", COVRUN_TUNE_SOURCE, "--lib-dir",   COVRUN_LIB_DIR,
                                  "--threshold", "1e-9",   "--runs",           "1",           "--warmup",
                                  "0",         "--jobs",   "2",                "--cache-dir", cwd / "cache",
                                  "--work-dir", work.path(), "--json",         "tune.json",   "-q"};
    // With no flags configured both options are left out, rather than passed with an empty
    // argument.
    if (const std::string flags = COVRUN_TUNE_FLAGS; !flags.empty())
        args.insert(args.end(), {"--cflags", flags, "--ldflags", flags});
    const auto r = run_covrun(args, cwd.path(), 280);
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(read_file(cwd / "tune.json"));
    EXPECT_EQ(departures("tune.schema.json", doc), std::vector<std::string>{})
        << listed(departures("tune.schema.json", doc));
    // An empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(doc.at("evaluations").empty());
    for (const json &e : doc.at("evaluations")) {
        if (!e.at("token").is_null()) {
            EXPECT_EQ(e.at("value").at("token"), e.at("token")) << e.dump();
        }
    }
}

}  // namespace
}  // namespace covrun_test
