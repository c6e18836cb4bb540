// A bash completion function called as bash calls it on a Tab, in a fresh bash with or
// without bash-completion loaded.
#pragma once

#include "tests/support/process.h"

#include <string>
#include <vector>

namespace orvo_test {

/// What a completion function offered.
struct Completion {
    std::vector<std::string> words;  // COMPREPLY, sorted
    bool filenames = false;          // readline treats them as file names: a folder gets "/"
                                     // and no space, blanks are escaped
};

/// Sources `script` into a bash started with --norc --noprofile, after bash-completion when
/// `withBashCompletion`, and calls `function` for `line` completed at its end, its words broken
/// at blanks and at "=" as bash breaks them ("log --level=w": "log" "--level" "=" "w").
/// `options` gives the environment and the working folder:
///   completeLine(script, "_tessro", "Tessro sign", false).words ==
///       {"signFile", "sign_detached", "sign_file_json"}
Completion completeLine(const std::string& script, const std::string& function,
                        const std::string& line, bool withBashCompletion,
                        ProcessOptions options = {});

}  // namespace orvo_test
