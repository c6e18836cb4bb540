// libOrvoRTD as an editor host sees it: what the module exports and how to reach each name.
// docs/host.md is the whole contract (binary compatibility, threads, lifetimes, output,
// versions); the package orvo-editor-modules-dev installs it in its documentation folder.
//
//   void* module = dlopen("libOrvoRTD.so", RTLD_NOW);
//   auto create = orvo::rtd::aliasTarget<orvo::rtd::CreateRequestObject>(
//       dlsym(module, orvo::rtd::kCreateOrvoRTD));
//   boost::shared_ptr<OrvoRTDPlugin> request = create();
//   request->executeRequest(text.data(), text.size());
//   std::string reply(request->getResultString(), request->getResultLength());
//
// Four names are aliases: data symbols that hold the address of the function they stand for.
// Read the pointer stored there; calling the symbol's own address jumps into data, which is
// undefined behaviour.
#pragma once

// ORVO_RTD_INTERFACE_VERSION (MAJOR * 1000 + MINOR), its _MAJOR, _MINOR and _STRING.
#include <orvo/rtd_interface_version.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace Orvo {
namespace RTD {

/// The request object's operations, in the order of their virtual slots. Only a pointer and
/// a length cross it, so it is the interface safe from any C++ standard library or string ABI.
class OrvoPluginApi {
public:
    virtual ~OrvoPluginApi() = default;
    /// Executes the JSON request in data[0, length) and keeps its reply. Always true.
    virtual bool executeRequest(const char* data, unsigned long length) = 0;
    /// The reply's length in bytes, without the terminating NUL.
    virtual unsigned long getResultLength() = 0;
    /// The reply, NUL-terminated; valid until the next request or the object's release.
    virtual const char* getResultString() = 0;
};

/// The module's version, "0.0.1"; exported under its mangled name, kVersionFunction. Returns
/// libstdc++'s C++11 std::string: from a host with another std::string (libc++,
/// _GLIBCXX_USE_CXX11_ABI=0) a call is undefined behaviour; such a host sends orvo_rtd_version.
__attribute__((visibility("default"))) std::string getRTDModuleVersion();

}  // namespace RTD
}  // namespace Orvo

/// The request object as createOrvoRTD and createRequestBuffer return it: the operations of
/// Orvo::RTD::OrvoPluginApi. A host calls the creator as exactly CreateRequestObject, whose
/// result names this class; the module makes the objects.
class OrvoRTDPlugin : public Orvo::RTD::OrvoPluginApi {
public:
    /// What the two creator aliases stand for; reached through them, not exported by name.
    static boost::shared_ptr<OrvoRTDPlugin> create();

protected:
    OrvoRTDPlugin() = default;
};

/// Executes one JSON request and replaces `result` with its reply; always true. Takes
/// libstdc++'s C++11 std::string (_GLIBCXX_USE_CXX11_ABI=1): from a host with another
/// std::string (libc++, _GLIBCXX_USE_CXX11_ABI=0) a call is undefined behaviour; such a host
/// uses the request object.
extern "C" __attribute__((visibility("default"))) bool executeJsonRequest(
    const std::string& request, std::string& result);

namespace orvo {
namespace rtd {

/// What createOrvoRTD and createRequestBuffer point to: a new request object, released with
/// its last boost::shared_ptr (Boost 1.74 without BOOST_SP_USE_PTHREADS).
using CreateRequestObject = boost::shared_ptr<OrvoRTDPlugin>();
/// executeJsonRequest, and what OrvoExecuteJsonRequest and RTDModuleCppExecFunc point to.
using ExecuteJsonRequest = bool(const std::string& request, std::string& result);
/// The version function, kVersionFunction.
using GetVersion = std::string();

/// Alias of CreateRequestObject: a data symbol holding the function's address.
constexpr const char* kCreateOrvoRTD = "createOrvoRTD";
/// Alias of CreateRequestObject, the same function as kCreateOrvoRTD.
constexpr const char* kCreateRequestBuffer = "createRequestBuffer";
/// Alias of executeJsonRequest: a data symbol holding the function's address.
constexpr const char* kOrvoExecuteJsonRequest = "OrvoExecuteJsonRequest";
/// Alias of executeJsonRequest, the same function as kOrvoExecuteJsonRequest.
constexpr const char* kRTDModuleCppExecFunc = "RTDModuleCppExecFunc";
/// ExecuteJsonRequest itself: a function symbol.
constexpr const char* kExecuteJsonRequest = "executeJsonRequest";
/// GetVersion itself, Orvo::RTD::getRTDModuleVersion[abi:cxx11](): a function symbol.
constexpr const char* kVersionFunction = "_ZN4Orvo3RTD19getRTDModuleVersionB5cxx11Ev";

/// The function an alias stands for, from the alias symbol's address (dlsym's or
/// QLibrary::resolve's result); null for null.
template <class Fn>
Fn* aliasTarget(const void* symbol) {
    return symbol == nullptr ? nullptr : *static_cast<Fn* const*>(symbol);
}

/// The function a function symbol's address (kExecuteJsonRequest, kVersionFunction) is.
template <class Fn>
Fn* functionAt(void* symbol) {
    return reinterpret_cast<Fn*>(symbol);
}

}  // namespace rtd
}  // namespace orvo
