#pragma once

#include "rtd/methods/export.h"

#include <string>

/// Executes one JSON request, {"method":"orvo_rtd_version","args":null}, and replaces
/// `result` with its reply. Returns true on every path; no exception leaves it.
extern "C" ORVO_RTD_EXPORT bool executeJsonRequest(const std::string& request, std::string& result);
