/*
 * Renders a record of the module's log as the log command shows it: its escaped text, or one JSON
 * object on one line.
 */
#include "rtdctl/report/record_report.h"

#include "rtd/logging/record_format.h"
#include "rtd/settings/severity_names.h"
#include "rtdctl/cli/output.h"

#include <chrono>

namespace Orvo {
namespace RtdCtl {

nlohmann::json recordJson(const Record& record) {
    // A record with no time is a line before the file's first record: only its message is kept,
    // every other field is null.
    if (record.time.empty()) {
        return {{"time", nullptr},     {"level", nullptr}, {"thread", nullptr},
                {"function", nullptr}, {"line", nullptr},  {"message", record.message}};
    }
    using namespace std::chrono;
    const auto time = RTD::log::timeOfText(record.time);
    const nlohmann::json iso =
        time ? isoTime(duration<double>(time->time_since_epoch()).count(), true) : record.time;
    return {{"time", iso},
            {"level", nlohmann::json(record.severity)},
            {"thread", record.thread},
            {"function", record.function},
            {"line", record.line},
            {"message", record.message}};
}

std::string recordText(const Record& record, bool asJson, bool lineEnd) {
    std::string text = asJson ? jsonText(recordJson(record)) : escapeControls(record.text, true);
    // An empty text also gets a line end when `lineEnd` is set.
    if (lineEnd && (text.empty() || text.back() != '\n')) {
        text += '\n';
    }
    return text;
}

}  // namespace RtdCtl
}  // namespace Orvo
