// Writes the protocol's reference for hosts from the protocol's own tables: the error
// catalogue (errors.md) and the JSON Schemas (draft 2020-12) of a request, a reply and the
// status. The suite compares the files in docs/protocol with what this writes.
//   orvo-protocol-reference FOLDER
#include "rtd/protocol/methods.h"
#include "rtd/protocol/reference.h"
#include "rtd/protocol/status.h"
#include "rtd/settings/setting_keys.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>

namespace {

using nlohmann::ordered_json;
using namespace Orvo::RTD;
using namespace Orvo::RTD::protocol;

// Every schema's "$id" is this base joined to its file name, so the bare "$ref":
// "status.schema.json" that dataSchema writes inside the reply schema resolves, by JSON Schema's
// relative reference rules, to the status schema's "$id".
const std::string kIdBase = "https://orvo-office.example/schemas/rtd/";
const char* const kDraft = "https://json-schema.org/draft/2020-12/schema";

// Gives the four keys each top-level schema starts with. Callers add the body afterwards with
// update() or assignment, and ordered_json keeps insertion order, so these keys stay first in the
// dumped file.
ordered_json schemaHead(const std::string& file, const std::string& title,
                        const std::string& description) {
    return {{"$schema", kDraft},
            {"$id", kIdBase + file},
            {"title", title},
            {"description", description}};
}

// {"data": <data>, "error": <error>} and nothing else.
ordered_json replyObject(ordered_json data, ordered_json error) {
    // Both fields are required and no others are allowed, so a reply with an extra key or without
    // "error" fails validation. Callers pass one sub-schema per field, for example {"type":"null"}
    // for the field that must be null in that shape.
    return {{"type", "object"},
            {"properties", {{"data", std::move(data)}, {"error", std::move(error)}}},
            {"required", {"data", "error"}},
            {"additionalProperties", false}};
}

// Chooses how an error's text is constrained. A non-empty list of texts becomes an "enum".
// Otherwise a text with no pattern must equal the example ("const"). A text with a pattern becomes
// a pattern-checked string that keeps the example for readers. The list is checked first, so it
// wins when both a list and a pattern are set.
ordered_json textSchema(const ErrorReference& error) {
    ordered_json text = {{"description", error.when}};
    if (!error.texts.empty()) {
        text["enum"] = error.texts;
    } else if (error.pattern.empty()) {
        text["const"] = error.example;
    } else {
        text["type"] = "string";
        text["pattern"] = error.pattern;
        text["examples"] = {error.example};
    }
    return text;
}

// Points into this schema's own $defs. For example, refTo("success") gives {"$ref":
// "#/$defs/success"}.
ordered_json refTo(const std::string& name) {
    return {{"$ref", "#/$defs/" + name}};
}

// A linear search of the error's method list. An error whose list is empty matches no method here,
// so it joins no method's own error branch in replySchema, although methodsOf prints such an error
// as "any request".
bool gives(const ErrorReference& error, Method method) {
    for (const Method m : error.methods) {
        if (m == method) {
            return true;
        }
    }
    return false;
}

// The settings object read_params answers with, one property per key of the settings table.
ordered_json settingsSchema() {
    ordered_json properties = ordered_json::object();
    ordered_json required = ordered_json::array();
    // Each settings key becomes one property and is also listed as required, so the settings
    // object must carry every key of the table and nothing else.
    for (const SettingKey& key : kSettingKeys) {
        ordered_json property = {{"description", key.accepted}};
        // key.member holds a pointer to a settings member. Visiting it hands the lambda that
        // pointer with its static type, so the JSON type can be chosen at compile time for each
        // member.
        std::visit(
            [&property](auto member) {
                using Value = std::remove_reference_t<decltype(OrvoRTDSettings{}.*member)>;
                if constexpr (std::is_same_v<Value, Severity>) {
                    ordered_json names = ordered_json::array();
                    // The names come from Severity's own JSON conversion, applied to every integer
                    // value from none to verbose inclusive. The enum therefore follows the
                    // serializer, and it relies on the enumerators between those two being
                    // contiguous.
                    for (int level = static_cast<int>(Severity::none);
                         level <= static_cast<int>(Severity::verbose); ++level) {
                        names.push_back(
                            nlohmann::json(static_cast<Severity>(level)).get<std::string>());
                    }
                    property["enum"] = names;
                } else if constexpr (std::is_same_v<Value, std::string>) {
                    property["type"] = "string";
                } else if constexpr (std::is_same_v<Value, bool>) {
                    property["type"] = "boolean";
                } else {
                    // Every member type other than Severity, string and bool is written as an
                    // integer from 0 up to that type's largest value. For example, a uint16_t
                    // member gets a maximum of 65535.
                    property["type"] = "integer";
                    property["minimum"] = 0;
                    property["maximum"] = std::numeric_limits<Value>::max();
                }
            },
            key.member);
        properties[key.name] = property;
        required.push_back(key.name);
    }
    return {{"type", "object"},
            {"properties", properties},
            {"required", required},
            {"additionalProperties", false}};
}

ordered_json statusSchema() {
    // The description's example text comes from statusText on a sample status, so it always shows
    // the exact format that function writes.
    ordered_json schema = schemaHead(
        "status.schema.json", "The RTD server's status",
        "What orvo_rtd_server_info and orvo_rtd_server_start answer with, as JSON text in the "
        "reply's \"data\". Example: " +
            statusText({true, 0x7f000001, 443, 731}));
    // update() merges the body into the head, so the head's four keys come before type, properties
    // and required in the output.
    schema.update(ordered_json{
        {"type", "object"},
        {"properties",
         {{"host",
           {{"description",
             "The IPv4 address the server listens on, dotted decimal; \"\" unless its status "
             "was read whole"},
            {"type", "string"},
            {"pattern", "^$|^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"}}},
          {"pid",
           {{"description", "The server's process id; 0 when none runs"}, {"type", "integer"}}},
          {"port",
           {{"description", "The port the server listens on; 0 when none runs"},
            {"type", "integer"},
            {"minimum", 0},
            {"maximum", 65535}}},
          {"running",
           {{"description", "Whether a server of this working folder runs"},
            {"type", "boolean"}}}}},
        {"required", {"host", "pid", "port", "running"}},
        {"additionalProperties", false}});
    return schema;
}

ordered_json requestSchema() {
    // The enum of method names is read from kMethods, so the request schema follows the method
    // table. Unlike the reply shapes, no "additionalProperties": false is set, so a request with
    // extra keys still validates.
    ordered_json names = ordered_json::array();
    for (const MethodEntry& entry : kMethods) {
        names.push_back(entry.name);
    }
    ordered_json schema =
        schemaHead("request.schema.json", "A request to libOrvoRTD",
                   "One JSON object naming a method; the methods read no arguments, but "
                   "\"args\" must be there. Example: " +
                       requestText(Method::serverInfo));
    schema.update(
        ordered_json{{"type", "object"},
                     {"properties",
                      {{"method", {{"description", "Compared byte for byte"}, {"enum", names}}},
                       {"args", {{"description", "Read by no method: null"}, {"type", "null"}}}}},
                     {"required", {"method", "args"}}});
    return schema;
}

// Maps a success's data kind to the schema of its "data" string. "version" needs three
// dot-separated numbers: "1.2.3" passes and "1.2" fails. "empty" must be "". "status" is JSON text
// checked against status.schema.json. Any other kind is taken as the settings JSON text.
ordered_json dataSchema(const char* data) {
    const std::string kind = data;
    ordered_json text = {{"type", "string"}};
    if (kind == "version") {
        text["pattern"] = "^[0-9]+\\.[0-9]+\\.[0-9]+$";
    } else if (kind == "empty") {
        text["const"] = "";
    } else {
        text["contentMediaType"] = "application/json";
        text["contentSchema"] =
            kind == "status" ? ordered_json{{"$ref", "status.schema.json"}} : refTo("settings");
    }
    return text;
}

ordered_json replySchema() {
    ordered_json schema = schemaHead(
        "reply.schema.json", "A reply of libOrvoRTD",
        "Every reply is one of three shapes: success (\"error\" null), method error (\"error\" "
        "a string) or request error (\"error\" an array of one string). $defs holds the reply "
        "of each method by its name; where a success's \"data\" is JSON text, its "
        "contentSchema describes that text.");
    ordered_json defs = ordered_json::object();
    ordered_json methodErrors = ordered_json::array();
    ordered_json requestErrors = ordered_json::array();
    // Each error becomes a $defs entry under its own name. It is then filed by shape: method
    // errors go in one list, and every other shape goes in the request-error list.
    for (const ErrorReference& error : errorReference()) {
        defs[error.name] = textSchema(error);
        (error.shape == Reply::Shape::methodError ? methodErrors : requestErrors)
            .push_back(refTo(error.name));
    }
    // The generic success accepts any string as data. The per-method entries below narrow it with
    // dataSchema.
    defs["success"] = replyObject({{"type", "string"}}, {{"type", "null"}});
    // Each text is of one kind only, so "oneOf" tells a host which error it got.
    defs["methodError"] = replyObject({{"type", "null"}}, {{"oneOf", methodErrors}});
    // A request error carries its text as an array with exactly one element, and that element must
    // match one of the request-error texts.
    defs["requestError"] = replyObject({{"type", "null"}}, {{"type", "array"},
                                                            {"minItems", 1},
                                                            {"maxItems", 1},
                                                            {"items", {{"oneOf", requestErrors}}}});
    defs["settings"] = settingsSchema();
    // For each method, $defs holds a oneOf of three branches: its own success shape, the method
    // errors that list this method (only when there are any), and the shared request error. A host
    // can then validate a reply against the method it called.
    for (const SuccessReference& success : successReference()) {
        ordered_json shapes = ordered_json::array();
        shapes.push_back(replyObject(dataSchema(success.data), {{"type", "null"}}));
        // Only the success branch gets the "when" description. The error branches describe
        // themselves through their $defs entries.
        shapes.back()["description"] = success.when;
        ordered_json errors = ordered_json::array();
        for (const ErrorReference& error : errorReference()) {
            if (gives(error, success.method)) {
                errors.push_back(refTo(error.name));
            }
        }
        if (!errors.empty()) {
            shapes.push_back(replyObject({{"type", "null"}}, {{"oneOf", errors}}));
        }
        shapes.push_back(refTo("requestError"));
        defs[methodName(success.method)] = {{"oneOf", shapes}};
    }
    // The top level accepts any of the three generic shapes without knowing which method was
    // called. The stricter per-method checks live only in $defs.
    schema["oneOf"] = {refTo("success"), refTo("methodError"), refTo("requestError")};
    schema["$defs"] = defs;
    return schema;
}

// "`orvo_rtd_server_start`, `orvo_rtd_server_kill`" or "any request".
std::string methodsOf(const ErrorReference& error) {
    // An empty method list is reported as "any request".
    if (error.methods.empty()) {
        return "any request";
    }
    std::string names;
    for (const Method method : error.methods) {
        // The first name gets no leading comma. For methods [a, b] the result is "`a`, `b`".
        names += (names.empty() ? "`" : ", `") + std::string(methodName(method)) + "`";
    }
    return names;
}

// Assembles the Markdown catalogue: a fixed preamble with the three reply shapes, one table row
// per success, then one table per error shape.
std::string catalogue() {
    std::string text =
        "# libOrvoRTD's replies\n\n"
        "Generated by `orvo-protocol-reference` from `rtd/protocol` (the module's own words); "
        "the suite checks that this file and the schemas beside it match the module. The "
        "contract around them is `docs/host.md`.\n\n"
        "Every reply is a JSON object with exactly `data` and `error`:\n\n"
        "| shape | `data` | `error` |\n| --- | --- | --- |\n"
        "| success | a string | `null` |\n"
        "| method error | `null` | a string |\n"
        "| request error | `null` | an array of one string |\n\n"
        "## Methods\n\nEach request is `{\"method\":\"<name>\",\"args\":null}`.\n\n"
        "| method | `data` on success | when |\n| --- | --- | --- |\n";
    for (const SuccessReference& success : successReference()) {
        const std::string kind = success.data;
        // This tests the same four data kinds in the same order as dataSchema, so an unknown kind
        // reads as settings in both the catalogue and the schema.
        const std::string data =
            kind == "version"  ? "the version, `\"0.0.1\"`"
            : kind == "empty"  ? "`\"\"`"
            : kind == "status" ? "the status as JSON text (`status.schema.json`): `" +
                                     statusText({true, 0x7f000001, 443, 731}) + "`"
                               : "the settings as JSON text (`reply.schema.json#/$defs/settings`)";
        text += "| `" + std::string(methodName(success.method)) + "` | " + data + " | " +
                success.when + " |\n";
    }
    // Two passes over the error reference, one per shape. Each section lists its errors in the
    // reference's own order.
    for (const auto shape : {Reply::Shape::methodError, Reply::Shape::requestError}) {
        text += shape == Reply::Shape::methodError
                    ? "\n## Method errors\n\n`error` is the text.\n\n"
                    : "\n## Request errors\n\n`error` is an array of the one text.\n\n";
        text += "| error | methods | example | when |\n| --- | --- | --- | --- |\n";
        for (const ErrorReference& error : errorReference()) {
            if (error.shape == shape) {
                text += "| " + std::string(error.name) + " | " + methodsOf(error) + " | `" +
                        error.example + "` | " + error.when + " |\n";
            }
        }
    }
    return text;
}

bool write(const std::string& path, const std::string& content) {
    // Binary mode avoids any newline translation, and trunc replaces an older file of the same
    // name.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream's state after writing is the result, so a failed open or a failed write both give
    // false.
    return static_cast<bool>(out);
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when any file cannot be written, and 0 when all four
// are written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orvo-protocol-reference FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    // && stops at the first failed write. The files after it are then neither built nor written,
    // and the folder may be left partly updated.
    const bool written = write(folder + "/errors.md", catalogue()) &&
                         write(folder + "/request.schema.json", requestSchema().dump(2) + "\n") &&
                         write(folder + "/reply.schema.json", replySchema().dump(2) + "\n") &&
                         write(folder + "/status.schema.json", statusSchema().dump(2) + "\n");
    if (!written) {
        std::cerr << "orvo-protocol-reference: cannot write in " << folder << "\n";
        return 1;
    }
    return 0;
}
