/*
 * Implements the request object a host drives. create makes one, executeRequest turns the request
 * bytes into a reply kept in result_, and the two getters expose that reply until the next request
 * replaces it. The DLL aliases export the JSON entry point under two names and the factory under
 * two names, so a host can look up either name.
 */
#include "rtd/plugin/orvo_rtd_plugin.h"

#include "rtd/protocol/reply.h"
#include "rtd/protocol/request_errors.h"
#include "rtd/request/execute_json_request.h"
#include "rtd/system/standard_output.h"

#include <boost/dll/alias.hpp>
#include <boost/make_shared.hpp>

#include <exception>

using namespace Orvo::RTD::protocol;

boost::shared_ptr<OrvoRTDPlugin> OrvoRTDPlugin::create() {
    return boost::make_shared<OrvoRTDRequestObject>();
}

// The line hosts have always seen names the class they create.
OrvoRTDRequestObject::~OrvoRTDRequestObject() {
    Orvo::RTD::writeStandardOutput("OrvoRTDPlugin::~OrvoRTDPlugin()\n");
}

bool OrvoRTDRequestObject::executeRequest(const char* data, unsigned long length) {
    try {
        // A null pointer with a nonzero length cannot be read, so it gets a request error. A null
        // pointer with length zero falls through as an empty request.
        if (data == nullptr && length != 0) {
            result_ = render(Reply::requestError(errorText(RequestDataNull{})));
            return true;
        }
        // The length is used rather than a NUL terminator, so the request may hold NUL bytes and
        // need not be terminated.
        const std::string request(data == nullptr ? "" : data, length);
        return executeJsonRequest(request, result_);
    } catch (const std::exception& e) {  // the request did not fit in memory
        // Building the error reply can itself run out of memory. In that case the reply is left
        // empty, so this fallback never throws out of executeRequest.
        try {
            result_ = render(Reply::requestError(errorText(Exception{e.what()})));
        } catch (...) {
            result_.clear();
        }
    }
    // Reached only after an exception; a request that runs normally returns executeJsonRequest's
    // own result.
    return true;
}

unsigned long OrvoRTDRequestObject::getResultLength() {
    return result_.size();
}

const char* OrvoRTDRequestObject::getResultString() {
    return result_.c_str();
}

BOOST_DLL_ALIAS(executeJsonRequest, OrvoExecuteJsonRequest)
BOOST_DLL_ALIAS(executeJsonRequest, RTDModuleCppExecFunc)
BOOST_DLL_ALIAS(OrvoRTDPlugin::create, createRequestBuffer)
BOOST_DLL_ALIAS(OrvoRTDPlugin::create, createOrvoRTD)
