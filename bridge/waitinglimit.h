#pragma once

#include <QList>
#include <QtGlobal>

class Session;

// What all connections together may have waiting in the bridge's memory: the
// requests handed to the reader thread and not yet answered, and the answers
// their pages have not yet taken. Each connection has bounds of its own
// (Session); this one keeps many connections, each within those, from
// taking the machine's memory together: past it, new requests are answered
// "busy". Used in the network thread only.
class WaitingLimit {
public:
    explicit WaitingLimit(qint64 maxBytes) : maxBytes_(maxBytes) {}

    qint64 maxBytes() const { return maxBytes_; }
    void add(const Session* session) { sessions_ << session; }
    void remove(const Session* session) { sessions_.removeOne(session); }
    // What the connections have waiting now.
    qint64 waitingBytes() const;
    // Whether one more request may wait: not once the bound is reached (one
    // request may go past it, by one message at most). The first refusal
    // after an admission is logged, not each one of a flood.
    bool admitsAnother();

private:
    qint64 maxBytes_;
    bool refusing_ = false;
    QList<const Session*> sessions_;
};
