// How a severity is written in the settings file.
#pragma once

#include "rtd/logging/severity.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace Orvo {
namespace RTD {

/// Each severity and its word, the first also what a value outside the table is written as.
/// A constant table: nothing here is built at run time or destroyed at exit, so a request a host
/// makes while it exits reads the words as any other does.
inline constexpr std::pair<Severity, const char*> kSeverityNames[] = {
    {Severity::none, "none"},       {Severity::fatal, "fatal"}, {Severity::error, "error"},
    {Severity::warning, "warning"}, {Severity::info, "info"},   {Severity::debug, "debug"},
    {Severity::verbose, "verbose"},
};

// "info" <-> Severity::info. A JSON value naming no entry (another word or letter case, a
// number, null) reads as none, and a value outside the table is written as "none".
template <typename BasicJsonType>
void to_json(BasicJsonType& json, const Severity& severity) {
    const char* word = kSeverityNames[0].second;
    for (const auto& [value, name] : kSeverityNames) {
        if (value == severity) {
            word = name;
        }
    }
    json = word;
}

template <typename BasicJsonType>
void from_json(const BasicJsonType& json, Severity& severity) {
    severity = kSeverityNames[0].first;
    if (!json.is_string()) {
        return;
    }
    const auto& word = json.template get_ref<const typename BasicJsonType::string_t&>();
    for (const auto& [value, name] : kSeverityNames) {
        if (word == name) {
            severity = value;
        }
    }
}

}  // namespace RTD
}  // namespace Orvo
