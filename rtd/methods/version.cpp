#include "rtd/methods/methods.h"

namespace Orvo {
namespace RTD {

std::string getRTDModuleVersion() {
    return "0.0.1";
}

}  // namespace RTD
}  // namespace Orvo
