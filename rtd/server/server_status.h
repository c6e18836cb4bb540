// The RTD server's status, as its shared-memory block tells it.
#pragma once

#include <QHostAddress>
#include <QtGlobal>

#include <string>

namespace Orvo {
namespace RTD {

struct SegmentContent;

struct ServerStatus {
    /// True when the status segment could be attached.
    bool running = false;
    /// Address, port and process id: null, 0 and 0 unless a whole block was read.
    QHostAddress host;
    quint16 port = 0;
    qint64 pid = 0;

    /// {"host":"127.0.0.1","pid":731,"port":443,"running":true}; "host" is "" for a null address.
    std::string toJson() const;
};

/// What a look at the status segment found: running when it was attached, the words only
/// from a whole block.
ServerStatus statusOf(const SegmentContent& content);

/// The status published in `folder`, read without the status semaphore and without releasing
/// anything: a look at another folder's server that changes nothing there.
ServerStatus peekServerStatus(const std::string& folder);

}  // namespace RTD
}  // namespace Orvo
