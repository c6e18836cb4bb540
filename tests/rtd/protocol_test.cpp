// The request protocol, pinned byte for byte: every text a client reads is rendered and parsed
// back in one table each, so that a changed word shows here rather than in what a client does.
#include "rtd/protocol/method_errors.h"
#include "rtd/protocol/methods.h"
#include "rtd/protocol/reference.h"
#include "rtd/protocol/reply.h"
#include "rtd/protocol/request_errors.h"
#include "rtd/protocol/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <variant>

namespace {

using namespace Orvo::RTD::protocol;

const std::string kProgram = "/opt/orvo-office/lumenpad/OrvoModules/OrvoRTDServer";

// Each case is checked both ways: errorText must render the value as exactly this text, and
// parseMethodError must read the text back to an equal value, so renderer and parser cannot drift
// apart. The file's path cases put no space between the path and the next word, and the tables pin
// that as it stands.
TEST(ProtocolTest, EveryMethodErrorHasItsExactWordsBothWays) {
    // The InvalidPid case with 4294967297 is 2^32 + 1, which would wrap to 1 in a 32-bit field, so
    // it checks that the pid keeps its full width in both directions.
    const struct {
        MethodError error;
        std::string text;
    } cases[] = {
        {FailedGetSettings{}, "Failed get settings."},
        {ProgramMissing{kProgram}, "File " + kProgram + "not found."},
        {AlreadyStarted{kProgram, 731}, kProgram + "is started (pid=731)"},
        {LaunchFailed{kProgram, EACCES}, "Failed to start " + kProgram + ": Permission denied"},
        {LaunchFailed{kProgram, ECHILD}, "Failed to start " + kProgram + ": No child processes"},
        {StartBusy{kProgram},
         "Failed to start " + kProgram + ": another start in this working folder is under way"},
        {KeyFileRefused{kProgram,
                        "the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is a symbolic link"},
         "Failed to start " + kProgram +
             ": the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is a symbolic link"},
        {NotStarted{}, "RTD client not started."},
        {InvalidPid{0}, "Invalid RTD server process id 0."},
        {InvalidPid{-1}, "Invalid RTD server process id -1."},
        {InvalidPid{4294967297}, "Invalid RTD server process id 4294967297."},
        {NotServer{42}, "Process 42 is not the RTD server."},
        {SystemError{ESRCH}, "No such process"},
        {SystemError{EPERM}, "Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorText(c.error), c.text);
        const auto parsed = parseMethodError(c.text);
        // ASSERT_TRUE leaves the whole test on the first text that fails to parse, so the
        // dereference below never touches an empty optional.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.error);
    }
    // These near misses must not parse: prefixes with no path, an empty or non-numeric pid, and a
    // request error's text, which keeps the method and request error families apart.
    for (const char* other : {"", "Failed to start ", "is started (pid=)", "File not found.",
                              "Process x is not the RTD server.", "Unknown input JSON method: x"}) {
        EXPECT_FALSE(parseMethodError(other).has_value()) << other;
    }
}

TEST(ProtocolTest, EveryRequestErrorHasItsExactWordsBothWays) {
    const struct {
        RequestError error;
        std::string text;
    } cases[] = {
        {RequestDataNull{}, "Request data is null"},
        {MethodOrArgsMissing{}, "Request ont contains param 'method' or 'args'"},
        {UnknownMethod{"orvo_rtd_stop"}, "Unknown input JSON method: orvo_rtd_stop"},
        {UnknownMethod{""}, "Unknown input JSON method: "},
        {JsonException{"[json.exception.parse_error.101] parse error"},
         "JSON Exception: [json.exception.parse_error.101] parse error"},
        {Exception{"std::bad_alloc"}, "Exception: std::bad_alloc"},
        {UnknownException{}, "Unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorText(c.error), c.text);
        const auto parsed = parseRequestError(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.error);
    }
    // Matching is exact in wording, case and punctuation: a missing colon, a lower-case
    // "exception" or an added full stop is enough to reject a text.
    for (const char* other : {"", "Failed get settings.", "Unknown input JSON method",
                              "exception: x", "Unknown exception."}) {
        EXPECT_FALSE(parseRequestError(other).has_value()) << other;
    }
    // kLastResortReply is a fixed constant, and this keeps it byte for byte equal to what render
    // makes of the unknown-exception request error.
    EXPECT_EQ(render(Reply::requestError(errorText(UnknownException{}))), kLastResortReply);
}

// A success carries its data as a JSON string even when that string holds JSON, which is escaped,
// while non-ASCII text stays raw UTF-8. A method error sets "error" to a string and a request
// error sets it to a one-element array.
TEST(ProtocolTest, EveryReplyShapeHasItsExactTextBothWays) {
    const struct {
        Reply reply;
        std::string text;
    } cases[] = {
        {Reply::success("0.0.1"), R"({"data":"0.0.1","error":null})"},
        {Reply::success(""), R"({"data":"","error":null})"},
        {Reply::success(R"({"a":1})"), R"({"data":"{\"a\":1}","error":null})"},
        {Reply::success("Привет"), R"({"data":"Привет","error":null})"},
        {Reply::methodError("Failed get settings."),
         R"({"data":null,"error":"Failed get settings."})"},
        {Reply::requestError("Unknown input JSON method: orvo_rtd_stop"),
         R"({"data":null,"error":["Unknown input JSON method: orvo_rtd_stop"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(render(c.reply), c.text);
        const auto parsed = parseReply(c.text);
        ASSERT_TRUE(parsed.has_value());
        // Only shape and text are compared, because a Reply is checked through these two members
        // here and not as a whole.
        EXPECT_EQ(parsed->shape, c.reply.shape);
        EXPECT_EQ(parsed->text, c.reply.text);
    }
    // Bytes that are not UTF-8 are replaced rather than failing the reply.
    EXPECT_EQ(render(Reply::requestError("a\xff")),
              "{\"data\":null,\"error\":[\"a\xEF\xBF\xBD\"]}");
    // Rejected shapes include a missing key, data that is not a string, a two-element error array,
    // both fields set, and an extra key.
    for (const char* other : {"", "null", "{}", R"({"data":null})", R"({"data":1,"error":null})",
                              R"({"data":null,"error":["a","b"]})", R"({"data":"x","error":"y"})",
                              R"({"data":null,"error":null,"x":1})"}) {
        EXPECT_FALSE(parseReply(other).has_value()) << other;
    }
}

// 0x7f000001 has the bytes 7f, 00, 00 and 01, rendered most significant first as 127.0.0.1.
// shortBlock sets running but nothing else, so it renders zeros and an empty host, just as the
// default status does.
TEST(ProtocolTest, TheStatusTextAndEveryRequestText) {
    ServerStatus running;
    running.running = true;
    running.address = 0x7f000001;
    running.port = 443;
    running.pid = 731;
    ServerStatus shortBlock;
    shortBlock.running = true;
    const struct {
        ServerStatus status;
        std::string text;
    } cases[] = {
        {ServerStatus{}, R"({"host":"","pid":0,"port":0,"running":false})"},
        {running, R"({"host":"127.0.0.1","pid":731,"port":443,"running":true})"},
        {shortBlock, R"({"host":"","pid":0,"port":0,"running":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // parseStatus must give back the whole struct, so every field survives the trip through
        // the text.
        EXPECT_EQ(statusText(c.status), c.text);
        EXPECT_EQ(parseStatus(c.text), c.status);
    }
    EXPECT_EQ(ipv4Text(0), "0.0.0.0");
    // 0xc0a80001 splits into c0, a8, 00 and 01, which is 192.168.0.1.
    EXPECT_EQ(ipv4Text(0xc0a80001), "192.168.0.1");

    const std::pair<Method, std::string> requests[] = {
        {Method::version, R"({"method":"orvo_rtd_version","args":null})"},
        {Method::serverStart, R"({"method":"orvo_rtd_server_start","args":null})"},
        {Method::serverKill, R"({"method":"orvo_rtd_server_kill","args":null})"},
        {Method::serverInfo, R"({"method":"orvo_rtd_server_info","args":null})"},
        {Method::readParams, R"({"method":"orvo_rtd_read_params","args":null})"},
    };
    // Each method's request text is checked, and methodName followed by findMethod must lead back
    // to the same method.
    for (const auto& [method, text] : requests) {
        EXPECT_EQ(requestText(method), text);
        EXPECT_EQ(findMethod(methodName(method)), method);
    }
    // The lookup by full name is case-sensitive.
    EXPECT_FALSE(findMethod("ORVO_RTD_VERSION").has_value());
    EXPECT_EQ(findMethodByShortName("info"), Method::serverInfo);
}

// The reference hosts read (docs/protocol is written from it) names every error value in the
// variants' order, and each entry's example and pattern are the words the module answers with.
TEST(ProtocolTest, TheReferenceCoversEveryErrorWithItsOwnWords) {
    // Each counter is both the variant index the next entry must parse to and, at the end, the
    // number of entries seen. For example, the third method-error entry must parse to index 2, so
    // entries follow the variant order with no gap and no repeat.
    std::size_t methodErrors = 0;
    std::size_t requestErrors = 0;
    for (const ErrorReference& entry : errorReference()) {
        SCOPED_TRACE(entry.name);
        if (entry.shape == Reply::Shape::methodError) {
            const auto parsed = parseMethodError(entry.example);
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->index(), methodErrors++);
            // Method errors list the methods that can answer with them, and request errors list
            // none.
            EXPECT_FALSE(entry.methods.empty());
        } else {
            const auto parsed = parseRequestError(entry.example);
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->index(), requestErrors++);
            EXPECT_TRUE(entry.methods.empty());
        }
        // The pattern is optional. When given, it must match somewhere within the example.
        if (!entry.pattern.empty()) {
            EXPECT_TRUE(std::regex_search(entry.example, std::regex(entry.pattern)));
        }
        // A non-empty texts list must contain the example, and every text in it must parse as its
        // shape.
        if (!entry.texts.empty()) {
            EXPECT_NE(std::find(entry.texts.begin(), entry.texts.end(), entry.example),
                      entry.texts.end());
        }
        for (const std::string& text : entry.texts) {
            const bool parses = entry.shape == Reply::Shape::methodError
                                    ? parseMethodError(text).has_value()
                                    : parseRequestError(text).has_value();
            EXPECT_TRUE(parses) << text;
        }
    }
    // Together with the in-order index check, this gives each variant alternative exactly one
    // entry.
    EXPECT_EQ(methodErrors, std::variant_size_v<MethodError>);
    EXPECT_EQ(requestErrors, std::variant_size_v<RequestError>);
    // Success entries follow kMethods one for one, in the same order.
    ASSERT_EQ(successReference().size(), std::size(kMethods));
    for (std::size_t i = 0; i < std::size(kMethods); ++i) {
        EXPECT_EQ(successReference()[i].method, kMethods[i].id);
    }
}

}  // namespace
