#include "waitinglimit.h"

#include "session.h"

#include <QDebug>

qint64 WaitingLimit::waitingBytes() const {
    // Summed when asked: the answers' bytes shrink as the pages take them,
    // which no count kept along the way would see.
    qint64 total = 0;
    for (const Session* session : sessions_)
        total += session->waitingBytes();
    return total;
}

bool WaitingLimit::admitsAnother() {
    const qint64 waiting = waitingBytes();
    const bool admitted = waiting < maxBytes_;
    if (!admitted && !refusing_)
        qWarning().noquote() << "cardbridge answers new requests busy: the pages together have"
                             << waiting << "bytes of requests and answers waiting, the bound is"
                             << maxBytes_;
    refusing_ = !admitted;
    return admitted;
}
