#include "threadwork.h"

#include <QAbstractEventDispatcher>
#include <QThread>

ThreadWork::ThreadWork(QObject* inThread) : inThread_(inThread) {
    // Once this has run there, the thread has its dispatcher.
    QMetaObject::invokeMethod(
        inThread, [] {}, Qt::BlockingQueuedConnection);
    // The loop tells its dispatcher each time it has run what it had and is about to wait.
    QObject::connect(
        inThread->thread()->eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock, inThread,
        [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            idle_ = true;
            idleAgain_.notify_all();
        },
        Qt::DirectConnection);
}

void ThreadWork::run(const std::function<void()>& work) {
    QMetaObject::invokeMethod(
        inThread_,
        [this, &work] {
            work();
            // Only the loop's next wait counts: it comes once this event is done with.
            std::lock_guard<std::mutex> lock(mutex_);
            idle_ = false;
        },
        Qt::BlockingQueuedConnection);
    std::unique_lock<std::mutex> lock(mutex_);
    idleAgain_.wait(lock, [this] { return idle_; });
}
