/*
 * Turns one run's outcome into output. fail writes the message to standard error and, with --json,
 * also sets it as the document's "error". Both fail and print pass the document through shaped,
 * which adds a null for every key the command's shape names but the document lacks. commandFor
 * rebuilds the tool's line with this run's -C and --user in front of a given command.
 */
#include "rtdctl/cli/invocation.h"

#include "rtdctl/cli/global_options.h"

namespace Orvo {
namespace RtdCtl {

// complain comes first, so the diagnostic reaches standard error even when a JSON document
// follows; "error" replaces any key of that name the caller passed.
int Invocation::fail(int status, const std::string& message, nlohmann::json document) const {
    complain(message);
    if (json) {
        document["error"] = message;
        print(document);
    }
    return status;
}

void Invocation::print(nlohmann::json document) const {
    out.printJson(shaped(line.command, line, std::move(document)));
}

nlohmann::json shaped(const Command* command, const ParsedLine& line, nlohmann::json document) {
    const std::optional<DocumentShape> shape =
        command != nullptr && command->shape != nullptr ? command->shape(line) : std::nullopt;
    if (!shape) {
        return document;
    }
    const auto fill = [&shape](nlohmann::json& row) {
        for (const std::string& key : shape->keys) {
            if (!row.contains(key)) {
                row[key] = nullptr;
            }
        }
    };
    // A lone object for an array-shaped command is wrapped, so a failure's document becomes a
    // one-row array whose missing keys are then nulled.
    if (shape->array && document.is_object()) {
        document = nlohmann::json::array({document});
    }
    if (document.is_array()) {
        for (nlohmann::json& row : document) {
            fill(row);
        }
    } else {
        fill(document);
    }
    return document;
}

std::string commandFor(const ParsedLine& line, const std::string& command) {
    std::string text = "orvo-rtdctl";
    // every() rather than get(): each -C counts from the one before it, so dropping any of them
    // would change the folder.
    for (const std::string& folder : line.every(kWorkingFolder)) {  // each relative to the last
        text += " -C " + shellWord(folder);
    }
    if (const auto user = line.get(kUser)) {
        text += " --user " + shellWord(*user);
    }
    return text + " " + command;
}

}  // namespace RtdCtl
}  // namespace Orvo
