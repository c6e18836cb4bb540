#include "server_status.h"

#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QtEndian>

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RTD {
namespace {

constexpr int kBlockSize = 24;

void useNativeKey(QSharedMemory& segment) {
    segment.setNativeKey(QString::fromLatin1(kStatusSegmentName));
}

quint64 word(const void* block, int index) {
    return qFromLittleEndian<quint64>(static_cast<const uchar*>(block) + 8 * index);
}

}  // namespace

MethodResult readServerStatus(bool& running, QHostAddress& host, quint16& port, qint64& pid) {
    QSystemSemaphore semaphore(QString::fromLatin1(kStatusSemaphoreName), 1,
                               QSystemSemaphore::Open);
    semaphore.acquire();

    // Attaching and detaching at once frees a block whose server has died: the segment goes
    // when its last process detaches, and a live server stays attached.
    QSharedMemory probe(QString::fromLatin1(kStatusSegmentName));
    useNativeKey(probe);
    if (probe.attach(QSharedMemory::ReadWrite)) {
        probe.detach();
    }

    QSharedMemory reader(QString::fromLatin1(kStatusSegmentName));
    useNativeKey(reader);
    running = false;
    pid = 0;
    if (reader.attach(QSharedMemory::ReadWrite)) {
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
    semaphore.release(1);
    return {true, {}};
}

std::string serverStatusText(bool running, const QHostAddress& host, quint16 port, qint64 pid) {
    return nlohmann::json{
        {"running", running}, {"host", host.toString().toStdString()}, {"port", port}, {"pid", pid}}
        .dump();
}

}  // namespace RTD
}  // namespace Orvo
