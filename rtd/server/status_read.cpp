#include "rtd/server/status_read.h"

#include "rtd/server/status_block.h"
#include "rtd/server/status_semaphore.h"

#include <QSharedMemory>
#include <QtEndian>

#include <optional>

namespace Orvo {
namespace RTD {
namespace {

// The segment handle names the platform object by its native key. A key given to the
// constructor would only be hashed into a name that setNativeKey replaces at once.
void useNativeKey(QSharedMemory& segment) {
    segment.setNativeKey(QString::fromLatin1(statusBlock::kSegmentName));
}

quint64 word(const void* block, int index) {
    return qFromLittleEndian<quint64>(static_cast<const uchar*>(block) +
                                      statusBlock::kWordSize * index);
}

}  // namespace

ServerStatus readServerStatus() {
    StatusLock lock;

    // Attaching and detaching at once frees a block whose server has died: the segment goes
    // when its last process detaches, and a live server stays attached.
    QSharedMemory probe;
    useNativeKey(probe);
    const bool found = probe.attach(QSharedMemory::ReadWrite);
    if (found) {
        probe.detach();
    }

    // No segment for the probe means none for the reader either: no second handle.
    std::optional<QSharedMemory> reader;
    ServerStatus status;
    if (found) {
        reader.emplace();
        useNativeKey(*reader);
    }
    if (reader && reader->attach(QSharedMemory::ReadWrite)) {
        status.running = true;
        reader->lock();
        if (reader->data() != nullptr && reader->size() >= statusBlock::kSize) {
            const void* block = reader->constData();
            status.host =
                QHostAddress(static_cast<quint32>(word(block, statusBlock::kAddressWord)));
            status.port = static_cast<quint16>(word(block, statusBlock::kPortWord));
            status.pid = static_cast<qint64>(word(block, statusBlock::kPidWord));
        }
        reader->unlock();
    }
    lock.release();
    return status;  // the reader detaches now, after the semaphore is released
}

}  // namespace RTD
}  // namespace Orvo
