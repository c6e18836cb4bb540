// The three reply shapes, each a JSON object with exactly "data" and "error":
//   success        {"data":"0.0.1","error":null}
//   method error   {"data":null,"error":"Failed get settings."}
//   request error  {"data":null,"error":["Unknown input JSON method: x"]}
#pragma once

#include "rtd/methods/method_result.h"

#include <string>

namespace Orvo {
namespace RTD {

std::string successReply(const std::string& data);
std::string methodErrorReply(const std::string& message);
std::string requestErrorReply(const std::string& message);
/// A success reply for an ok result, a method error reply otherwise.
std::string replyFor(const MethodResult& result);

}  // namespace RTD
}  // namespace Orvo
