// orvo-rtdctl reads most of args's complaints by their English text (rtdctl/args_messages.h)
// and the rest by their type. Here args itself gets each command line the tool puts in its own
// words, so an args that words or types one differently fails this test instead of changing the
// tool's messages unseen.
#include "rtdctl/cli/args_messages.h"

#include <gtest/gtest.h>
#include <args.hxx>

#include <string>
#include <vector>

namespace {

using namespace Orvo::RtdCtl;

// What orvo-rtdctl declares, in small: options before or after the command, with a value and
// without, a command without operands, one with an optional and one with a required operand.
struct Parser {
    args::ArgumentParser parser{""};
    args::Group globals{"Options:"};
    args::GlobalOptions globalScope{parser, globals};
    args::ValueFlagList<std::string> folder{globals, "DIR", "", {'C', "working-folder"}};
    args::Flag json{globals, "json", "", {"json"}};
    args::Group commands{parser, "Commands:"};
    args::Command status{commands, "status", ""};
    args::Command check{commands, "check", ""};
    args::Positional<std::string> file{check, "FILE", ""};
    args::Command request{commands, "request", ""};
    args::Positional<std::string> text{request, "JSON", "", args::Options::Required};
};

struct ParseErrorCase {
    const char* name;
    std::vector<std::string> words;
    const ArgsMessage* message;
    std::string subject;
};

void PrintTo(const ParseErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ArgsParseErrorTest : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(ArgsParseErrorTest, IsAParseErrorWithTheTextTheToolReads) {
    Parser parser;
    try {
        parser.parser.ParseArgs(GetParam().words);
        FAIL() << "args took the command line";
    } catch (const args::ParseError& error) {
        EXPECT_EQ(GetParam().message->subjectOf(error.what()), GetParam().subject) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Args, ArgsParseErrorTest,
    ::testing::Values(
        ParseErrorCase{"UnknownCommand", {"statsu"}, &kUnknownCommand, "statsu"},
        ParseErrorCase{"UnknownLongOption", {"--forse"}, &kUnknownOption, "forse"},
        ParseErrorCase{"UnknownOptionOfACommand", {"status", "--forse"}, &kUnknownOption, "forse"},
        // In quotes: the tool tells -q from --q by them.
        ParseErrorCase{"UnknownShortOption", {"-q"}, &kUnknownOption, "'q'"},
        ParseErrorCase{"ShortOptionWithoutItsValue", {"status", "-C"}, &kMissingValue, "C"},
        ParseErrorCase{
            "LongOptionWithoutItsValue", {"--working-folder"}, &kMissingValue, "working-folder"},
        ParseErrorCase{"FlagWithAValue", {"--json=1", "status"}, &kUnwantedValue, "json"},
        ParseErrorCase{"OperandOfACommandWithout", {"status", "now"}, &kSurplusOperand, "now"},
        ParseErrorCase{"OneOperandTooMany", {"check", "a", "b"}, &kSurplusOperand, "b"},
        ParseErrorCase{"CommandAfterDoubleDash", {"--", "status"}, &kSurplusOperand, "status"}),
    [](const ::testing::TestParamInfo<ParseErrorCase>& row) {
        return std::string(row.param.name);
    });

// The complaints the tool reads by type: a missing operand is a RequiredError, and a missing
// command the one ValidationError that is not.
TEST(ArgsValidationErrorTest, AMissingOperandAndAMissingCommandAreToldApartByType) {
    Parser missingOperand;
    EXPECT_THROW(missingOperand.parser.ParseArgs(std::vector<std::string>{"request"}),
                 args::RequiredError);

    Parser missingCommand;
    try {
        missingCommand.parser.ParseArgs(std::vector<std::string>{"--json"});
        FAIL() << "args took a command line without a command";
    } catch (const args::RequiredError& error) {
        FAIL() << "a missing command is a RequiredError: " << error.what();
    } catch (const args::ValidationError&) {
        EXPECT_FALSE(missingCommand.status || missingCommand.check || missingCommand.request);
    }
}

}  // namespace
