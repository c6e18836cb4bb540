#include "rtdctl/report/action_report.h"

namespace Orvo {
namespace RtdCtl {

DocumentShape actionShape(Action action) {
    DocumentShape shape{
        false, {"action", "running", "published", "pid", "host", "port", "working_folder"}};
    const auto add = [&shape](std::initializer_list<const char*> keys) {
        shape.keys.insert(shape.keys.end(), keys.begin(), keys.end());
    };
    if (action != Action::stop) {
        add({"exit_status", "signal", "output"});
    }
    if (action != Action::start) {
        add({"stopped_pid", "stopped_pids", "killed_pids"});
    }
    add({"error"});
    return shape;
}

}  // namespace RtdCtl
}  // namespace Orvo
