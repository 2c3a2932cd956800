#pragma once

// One call at a time for the whole bridge: every connection's reader object
// drives the same card reader, so a second call, from the same page or
// another, is answered "busy" instead of interleaving device exchanges.
// Used in the network thread only.
class CallGate {
public:
    // The connection whose call runs; 0 when none does.
    int holder() const { return holder_; }
    bool tryAcquire(int connection) {
        if (holder_ != 0)
            return false;
        holder_ = connection;
        return true;
    }
    void release() { holder_ = 0; }

private:
    int holder_ = 0;
};
