#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>

// Work handed to another thread's event loop by a target that must know when that thread is done
// with it: done means the work has run and the thread's loop has nothing left to do (the events
// the work posted to it have run, and the event that carried the work is freed). Waiting for the
// work alone leaves that thread freeing the event as the next input begins, and an input that ends
// with more allocations than it began with is run again by the fuzzer for a leak check.
class ThreadWork {
public:
    // `inThread` lives in the thread whose event loop runs the work; that loop must be running.
    explicit ThreadWork(QObject* inThread);
    ThreadWork(const ThreadWork&) = delete;
    ThreadWork& operator=(const ThreadWork&) = delete;

    // Runs `work` there and returns once that thread is idle again.
    void run(const std::function<void()>& work);

private:
    QObject* inThread_;
    std::mutex mutex_;
    std::condition_variable idleAgain_;
    bool idle_ = true;
};
