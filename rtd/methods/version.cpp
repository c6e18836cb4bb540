#include "orvo/build_facts.h"
#include "rtd/methods/methods.h"

namespace Orvo {
namespace RTD {

std::string getRTDModuleVersion() {
    return Build::kVersion;
}

}  // namespace RTD
}  // namespace Orvo
