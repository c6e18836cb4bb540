#include "rtd/logging/function_name.h"

namespace Orvo {
namespace RTD {
namespace log {

std::string_view functionName(std::string_view pretty) {
    const size_t open = pretty.find('(');
    if (open == std::string_view::npos) {
        return pretty;
    }
    // Walk back from the argument list to the blank that ends the return type,
    // skipping blanks inside template arguments ("std::map<int, int> f()").
    size_t begin = 0;
    int templateDepth = 0;
    for (size_t i = open; i-- > 0;) {
        const char c = pretty[i];
        if (c == '>') {
            ++templateDepth;
        } else if (c == '<') {
            --templateDepth;
        } else if (c == ' ' && templateDepth == 0) {
            begin = i + 1;
            break;
        }
    }
    return pretty.substr(begin, open - begin);
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
