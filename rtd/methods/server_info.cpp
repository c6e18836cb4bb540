#include "rtd/methods/methods.h"
#include "rtd/server/status_read.h"

namespace Orvo {
namespace RTD {

MethodResult serverInfo() {
    return {true, readServerStatus().toJson()};
}

}  // namespace RTD
}  // namespace Orvo
