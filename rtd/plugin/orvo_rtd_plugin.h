// The request object the editor host creates through createOrvoRTD or createRequestBuffer; a
// host sees only its operations, Orvo::RTD::OrvoPluginApi of the installed header:
//   auto plugin = create();
//   plugin->executeRequest(data, length);
//   std::string reply(plugin->getResultString(), plugin->getResultLength());
#pragma once

#include "include/orvo/rtd_module.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

class OrvoRTDPlugin : private Orvo::RTD::OrvoPluginApi {
public:
    static boost::shared_ptr<OrvoRTDPlugin> create() { return boost::make_shared<OrvoRTDPlugin>(); }

    OrvoRTDPlugin() = default;
    ~OrvoRTDPlugin() override;
    OrvoRTDPlugin(const OrvoRTDPlugin&) = delete;
    OrvoRTDPlugin& operator=(const OrvoRTDPlugin&) = delete;

    /// Executes the request in data[0, length) and keeps its reply. Always true.
    bool executeRequest(const char* data, unsigned long length) override;
    /// The reply's length in bytes, without the terminating NUL.
    unsigned long getResultLength() override;
    /// The reply, NUL-terminated; valid until the next request or the object's release.
    const char* getResultString() override;

private:
    std::string result_;
};
