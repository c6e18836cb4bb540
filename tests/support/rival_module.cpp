// Another module of the suite that exports the same unmangled name as the RTD module, as the
// crypto module does. A host may have it earlier in its symbol scope than the RTD module.
#include <string>

extern "C" __attribute__((visibility("default"))) bool executeJsonRequest(const std::string&,
                                                                          std::string& reply) {
    reply = "answered by the rival module";
    return true;
}
