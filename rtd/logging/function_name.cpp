#include "rtd/logging/function_name.h"

namespace Orvo {
namespace RTD {
namespace log {
namespace {

// How clang writes what GCC writes as "{anonymous}".
constexpr std::string_view kClangAnonymous = "(anonymous namespace)";
constexpr std::string_view kAnonymous = "{anonymous}";

constexpr std::string_view kGccLambda = "::<lambda(";

// What a template's name ends with: " [with T = int]" (GCC), " [T = int]" (clang). Its
// arguments may hold parentheses of their own, so it goes before the argument list is found.
std::string_view withoutTemplateArguments(std::string_view pretty) {
    if (pretty.empty() || pretty.back() != ']') {
        return pretty;
    }
    int depth = 0;
    for (size_t i = pretty.size(); i-- > 0;) {
        depth += pretty[i] == ']' ? 1 : pretty[i] == '[' ? -1 : 0;
        if (depth == 0) {
            return i > 0 && pretty[i - 1] == ' ' ? pretty.substr(0, i - 1) : pretty;
        }
    }
    return pretty;
}

}  // namespace

std::string functionName(std::string_view pretty) {
    pretty = withoutTemplateArguments(pretty);
    // GCC names a lambda after the function it is written in: "f()::<lambda(int)>".
    if (!pretty.empty() && pretty.back() == '>') {
        const size_t lambda = pretty.rfind(kGccLambda);
        if (lambda != std::string_view::npos) {
            return functionName(pretty.substr(0, lambda)) + "::<lambda>";
        }
    }
    // The argument list is the last parenthesised group (a const or noexcept may follow it).
    const size_t close = pretty.rfind(')');
    if (close == std::string_view::npos) {
        return std::string(pretty);
    }
    size_t open = close;
    for (int depth = 0;; --open) {
        depth += pretty[open] == ')' ? 1 : pretty[open] == '(' ? -1 : 0;
        if (depth == 0 || open == 0) {
            break;
        }
    }
    // Walk back from it to the blank that ends the return type, skipping blanks inside
    // template arguments ("std::map<int, int> f()") and clang's "(anonymous namespace)".
    size_t begin = 0;
    int depth = 0;
    for (size_t i = open; i-- > 0;) {
        const char c = pretty[i];
        if (c == '>' || c == ')') {
            ++depth;
        } else if (c == '<' || c == '(') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            begin = i + 1;
            break;
        }
    }
    // Clang writes a returned reference or pointer against the name: "Foo &Foo::instance()".
    while (begin < open && (pretty[begin] == '&' || pretty[begin] == '*')) {
        ++begin;
    }
    std::string name(pretty.substr(begin, open - begin));
    for (size_t at = name.find(kClangAnonymous); at != std::string::npos;
         at = name.find(kClangAnonymous, at)) {
        name.replace(at, kClangAnonymous.size(), kAnonymous);
    }
    return name;
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
