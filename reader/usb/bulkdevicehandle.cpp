#include "bulkdevicehandle.h"
#include "readerlog.h"

#include "qusb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <QtDebug>

#include <libusb.h>

#include <chrono>
#include <condition_variable>

namespace QUSB {

namespace {

constexpr int tokenWaitMs = 3000;

// Guards the hand-over between transfer callbacks (event thread) and a handle that is being
// destroyed: a transfer whose handle gave up waiting for it becomes an orphan, which its callback
// frees instead of reporting to the (gone) handle.
std::mutex& callbackMutex() {
    static std::mutex mutex;
    return mutex;
}
QSet<libusb_transfer*>& orphans() {
    static QSet<libusb_transfer*> transfers;
    return transfers;
}

void freeTransfer(libusb_transfer* transfer) {
    if (!transfer)
        return;
    std::lock_guard<std::mutex> lock(callbackMutex());
    orphans().remove(transfer);
    libusb_free_transfer(transfer);
}

// Appends bytes behind the unread ones, keeping the read position. A buffer read to its end
// starts over empty, so it holds only what has not been read yet.
void appendTo(QBuffer& buffer, const char* data, qint64 size) {
    if (buffer.isOpen() && buffer.atEnd()) {
        buffer.close();
        buffer.setData(QByteArray());
    }
    if (!buffer.isOpen())
        buffer.open(QIODevice::ReadWrite | QIODevice::Append);
    const qint64 position = buffer.pos();
    buffer.seek(buffer.size());
    buffer.write(data, size);
    buffer.seek(position);
}

// Marks in the I/O thread's queue how far it has got. Posted in order under the mutex, so a
// count of reached marks covers everything queued before the mark a waiter posted.
struct IoBarrier {
    std::mutex mutex;
    std::condition_variable reachedChanged;
    quint64 posted = 0;
    quint64 reached = 0;

    static void reach();
};
IoBarrier& ioBarrier() {
    static IoBarrier barrier;
    return barrier;
}
// The marks go to an object of the I/O thread's own, never to a handle: a handle's pending events
// are dropped with it, and a dropped mark would leave the count short for every later waiter.
QObject* ioAnchor() {
    static QObject* anchor = [] {
        auto* object = new QObject;
        object->moveToThread(ioThread());
        return object;
    }();
    return anchor;
}
void IoBarrier::reach() {
    IoBarrier& barrier = ioBarrier();
    std::lock_guard<std::mutex> lock(barrier.mutex);
    ++barrier.reached;
    barrier.reachedChanged.notify_all();
}

std::mutex& queuedStartMutex() {
    static std::mutex mutex;
    return mutex;
}

void closeAndClear(QBuffer& buffer) {
    buffer.close();
    buffer.setData(QByteArray());
}

} // namespace

struct TransferCallbacks {
    static void LIBUSB_CALL read(libusb_transfer* transfer) { dispatch(transfer, true); }
    static void LIBUSB_CALL write(libusb_transfer* transfer) { dispatch(transfer, false); }

    static void dispatch(libusb_transfer* transfer, bool isRead) {
        if (!transfer || !transfer->user_data) {
            qCWarning(readerLog).nospace().noquote()
                << "IOPrivate::transferCallback --- receive null data";
            return;
        }
        std::lock_guard<std::mutex> lock(callbackMutex());
        if (orphans().remove(transfer)) {
            libusb_free_transfer(transfer);
            return;
        }
        auto* handle = static_cast<BulkDeviceHandle*>(transfer->user_data);
        if (transfer == (isRead ? handle->readTransfer_ : handle->writeTransfer_)) {
            // Always queued (the handle's thread is another one, except when a handle ends its
            // own transfers after quit): the slot takes the lock held here.
            QMetaObject::invokeMethod(handle,
                                      isRead ? "onReadTransferEvent" : "onWriteTransferEvent",
                                      Qt::QueuedConnection);
        } else {
            qCCritical(readerLog).nospace().noquote()
                << (isRead ? "read transfer error" : "write transfer error");
        }
    }
};

BulkDeviceHandle::BulkDeviceHandle(const Device& device)
    : handle_(nullptr), device_(device), readBuffer_(this), writeBuffer_(this) {
    const int result = libusb_open(device.rawDevice(), &handle_);
    if (result != 0) {
        qCWarning(readerLog).nospace().noquote() << "Unable to obtain device handle " << result;
        throw result;
    }
    init();
}

BulkDeviceHandle::BulkDeviceHandle(const Device& device, libusb_device_handle* handle)
    : handle_(handle), device_(device), readBuffer_(this), writeBuffer_(this) {
    init();
}

void BulkDeviceHandle::init() {
    Teardown::acquire();
    readPacket_ = QByteArray(writePacketSize_, '\0');
    if (QThread* thread = ioThread())
        moveToThread(thread);
}

BulkDeviceHandle::~BulkDeviceHandle() {
    // After quit the I/O thread is gone (and with it the handle's thread): this thread takes the
    // handle over and ends its transfers itself, handling libusb's events on the kept context,
    // so that it closes with none in flight.
    const bool endsOwnTransfers = Teardown::done() && !thread();
    if (endsOwnTransfers)
        moveToThread(QThread::currentThread());
    if (isOpen())
        close();
    // close_p is queued when this runs outside the I/O thread: let it cancel the transfers first.
    drainIoThread(tokenWaitMs);
    // After quit no event thread completes a transfer: nothing to wait for, unless this thread
    // completes them.
    const bool tokensBack = takeBothTokens(Teardown::done() && !endsOwnTransfers ? 0 : tokenWaitMs);
    if (tokensBack) {
        transferTokens_.release(2);
    } else {
        qCCritical(readerLog).nospace().noquote()
            << "transfer resource " << transferTokens_.available() << "; may crash ";
    }
    // The slot that gave the last token back has returned once this passes.
    drainIoThread(tokenWaitMs);
    // From here on nothing may reach this handle: transfers still out become orphans, queued
    // events are dropped, and a slot already running in the I/O thread is waited for.
    QList<libusb_transfer*> stranded;
    {
        std::lock_guard<std::mutex> lock(callbackMutex());
        for (libusb_transfer* transfer : {readTransfer_.load(), writeTransfer_.load()}) {
            if (transfer) {
                orphans().insert(transfer);
                stranded << transfer;
            }
        }
    }
    QCoreApplication::removePostedEvents(this);
    drainIoThread(tokenWaitMs);
    for (int number : qAsConst(claimedInterfaces_))
        libusb_release_interface(handle_, number);
    // libusb_close waits for the event thread to leave event handling and forgets the transfers
    // still in flight on this handle, so after it no callback can come for them.
    libusb_close(handle_);
    {
        std::lock_guard<std::mutex> lock(callbackMutex());
        for (libusb_transfer* transfer : qAsConst(stranded)) {
            if (orphans().remove(transfer))
                libusb_free_transfer(transfer);
        }
    }
    qCDebug(readerLog).nospace().noquote() << "descructed BulkDeviceHandle::~BulkDeviceHandle";
    Teardown::release(); // the member device_ releases its own hold after this
}

bool BulkDeviceHandle::drainIoThread(int timeoutMs) {
    QThread* owner = thread();
    if (!owner || owner == QThread::currentThread() || !owner->isRunning())
        return true;
    IoBarrier& barrier = ioBarrier();
    std::unique_lock<std::mutex> lock(barrier.mutex);
    const quint64 target = ++barrier.posted;
    QMetaObject::invokeMethod(ioAnchor(), &IoBarrier::reach, Qt::QueuedConnection);
    const auto done = [&] { return barrier.reached >= target; };
    if (timeoutMs < 0) {
        barrier.reachedChanged.wait(lock, done);
        return true;
    }
    return barrier.reachedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

bool BulkDeviceHandle::awaitCancelledRead() {
    if (thread() != QThread::currentThread())
        return !readTransfer_;
    QElapsedTimer timer;
    timer.start();
    while (readTransfer_ && timer.elapsed() < tokenWaitMs) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (readTransfer_)
            QThread::msleep(1);
    }
    return !readTransfer_;
}

bool BulkDeviceHandle::takeBothTokens(int timeoutMs) {
    if (thread() != QThread::currentThread())
        return transferTokens_.tryAcquire(2, timeoutMs);
    // In the handle's own thread the completions that give the tokens back are queued to this
    // very thread: deliver them while waiting. After quit this thread also has to handle the
    // libusb events that complete the transfers.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const bool pumped = Teardown::done() && Teardown::handleEvents(5);
        if (transferTokens_.tryAcquire(2, pumped ? 0 : 5))
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

int BulkDeviceHandle::claimInterface(int number) {
    int result = libusb_reset_device(handle_);
    qCDebug(readerLog).nospace().noquote() << "reset device " << result;
    result = libusb_set_auto_detach_kernel_driver(handle_, 1);
    qCDebug(readerLog).nospace().noquote() << "jjkset auto detach " << result;
    result = libusb_claim_interface(handle_, number);
    if (result != 0) {
        qCWarning(readerLog, "Failed to claim interface %d,error code %d", number, result);
        return result;
    }
    claimedInterfaces_.append(number);
    return result;
}

int BulkDeviceHandle::releaseInterface(int number) {
    const int result = libusb_release_interface(handle_, number);
    if (result != 0) {
        qCWarning(readerLog, "Failed to release interface %d,ret %d", number, result);
        return result;
    }
    claimedInterfaces_.removeAll(number);
    return result;
}

bool BulkDeviceHandle::isSequential() const {
    return true;
}

bool BulkDeviceHandle::open(OpenMode mode) {
    QThread* owner = thread();
    if (!owner || owner == QThread::currentThread() || !owner->isRunning()) {
        startRead();
    } else {
        // A blocking queued call: the read starts in the I/O thread while this one waits. The wait
        // uses standard primitives so that thread checkers see the hand-over.
        {
            std::lock_guard<std::mutex> lock(queuedStartMutex());
            QMetaObject::invokeMethod(this, "startRead", Qt::QueuedConnection);
        }
        drainIoThread(-1);
    }
    const bool started = lastStartRead_;
    if (!started)
        return false;
    QIODevice::open(mode);
    return true;
}

void BulkDeviceHandle::close() {
    qCDebug(readerLog).nospace().noquote() << "BulkDeviceHandle::close --- start";
    QMetaObject::invokeMethod(this, "close_p", Qt::AutoConnection);
    QIODevice::close();
    qCDebug(readerLog).nospace().noquote() << "BulkDeviceHandle::close --- end";
}

qint64 BulkDeviceHandle::bytesAvailable() const {
    std::lock_guard<std::mutex> lock(readMutex_);
    const qint64 buffered = readBuffer_.isOpen() ? readBuffer_.bytesAvailable() : 0;
    return buffered + QIODevice::bytesAvailable();
}

qint64 BulkDeviceHandle::bytesToWrite() const {
    std::unique_lock<std::recursive_mutex> lock(writeMutex_);
    const qint64 buffered = writeBuffer_.isOpen() ? writeBuffer_.bytesAvailable() : 0;
    return buffered + QIODevice::bytesToWrite();
}

qint64 BulkDeviceHandle::readData(char* data, qint64 maxSize) {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (!readBuffer_.isOpen())
        return 0;
    return qMax<qint64>(0, readBuffer_.read(data, maxSize));
}

qint64 BulkDeviceHandle::writeData(const char* data, qint64 size) {
    std::unique_lock<std::recursive_mutex> lock(writeMutex_);
    appendTo(writeBuffer_, data, size);
    if (!writeTransfer_ && !startWrite())
        return -1;
    return size;
}

void BulkDeviceHandle::continueRead() {
    if (!startRead()) {
        qCDebug(readerLog).nospace().noquote()
            << "BulkDeviceHandle::continueRead read channel finished by start read failed "
            << device_.rawDevice();
        emit readChannelFinished();
    }
}

bool BulkDeviceHandle::startRead() {
    {
        // Orders this run after open() finished queuing it, Qt's own queue lock being invisible
        // to thread checkers.
        std::lock_guard<std::mutex> lock(queuedStartMutex());
    }
    lastStartRead_ = false;
    if (readTransfer_) {
        if (!closing_) { // opened twice: already reading
            lastStartRead_ = true;
            return true;
        }
        // Reopened after close(): the cancelled read gives its token back when its completion
        // arrives; a second read must not take the other token and lose track of the first.
        if (!awaitCancelledRead()) {
            qCWarning(readerLog).nospace().noquote() << "startRead---try acquer transfer res error";
            return false;
        }
    }
    if (!transferTokens_.tryAcquire(1)) {
        qCWarning(readerLog).nospace().noquote() << "startRead---try acquer transfer res error";
        return false;
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) {
        qCWarning(readerLog).nospace().noquote()
            << "alloc transfer error " << transferTokens_.available();
        transferTokens_.release();
        return false;
    }
    closing_ = false;
    readTransfer_ = transfer;
    libusb_fill_bulk_transfer(transfer, handle_, readEndpoint_ | LIBUSB_ENDPOINT_IN,
                              reinterpret_cast<unsigned char*>(readPacket_.data()),
                              readPacket_.size(), &TransferCallbacks::read, this, 0);
    qCDebug(readerLog).nospace().noquote() << " read transfer " << static_cast<void*>(transfer);
    const int result = libusb_submit_transfer(transfer);
    if (result != 0) {
        qCWarning(readerLog, "startRead---failed %d", result);
        stopRead();
        return false;
    }
    lastStartRead_ = true;
    return true;
}

bool BulkDeviceHandle::stopRead() {
    qCDebug(readerLog).nospace().noquote() << "BulkDeviceHandle::stopReaded";
    if (!readTransfer_)
        return true;
    freeTransfer(readTransfer_);
    readTransfer_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(readMutex_);
        closeAndClear(readBuffer_);
    }
    transferTokens_.release();
    return true;
}

void BulkDeviceHandle::onReadTransferEvent() {
    libusb_transfer* transfer = readTransfer_;
    if (!transfer)
        return;
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED: {
        {
            std::lock_guard<std::mutex> lock(readMutex_);
            appendTo(readBuffer_, readPacket_.constData(), transfer->actual_length);
        }
        emit readyRead();
        if (closing_) {
            stopRead();
            return;
        }
        const int result = libusb_submit_transfer(transfer);
        if (result != 0) {
            qCDebug(readerLog).nospace().noquote()
                << "continueRead read channel finished by start read failed " << result;
            emit readChannelFinished();
            stopRead();
        }
        return;
    }
    case LIBUSB_TRANSFER_CANCELLED:
        // The cancellation close() asked for is the normal end, not worth a line.
        if (closing_)
            break;
        Q_FALLTHROUGH();
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_NO_DEVICE:
    case LIBUSB_TRANSFER_OVERFLOW:
        // Timeout and overflow stop the channel too: the transfer would otherwise stay allocated
        // with its token and the owner would never learn that reading ended.
        qCWarning(readerLog).nospace().noquote()
            << "to stop read by read transfer status " << int(transfer->status);
        break;
    default:
        qCWarning(readerLog, "not implement read transfer status %d", int(transfer->status));
        break;
    }
    // A cancellation that close() asked for is not the end of the channel.
    if (!closing_)
        emit readChannelFinished();
    stopRead();
}

bool BulkDeviceHandle::startWrite() {
    std::unique_lock<std::recursive_mutex> lock(writeMutex_);
    if (!transferTokens_.tryAcquire(1)) {
        qCWarning(readerLog).nospace().noquote()
            << "startWrite---try acquer transfer res error " << transferTokens_.available();
        return false;
    }
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) {
        qCWarning(readerLog).nospace().noquote()
            << "alloc transfer error " << transferTokens_.available();
        transferTokens_.release();
        return false;
    }
    writePacket_ = writeBuffer_.read(writePacketSize_);
    writePacket_.append(QByteArray(writePacketSize_ - writePacket_.size(), '\0'));
    writeTransfer_ = transfer;
    libusb_fill_bulk_transfer(transfer, handle_, writeEndpoint_,
                              reinterpret_cast<unsigned char*>(writePacket_.data()),
                              writePacket_.size(), &TransferCallbacks::write, this, 0);
    const int result = libusb_submit_transfer(transfer);
    if (result != 0) {
        qCWarning(readerLog).nospace().noquote()
            << "BulkDeviceHandle::startWrite--submit error " << result;
        stopWrite();
        if (result == LIBUSB_ERROR_NO_DEVICE)
            emit readChannelFinished();
        return false;
    }
    return true;
}

bool BulkDeviceHandle::stopWrite() {
    std::unique_lock<std::recursive_mutex> lock(writeMutex_);
    if (writeTransfer_) {
        freeTransfer(writeTransfer_);
        writeTransfer_ = nullptr;
        transferTokens_.release();
    }
    closeAndClear(writeBuffer_);
    return true;
}

void BulkDeviceHandle::onWriteTransferEvent() {
    std::unique_lock<std::recursive_mutex> lock(writeMutex_);
    libusb_transfer* transfer = writeTransfer_;
    if (!transfer)
        return;
    const int status = transfer->status;
    if (status == LIBUSB_TRANSFER_COMPLETED) {
        const int written = transfer->actual_length;
        lock.unlock();
        emit bytesWritten(written);
        lock.lock();
        if (closing_ || !writeBuffer_.isOpen() || writeBuffer_.atEnd()) {
            stopWrite();
            return;
        }
        freeTransfer(writeTransfer_);
        writeTransfer_ = nullptr;
        transferTokens_.release();
        startWrite();
        return;
    }
    switch (status) {
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_CANCELLED:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_NO_DEVICE:
    case LIBUSB_TRANSFER_OVERFLOW:
        // Timeout, stall and overflow stop writing too, so the token comes back.
        qCWarning(readerLog).nospace().noquote() << "stop write transfer by status " << status;
        break;
    default:
        qCWarning(readerLog, "not implement write transfer status %d", status);
        break;
    }
    stopWrite();
}

void BulkDeviceHandle::close_p() {
    closing_ = true;
    if (libusb_transfer* read = readTransfer_) {
        if (read->dev_handle) {
            const int result = libusb_cancel_transfer(read);
            if (result != 0)
                qCWarning(readerLog).nospace().noquote()
                    << "cancel read tranfer " << static_cast<void*>(read) << " ret " << result;
        } else {
            stopRead();
        }
    }
    std::unique_lock<std::recursive_mutex> lock(writeMutex_);
    if (libusb_transfer* write = writeTransfer_) {
        if (write->dev_handle) {
            const int result = libusb_cancel_transfer(write);
            if (result != 0)
                qCDebug(readerLog).nospace().noquote()
                    << "cancel write tranfer " << static_cast<void*>(write) << " ret " << result;
        } else {
            stopWrite();
        }
    }
}

} // namespace QUSB
