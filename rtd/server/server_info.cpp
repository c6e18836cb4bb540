/*
 * Answers the info request by reading the server status and rendering it as text, or with a fixed
 * failure message when the read fails.
 */
#include "server_methods.h"
#include "server_status.h"

namespace Orvo {
namespace RTD {

MethodResult serverInfo() {
    bool running = false;
    QHostAddress host;
    quint16 port = 0;
    qint64 pid = 0;
    if (!readServerStatus(running, host, port, pid).ok) {
        return {false, "Failed get info from shared memory."};
    }
    return {true, serverStatusText(running, host, port, pid)};
}

}  // namespace RTD
}  // namespace Orvo
