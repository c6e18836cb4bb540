// The request object the editor host creates through createOrvoRTD or createRequestBuffer; a
// host sees only OrvoRTDPlugin of the installed header, its operations:
//   auto plugin = create();
//   plugin->executeRequest(data, length);
//   std::string reply(plugin->getResultString(), plugin->getResultLength());
#pragma once

#include "include/orvo/rtd_module.h"

#include <boost/shared_ptr.hpp>

#include <string>

// The module's request object behind the header's OrvoRTDPlugin: it keeps the last reply.
class OrvoRTDRequestObject final : public OrvoRTDPlugin {
public:
    OrvoRTDRequestObject() = default;
    ~OrvoRTDRequestObject() override;
    OrvoRTDRequestObject(const OrvoRTDRequestObject&) = delete;
    OrvoRTDRequestObject& operator=(const OrvoRTDRequestObject&) = delete;

    /// Executes the request in data[0, length) and keeps its reply. Always true.
    bool executeRequest(const char* data, unsigned long length) override;
    /// The reply's length in bytes, without the terminating NUL.
    unsigned long getResultLength() override;
    /// The reply, NUL-terminated; valid until the next request or the object's release.
    const char* getResultString() override;

private:
    std::string result_;
};
