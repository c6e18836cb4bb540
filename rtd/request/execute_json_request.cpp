#include "rtd/request/execute_json_request.h"

#include "rtd/logging/log.h"
#include "rtd/methods/methods.h"
#include "rtd/protocol/methods.h"
#include "rtd/protocol/reply.h"
#include "rtd/protocol/request_errors.h"
#include "rtd/request/settings_and_log_setup.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using nlohmann::json;
using namespace Orvo::RTD;
using protocol::Method;
using protocol::Reply;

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
    ORVO_LOG_FUNCTION("{anonymous}::checkJsonParametersExists");
    LOG_VERBOSE << "[F] checkJsonParametersExists " << key;
    if (request.is_object() && request.contains(key)) {
        return true;
    }
    LOG_ERROR << "Json parameter: '" << key << "' is not exists in json: " << loggedJson(request);
    return false;
}

// A success reply for a result text; a method error reply in the error's words otherwise: the
// one place a method's error becomes its message.
Reply replyFor(MethodResult result) {
    if (const auto* error = std::get_if<protocol::MethodError>(&result)) {
        return Reply::methodError(protocol::errorText(*error));
    }
    return Reply::success(std::get<std::string>(std::move(result)));
}

Reply requestError(const protocol::RequestError& error) {
    return Reply::requestError(protocol::errorText(error));
}

Reply dispatch(Method method, const OrvoRTDSettings* settings) {
    // One for all the request's waits, however many it makes.
    const RequestDeadline deadline = requestDeadline();
    switch (method) {
        case Method::version:
            return Reply::success(getRTDModuleVersion());
        case Method::serverStart:
            return replyFor(serverStart(settings, deadline));
        case Method::serverKill:
            return replyFor(serverKill(deadline));
        case Method::serverInfo:
            return replyFor(serverInfo(deadline));
        case Method::readParams:
            return replyFor(readParams(settings));
    }
    return requestError(protocol::UnknownException{});  // no such value reaches here
}

}  // namespace

bool executeJsonRequest(const std::string& request, std::string& result) {
    ORVO_LOG_FUNCTION("executeJsonRequest");
    try {
        const OrvoRTDSettings* settings = initLogger();
        LOG_INFO << "[F] executeJsonRequest: " << request.c_str();
        try {
            const json parsed = json::parse(request);
            if (!checkJsonParametersExists(parsed, "method") ||
                !checkJsonParametersExists(parsed, "args")) {
                result = render(requestError(protocol::MethodOrArgsMissing{}));
            } else {
                const std::string name = parsed.at("method").get<std::string>();
                if (const auto method = protocol::findMethod(name)) {
                    result = render(dispatch(*method, settings));
                } else {
                    LOG_WARNING << "Unknown input JSON method: " << name.c_str();
                    result = render(requestError(protocol::UnknownMethod{name}));
                }
            }
        } catch (const json::exception& e) {
            LOG_ERROR << "JSON Exception: " << e.what();
            result = render(requestError(protocol::JsonException{e.what()}));
        } catch (const std::exception& e) {
            LOG_ERROR << "Exception: " << e.what();
            result = render(requestError(protocol::Exception{e.what()}));
        } catch (...) {
            LOG_ERROR << "Unknown exception";
            result = render(requestError(protocol::UnknownException{}));
        }
        LOG_INFO << "Exit with result: " << result.c_str();
    } catch (...) {
        try {
            result = protocol::kLastResortReply;
        } catch (...) {
            result.clear();
        }
    }
    return true;
}
