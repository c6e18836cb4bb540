/*
 * Checks that functionName cuts a compiler's pretty signature down to a qualified name. It drops
 * the return type, the argument list, const and bracketed template notes, writes the anonymous
 * namespace one way whichever compiler spelled it, and keeps only "<lambda>" of a lambda's part. A
 * table of signatures in both compilers' layouts is checked case by case. Then the test body's own
 * __PRETTY_FUNCTION__ goes through it, so a change in the real compiler's layout shows up.
 */
#include "rtd/logging/function_name.h"

#include <gtest/gtest.h>

namespace {

TEST(FunctionName, DropsReturnTypeAndArguments) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"bool executeJsonRequest(const string&, std::string&)", "executeJsonRequest"},
        {"bool {anonymous}::checkJsonParametersExists(const json&, const char*)",
         "{anonymous}::checkJsonParametersExists"},
        {"static Orvo::RTD::OrvoRTDSettings& Orvo::RTD::OrvoRTDSettings::instance()",
         "Orvo::RTD::OrvoRTDSettings::instance"},
        {"Orvo::RTD::OrvoRTDSettings::OrvoRTDSettings(boost::filesystem::path)",
         "Orvo::RTD::OrvoRTDSettings::OrvoRTDSettings"},
        {"std::map<int, int> Orvo::f(int)", "Orvo::f"},
        {"void Orvo::Call::operator()(int) const", "Orvo::Call::operator()"},
        {"void Orvo::S::warnOnce(D) [with D = Orvo::S::open()::<lambda()>; int N = 2]",
         "Orvo::S::warnOnce"},
        {"Orvo::S::open()::<lambda(int)>", "Orvo::S::open::<lambda>"},
        {"int Orvo::g<T>::h() const [with T = std::array<int, 3>]", "Orvo::g<T>::h"},
        // As clang writes them.
        {"bool (anonymous namespace)::checkJsonParametersExists(const json &, const char *)",
         "{anonymous}::checkJsonParametersExists"},
        {"virtual void (anonymous namespace)::A_Test::TestBody()", "{anonymous}::A_Test::TestBody"},
        {"static Orvo::RTD::OrvoRTDSettings &Orvo::RTD::OrvoRTDSettings::instance()",
         "Orvo::RTD::OrvoRTDSettings::instance"},
        {"const char *Orvo::RTD::name()", "Orvo::RTD::name"},
        {"void (anonymous namespace)::S::warnOnce(D) [D = (lambda at s.cpp:3:5)]",
         "{anonymous}::S::warnOnce"},
        {"no argument list", "no argument list"},
    };
    // The signature is streamed on failure, so a failing row names its input.
    for (const auto& [pretty, name] : cases) {
        EXPECT_EQ(Orvo::RTD::log::functionName(pretty), name) << pretty;
    }
}

TEST(FunctionName, MatchesWhatTheCompilerWrites) {
    // gtest puts a test body in a generated class named Suite_Test_Test with a TestBody member.
    // Inside this anonymous namespace, the class therefore comes out under "{anonymous}".
    EXPECT_EQ(Orvo::RTD::log::functionName(__PRETTY_FUNCTION__),
              "{anonymous}::FunctionName_MatchesWhatTheCompilerWrites_Test::TestBody");
}

}  // namespace
