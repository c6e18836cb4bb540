#include "server_status.h"

#include "status_semaphore.h"

#include <QSharedMemory>
#include <QtEndian>

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RTD {
namespace {

constexpr int kBlockSize = 24;

// The segment handle names the platform object by its native key. A key given to the
// constructor would only be hashed into a name that setNativeKey replaces at once.
void useNativeKey(QSharedMemory& segment) {
    segment.setNativeKey(QString::fromLatin1(kStatusSegmentName));
}

quint64 word(const void* block, int index) {
    return qFromLittleEndian<quint64>(static_cast<const uchar*>(block) + 8 * index);
}

}  // namespace

MethodResult readServerStatus(bool& running, QHostAddress& host, quint16& port, qint64& pid) {
    StatusLock lock;

    // Attaching and detaching at once frees a block whose server has died: the segment goes
    // when its last process detaches, and a live server stays attached.
    QSharedMemory probe;
    useNativeKey(probe);
    const bool found = probe.attach(QSharedMemory::ReadWrite);
    if (found) {
        probe.detach();
    }

    // No segment for the probe means none for the reader either: no second attempt.
    QSharedMemory reader;
    useNativeKey(reader);
    running = false;
    pid = 0;
    if (found && reader.attach(QSharedMemory::ReadWrite)) {
        running = true;
        reader.lock();
        if (reader.data() != nullptr && reader.size() >= kBlockSize) {
            const void* block = reader.constData();
            host = QHostAddress(static_cast<quint32>(word(block, 0)));
            port = static_cast<quint16>(word(block, 1));
            pid = static_cast<qint64>(word(block, 2));
        }
        reader.unlock();
    }
    lock.release();
    return {true, {}};  // the reader detaches now, after the semaphore is released
}

std::string serverStatusText(bool running, const QHostAddress& host, quint16 port, qint64 pid) {
    return nlohmann::json{
        {"running", running}, {"host", host.toString().toStdString()}, {"port", port}, {"pid", pid}}
        .dump();
}

}  // namespace RTD
}  // namespace Orvo
