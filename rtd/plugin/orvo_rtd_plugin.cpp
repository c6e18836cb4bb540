#include "rtd/plugin/orvo_rtd_plugin.h"

#include "rtd/protocol/reply.h"
#include "rtd/protocol/request_errors.h"
#include "rtd/request/execute_json_request.h"
#include "rtd/system/standard_output.h"

#include <boost/dll/alias.hpp>

#include <exception>
#include <ostream>

using namespace Orvo::RTD::protocol;

OrvoRTDPlugin::~OrvoRTDPlugin() {
    Orvo::RTD::writeStandardOutput(
        [](std::ostream& out) { out << "OrvoRTDPlugin::~OrvoRTDPlugin()" << std::endl; });
}

bool OrvoRTDPlugin::executeRequest(const char* data, unsigned long length) {
    try {
        if (data == nullptr && length != 0) {
            result_ = render(Reply::requestError(errorText(RequestDataNull{})));
            return true;
        }
        const std::string request(data == nullptr ? "" : data, length);
        return executeJsonRequest(request, result_);
    } catch (const std::exception& e) {  // the request did not fit in memory
        try {
            result_ = render(Reply::requestError(errorText(Exception{e.what()})));
        } catch (...) {
            result_.clear();
        }
    }
    return true;
}

unsigned long OrvoRTDPlugin::getResultLength() {
    return result_.size();
}

const char* OrvoRTDPlugin::getResultString() {
    return result_.c_str();
}

BOOST_DLL_ALIAS(executeJsonRequest, OrvoExecuteJsonRequest)
BOOST_DLL_ALIAS(executeJsonRequest, RTDModuleCppExecFunc)
BOOST_DLL_ALIAS(OrvoRTDPlugin::create, createRequestBuffer)
BOOST_DLL_ALIAS(OrvoRTDPlugin::create, createOrvoRTD)
