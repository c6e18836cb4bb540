#include "rtdctl/cli/invocation.h"

namespace Orvo {
namespace RtdCtl {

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
    const auto folders = line.given.find("working-folder");
    if (folders != line.given.end()) {
        for (const std::string& folder : folders->second) {  // each relative to the one before
            text += " -C " + shellWord(folder);
        }
    }
    if (line.has("user")) {
        text += " --user " + shellWord(line.value("user"));
    }
    return text + " " + command;
}

}  // namespace RtdCtl
}  // namespace Orvo
