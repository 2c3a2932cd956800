#pragma once

#include <condition_variable>
#include <mutex>

// A token that is either there or not: a semaphore whose count never rises above 1. One thread
// takes it for an operation; whoever ends the operation gives it back, however often, and that
// wakes the taker's wait. Built on the standard library's primitives so that thread checkers see
// the ordering it gives.
class BinaryToken {
public:
    explicit BinaryToken(bool available) : available_(available) {}
    BinaryToken(const BinaryToken&) = delete;
    BinaryToken& operator=(const BinaryToken&) = delete;

    // Takes the token without waiting; false when it is taken.
    bool tryTake() {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool taken = available_;
        available_ = false;
        return taken;
    }
    // Waits up to `timeoutMs` for the token and takes it.
    bool take(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return available_; }))
            return false;
        available_ = false;
        return true;
    }
    // Makes the token available (again), waking a waiter.
    void give() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            available_ = true;
        }
        changed_.notify_all();
    }
    int count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return available_ ? 1 : 0;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool available_;
};
