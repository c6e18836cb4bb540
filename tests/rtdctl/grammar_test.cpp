// The command-line grammar over a small table of its own, in-process: where options may stand,
// values with and without '=', values that may be left out, and the words of its refusals.
#include "rtdctl/cli/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace Orvo::RtdCtl;

// Every command in the table shares this handler; it does nothing, since these tests only parse
// and never run a command.
int run(Invocation&) {
    return 0;
}

// Accepts only decimal digits; an empty word also passes, because find_first_not_of finds nothing
// in it. The refusal text is only the middle of the message: the grammar builds "--wait takes
// seconds, not 'soon'" around it.
Reading<std::string> digits(const std::string& word) {
    if (word.find_first_not_of("0123456789") != std::string::npos) {
        return Reading<std::string>::refused("takes seconds");
    }
    return {word, "", ""};
}

const Valued<std::string> kFolder =
    Valued<std::string>("working-folder", "DIR", anyWord).letter('C').help("Work in DIR");
const Flag kJson = Flag("json").help("One JSON document");
// orAlone("10") lets --wait stand without a value: "start --wait" and "start --wait --json" both
// read as wait "10", while "--wait 3" and "--wait=4" take the value given.
const Valued<std::string> kWait =
    Valued<std::string>("wait", "SECONDS", digits).orAlone("10").help("Wait at most SECONDS");
const Valued<std::string> kLines =
    Valued<std::string>("lines", "N", digits).letter('n').help("The last N records");

// A value of its own type, and a refusal that says more after the word.
Reading<int> depth(const std::string& word) {
    // Only "1" and "2" are read, as ints; "3" gets a hint after the usual refusal, and any other
    // word gets the refusal alone.
    if (word == "1" || word == "2") {
        return {std::stoi(word), "", ""};
    }
    return Reading<int>::refused("takes 1 or 2", word == "3" ? "; did you mean '2'?" : "");
}
const Valued<int> kDepth = Valued<int>("depth", "N", depth).help("How deep");

// The first list holds options valid before or after any command. Each row's 0 and 0 or 0 and 1
// bound the operand count: status refuses any operand, and check takes at most one FILE.
const CommandTable kTable{
    {&kFolder, &kJson},
    {{"status", "", 0, 0, "Show the server", "Shows the server.", {&kLines}, run, 4},
     {"start", "", 0, 0, "Start the server", "Starts the server.", {&kWait}, run, 1},
     {"check", "FILE", 0, 1, "Check a file", "Checks a file.", {&kDepth}, run, 1}}};

// What the line holds, by long name: every value given ("" for a flag).
std::map<std::string, std::vector<std::string>> givenIn(const ParsedLine& line) {
    std::map<std::string, std::vector<std::string>> given;
    // kDepth is not in this list because its values are ints, so it never appears in the map; the
    // depth tests call get and every directly.
    for (const Valued<std::string>* option : {&kFolder, &kWait, &kLines}) {
        if (line.has(*option)) {
            given[option->longName] = line.every(*option);
        }
    }
    if (line.has(kJson)) {
        given["json"] = {""};
    }
    return given;
}

struct Read {
    std::vector<std::string> words;
    const char* command;
    std::map<std::string, std::vector<std::string>> given;
    std::vector<std::string> operands;
};

TEST(GrammarTest, ReadsOptionsBeforeAndAfterTheCommand) {
    const Read cases[] = {
        {{"-C", "/srv", "status"}, "status", {{"working-folder", {"/srv"}}}, {}},
        {{"status", "--json", "-C", "a", "-C", "b"},
         "status",
         {{"json", {""}}, {"working-folder", {"a", "b"}}},
         {}},
        {{"status", "-n", "5"}, "status", {{"lines", {"5"}}}, {}},
        {{"start", "--wait"}, "start", {{"wait", {"10"}}}, {}},  // its value left out
        {{"start", "--wait", "3"}, "start", {{"wait", {"3"}}}, {}},
        {{"start", "--wait=4", "--json"}, "start", {{"wait", {"4"}}, {"json", {""}}}, {}},
        {{"start", "--wait", "--json"}, "start", {{"wait", {"10"}}, {"json", {""}}}, {}},
        {{"check", "--", "--json"}, "check", {}, {"--json"}},
    };
    // Each case checks that the command was found, then compares every option's values and the
    // operands; "--" ends the options, so "--json" after it is kept as an operand.
    for (const Read& each : cases) {
        const ParsedLine line = parseCommandLine(kTable, each.words);
        ASSERT_NE(line.command, nullptr) << each.words.front();
        EXPECT_STREQ(line.command->name, each.command);
        EXPECT_EQ(givenIn(line), each.given) << each.words.front() << " " << each.words.back();
        EXPECT_EQ(line.operands, each.operands);
    }
}

TEST(GrammarTest, KeepsEachValueAsItsReaderReadIt) {
    const ParsedLine line = parseCommandLine(kTable, {"check", "--depth", "1", "--depth=2"});
    // get gives the last value given, here from "--depth=2", while every keeps both values in
    // order.
    EXPECT_EQ(line.get(kDepth), 2);  // the last one given
    EXPECT_EQ(line.every(kDepth), (std::vector<int>{1, 2}));
    EXPECT_FALSE(line.has(kJson));
    // With the option absent, get gives nullopt rather than a default.
    EXPECT_EQ(parseCommandLine(kTable, {"check"}).get(kDepth), std::nullopt);
}

TEST(GrammarTest, RefusesInTheToolsWords) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"statsu"}, "unknown command 'statsu'; did you mean 'status'?"},
        {{}, "no command given"},
        {{"start", "--wiat"}, "unknown option '--wiat' for start; did you mean '--wait'?"},
        {{"status", "--wait"}, "unknown option '--wait' for status"},
        {{"start", "--wait=soon"}, "--wait takes seconds, not 'soon'"},
        {{"status", "-n"}, "--lines needs N"},
        {{"status", "--json=yes"}, "--json takes no value"},
        {{"check", "a", "b"}, "check takes [FILE]: 'b' is one too many"},
        {{"status", "x"}, "status takes no operand: 'x' is one too many"},
        {{"check", "--depth", "3"}, "--depth takes 1 or 2, not '3'; did you mean '2'?"},
    };
    for (const auto& [words, message] : cases) {
        try {
            parseCommandLine(kTable, words);
            // Reached only when parsing did not throw, so a line that should be refused fails the
            // test.
            ADD_FAILURE() << "read: " << message;
        } catch (const UsageError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // unknownCommand builds the same refusal without parsing; "chek" gets the closest command name
    // as its hint.
    EXPECT_EQ(std::string(unknownCommand(kTable, "chek").what()),
              "unknown command 'chek'; did you mean 'check'?");
}

TEST(GrammarTest, TheHelpOfACommandListsItsOptionsAndTheGlobalOnes) {
    const std::string help = helpText(kTable, kTable.find("start"));
    for (const char* part : {"Starts the server.", "--wait", "-C", "--json"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part << " in\n" << help;
    }
    // --lines belongs to status only, so start's help must not list it.
    EXPECT_EQ(help.find("--lines"), std::string::npos) << help;
    // find gives nullptr for a name that is not in the table.
    EXPECT_EQ(kTable.find("stop"), nullptr);
}

}  // namespace
