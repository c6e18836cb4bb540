// One pass over a settings file's text that notes where each top-level key stands and what
// kind of value it holds, without building the values: a value nested 200,000 levels deep
// costs a counter, not a tree.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

/// 1-based line and column (in bytes) of a place in the text; line 0: no place.
struct TextPosition {
    std::size_t line = 0;
    std::size_t column = 0;
};

struct ScannedValue {
    nlohmann::json::value_t kind = nlohmann::json::value_t::discarded;
    /// The value itself when it is no array or object; null otherwise.
    nlohmann::json scalar;
    /// Levels of arrays and objects: 0 for a scalar, 1 for [1], 2 for [[1]].
    std::size_t depth = 0;
    /// False when the text ended in the middle of it (after a syntax error).
    bool complete = false;
    TextPosition at;
};

struct ScannedKey {
    std::string name;
    /// Where the key's opening quote is.
    TextPosition at;
    std::optional<ScannedValue> value;
};

struct SettingsScan {
    /// The whole text's value; nullopt when the text holds none.
    std::optional<ScannedValue> top;
    /// The members of a top-level object in text order, repeated keys included.
    std::vector<ScannedKey> keys;
    /// What stopped the parser, if anything.
    enum class Stop {
        none,
        syntaxError,     // syntaxError holds the parser's message: "syntax error while parsing ..."
        trailingComma,   // a ',' before '}' or ']': syntaxError holds the bracket
        numberOverflow,  // a number beyond any double: syntaxError holds it ("1e400")
    };
    Stop stop = Stop::none;
    /// The parser's words, or what the kind of stop names; nullopt when the text is one JSON
    /// value.
    std::optional<std::string> syntaxError;
    /// Where it stands: the character the parser stopped at, the comma, the number's start.
    TextPosition syntaxErrorAt;
};

/// Scans `text` with the same strict parser the module loads it with.
SettingsScan scanSettings(const std::string& text);

}  // namespace RtdCtl
}  // namespace Orvo
