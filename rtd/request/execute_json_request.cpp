#include "rtd/request/execute_json_request.h"

#include "rtd/logging/log.h"
#include "rtd/methods/methods.h"
#include "rtd/request/reply.h"
#include "rtd/request/settings_and_log_setup.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using namespace Orvo::RTD;

// Serialising is recursive: a request nested deeper than this is not written out in full.
constexpr std::size_t kMaxLoggedDepth = 64;

// True when `value` nests arrays or objects more than `limit` levels deep; it never recurses.
bool nestedDeeperThan(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        if (depth == limit) {
            return true;
        }
        for (const json& child : *node) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

// The request as the log shows it: compact JSON, or a note for one too deep to serialise.
std::string loggedJson(const json& request) {
    if (nestedDeeperThan(request, kMaxLoggedDepth)) {
        return "(nested more than " + std::to_string(kMaxLoggedDepth) + " levels deep; not shown)";
    }
    return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool checkJsonParametersExists(const json& request, const char* key) {
    LOG_VERBOSE << "[F] checkJsonParametersExists " << key;
    if (request.is_object() && request.contains(key)) {
        return true;
    }
    LOG_ERROR << "Json parameter: '" << key << "' is not exists in json: " << loggedJson(request);
    return false;
}

// The reply of the method named `method`, or nothing when no method has that name.
std::optional<std::string> dispatch(const std::string& method, const OrvoRTDSettings* settings) {
    if (method == "orvo_rtd_version") {
        return successReply(getRTDModuleVersion());
    }
    if (method == "orvo_rtd_server_start") {
        return replyFor(serverStart(settings));
    }
    if (method == "orvo_rtd_server_kill") {
        return replyFor(serverKill());
    }
    if (method == "orvo_rtd_server_info") {
        return replyFor(serverInfo());
    }
    if (method == "orvo_rtd_read_params") {
        return replyFor(readParams(settings));
    }
    return std::nullopt;
}

// Kept for the one case where even building an error reply fails (out of memory).
constexpr const char* kLastResortReply = R"({"data":null,"error":["Unknown exception"]})";

}  // namespace

bool executeJsonRequest(const std::string& request, std::string& result) {
    try {
        const OrvoRTDSettings* settings = initLogger();
        LOG_INFO << "[F] executeJsonRequest: " << request.c_str();
        try {
            const json parsed = json::parse(request);
            if (!checkJsonParametersExists(parsed, "method") ||
                !checkJsonParametersExists(parsed, "args")) {
                result = requestErrorReply("Request ont contains param 'method' or 'args'");
            } else {
                const std::string method = parsed.at("method").get<std::string>();
                if (auto reply = dispatch(method, settings)) {
                    result = std::move(*reply);
                } else {
                    LOG_WARNING << "Unknown input JSON method: " << method.c_str();
                    result = requestErrorReply("Unknown input JSON method: " + method);
                }
            }
        } catch (const json::exception& e) {
            LOG_ERROR << "JSON Exception: " << e.what();
            result = requestErrorReply(std::string("JSON Exception: ") + e.what());
        } catch (const std::exception& e) {
            LOG_ERROR << "Exception: " << e.what();
            result = requestErrorReply(std::string("Exception: ") + e.what());
        } catch (...) {
            LOG_ERROR << "Unknown exception";
            result = requestErrorReply("Unknown exception");
        }
        LOG_INFO << "Exit with result: " << result.c_str();
    } catch (...) {
        try {
            result = kLastResortReply;
        } catch (...) {
            result.clear();
        }
    }
    return true;
}
