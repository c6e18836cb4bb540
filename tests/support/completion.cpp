/*
 * Runs a bash completion function the way bash does on a Tab and reads back what it offered. The
 * driver script splits the line into COMP_WORDS, sets COMP_CWORD, COMP_LINE and COMP_POINT, calls
 * the function with the command, current and previous words, then prints COMPREPLY one per line
 * and a last "compopt:" line holding every option the stub compopt was given. completeLine parses
 * that output into a Completion.
 */
#include "tests/support/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace orvo_test {

// In the driver, each "=" splits a word, so "--level=w" adds "--level", "=", "w". A trailing blank
// adds an empty word so that COMP_CWORD points at a new word.
Completion completeLine(const std::string& script, const std::string& function,
                        const std::string& line, bool withBashCompletion, ProcessOptions options) {
    // compopt only works inside a completion bash started itself; here it records what it
    // was asked.
    const std::string driver = R"(
        script=$1 function=$2 line=$3
        [[ $4 == yes ]] && source /usr/share/bash-completion/bash_completion
        source "$script"
        compopt() { local IFS=' '; asked+=" $*"; }
        read -ra typed <<<"$line"
        COMP_WORDS=()
        for word in "${typed[@]}"; do
            while [[ $word == *=* ]]; do
                [[ ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
                COMP_WORDS+=("=")
                word=${word#*=}
            done
            [[ $word ]] && COMP_WORDS+=("$word")
        done
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$line
        COMP_POINT=${#line}
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" \
            "${COMP_WORDS[COMP_CWORD - 1]}"
        printf '%s\n' "${COMPREPLY[@]}"
        echo "compopt:$asked")";
    // The word after the "-c" script becomes $0, so script, function, line and the yes/no flag
    // arrive as $1 to $4.
    options.argv = {"/bin/bash", "--norc", "--noprofile", "-c", driver,
                    "bash",      script,   function,      line, withBashCompletion ? "yes" : "no"};
    const ProcessResult result = runProcess(options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    Completion completion;
    std::istringstream lines(result.out);
    for (std::string each; std::getline(lines, each);) {
        // rfind at position 0 is a prefix test. Every other non-empty line is a COMPREPLY entry,
        // and empty entries are dropped.
        if (each.rfind("compopt:", 0) == 0) {
            completion.filenames = each.find("-o filenames") != std::string::npos;
        } else if (!each.empty()) {
            completion.words.push_back(each);
        }
    }
    std::sort(completion.words.begin(), completion.words.end());
    return completion;
}

}  // namespace orvo_test
