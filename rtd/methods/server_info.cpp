#include "rtd/methods/methods.h"
#include "rtd/server/server_status.h"

namespace Orvo {
namespace RTD {

MethodResult serverInfo() {
    return {true, readServerStatus().toJson()};
}

}  // namespace RTD
}  // namespace Orvo
