// The module's reply shapes, as the fuzz targets check them.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvo_fuzz {

/// True for exactly {"data": string, "error": null}, {"data": null, "error": string} or
/// {"data": null, "error": [string]}.
inline bool isReply(const std::string& text) {
    const nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
    if (!reply.is_object() || reply.size() != 2 || !reply.contains("data") ||
        !reply.contains("error")) {
        return false;
    }
    const nlohmann::json& data = reply["data"];
    const nlohmann::json& error = reply["error"];
    const bool success = data.is_string() && error.is_null();
    const bool methodError = data.is_null() && error.is_string();
    const bool requestError =
        data.is_null() && error.is_array() && error.size() == 1 && error[0].is_string();
    return success || methodError || requestError;
}

}  // namespace orvo_fuzz
