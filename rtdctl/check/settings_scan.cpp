#include "rtdctl/check/settings_scan.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;

// The JSON library's out_of_range.406: "number overflow parsing '1e400'".
constexpr int kNumberOverflow = 406;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isStructural(char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == '"';
}

// Follows the characters as the parser reads them: the place of the last one, of the quote
// that opened the last string, and of the start of the last literal or number. The parser
// names a key only once it has read the key's closing quote, so the opening one is where the
// key stands.
struct Tracker {
    std::size_t line = 1;
    std::size_t column = 0;
    TextPosition last;
    TextPosition stringStart;
    TextPosition tokenStart;
    TextPosition firstValue;  // the first character that is no white space
    bool inString = false;
    bool inToken = false;
    bool escaped = false;
    // The last two characters that are no white space, and where they are.
    char lastSignificant = 0;
    char beforeLastSignificant = 0;
    TextPosition lastSignificantAt;
    TextPosition beforeLastSignificantAt;

    void see(char c) {
        ++column;
        last = {line, column};
        if (!isSpace(c)) {
            beforeLastSignificant = lastSignificant;
            beforeLastSignificantAt = lastSignificantAt;
            lastSignificant = c;
            lastSignificantAt = last;
        }
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else {
            const bool tokenChar = !isSpace(c) && !isStructural(c);
            if (tokenChar && !inToken) {
                tokenStart = last;
            }
            inToken = tokenChar;
            if (c == '"') {
                inString = true;
                stringStart = last;
            }
        }
        if (firstValue.line == 0 && !isSpace(c)) {
            firstValue = last;
        }
        if (c == '\n') {
            ++line;
            column = 0;
        }
    }

    // Stopped at a '}' or ']' right after a ',': JSON has no trailing commas.
    bool atTrailingComma() const {
        return !inString && (lastSignificant == '}' || lastSignificant == ']') &&
               lastSignificantAt.line == last.line && lastSignificantAt.column == last.column &&
               beforeLastSignificant == ',';
    }
};

// A character iterator that shows each character it passes to the tracker.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* at, Tracker* tracker) : at_(at), tracker_(tracker) {}
    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        tracker_->see(*at_);
        ++at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_;
    Tracker* tracker_;
};

class Scanner : public nlohmann::json_sax<json> {
public:
    Scanner(SettingsScan& scan, const Tracker& tracker) : scan_(scan), tracker_(tracker) {}

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return depth_ < 2 ? scalar(value) : true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            scan_.keys.push_back({name, tracker_.stringStart, std::nullopt});
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string& lastToken,
                     const nlohmann::detail::exception& error) override {
        if (error.id == kNumberOverflow) {
            scan_.stop = SettingsScan::Stop::numberOverflow;
            scan_.syntaxError = lastToken;
            scan_.syntaxErrorAt = tracker_.tokenStart;
            return false;
        }
        scan_.stop = SettingsScan::Stop::syntaxError;
        if (tracker_.atTrailingComma()) {
            // The parser names the bracket, where it stopped; the fault is the comma.
            scan_.stop = SettingsScan::Stop::trailingComma;
            scan_.syntaxError = std::string(1, tracker_.lastSignificant);
            scan_.syntaxErrorAt = tracker_.beforeLastSignificantAt;
            return false;
        }
        // "[json.exception.parse_error.101] parse error at line 3, column 3: syntax error ...".
        // Read by hand: the text quotes the offending token, which can be as long as the file.
        const std::string text = error.what();
        const std::string marker = "parse error at line ";
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) {
            const char* line = text.c_str() + at + marker.size();
            char* end = nullptr;
            const unsigned long lineNumber = std::strtoul(line, &end, 10);
            const std::string columnMarker = ", column ";
            if (text.compare(static_cast<std::size_t>(end - text.c_str()), columnMarker.size(),
                             columnMarker) == 0) {
                const char* column = end + columnMarker.size();
                const unsigned long columnNumber = std::strtoul(column, &end, 10);
                if (end[0] == ':' && end[1] == ' ') {
                    // The parser's own place says "column 0" for a line end it stopped at;
                    // the character it read last is that place, as editors count it.
                    scan_.syntaxErrorAt = tracker_.last.line != 0
                                              ? tracker_.last
                                              : TextPosition{lineNumber, columnNumber};
                    scan_.syntaxError = std::string(end + 2);
                    return false;
                }
            }
        }
        scan_.syntaxError = text;
        scan_.syntaxErrorAt = tracker_.last;
        return false;
    }

private:
    // The value that starts now: the whole text's, or a top-level member's.
    ScannedValue* starting() {
        if (depth_ == 0) {
            scan_.top = ScannedValue{};
            return &*scan_.top;
        }
        if (depth_ == 1 && scan_.top->kind == json::value_t::object && !scan_.keys.empty()) {
            scan_.keys.back().value = ScannedValue{};
            return &*scan_.keys.back().value;
        }
        return nullptr;
    }

    template <typename T>
    bool scalar(T&& value) {
        if (ScannedValue* started = starting()) {
            started->scalar = std::forward<T>(value);
            started->kind = started->scalar.type();
            started->complete = true;
            started->at = depth_ == 0 ? tracker_.firstValue : scan_.keys.back().at;
        }
        return true;
    }

    bool open(json::value_t kind) {
        if (ScannedValue* started = starting()) {
            started->kind = kind;
            started->at = tracker_.last;
            if (depth_ == 1) {
                member_ = started;
                memberBase_ = depth_;
            }
        }
        ++depth_;
        deepest_ = std::max(deepest_, depth_);
        if (member_ != nullptr) {
            member_->depth = std::max(member_->depth, depth_ - memberBase_);
        }
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1 && member_ != nullptr) {
            member_->complete = true;
            member_ = nullptr;
        }
        if (depth_ == 0 && scan_.top) {
            scan_.top->depth = deepest_;
            scan_.top->complete = true;
        }
        return true;
    }

    SettingsScan& scan_;
    const Tracker& tracker_;
    std::size_t depth_ = 0;
    std::size_t deepest_ = 0;
    ScannedValue* member_ = nullptr;  // the top-level member being read, while it is open
    std::size_t memberBase_ = 0;
};

}  // namespace

SettingsScan scanSettings(const std::string& text) {
    SettingsScan scan;
    Tracker tracker;
    Scanner scanner(scan, tracker);
    const char* begin = text.data();
    json::sax_parse(TrackingIterator(begin, &tracker),
                    TrackingIterator(begin + text.size(), &tracker), &scanner,
                    nlohmann::detail::input_format_t::json, true, false);
    if (scan.top && !scan.top->complete && !scan.syntaxError) {
        scan.top.reset();
    }
    return scan;
}

}  // namespace RtdCtl
}  // namespace Orvo
