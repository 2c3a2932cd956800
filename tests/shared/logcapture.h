/*
 * Records Qt log messages through a static handler that finds the live object by a static pointer;
 * one mutex guards that pointer and the recorded lines.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Every log line of the process (any thread) while installed, passed on to the previous handler
// so that QTest::ignoreMessage keeps working.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };

    LogCapture() {
        // Held until previous_ is set, so a message logged meanwhile on another thread waits in
        // handle() and is still passed on.
        std::lock_guard<std::mutex> lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        std::lock_guard<std::mutex> lock(mutex());
        qInstallMessageHandler(previous_);
        // A handle() call that was waiting for the lock now finds null and leaves the dying object
        // alone.
        current() = nullptr;
    }

    QList<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines_;
    }
    QStringList texts(QtMsgType type) const {
        QStringList result;
        // lines() locks and returns a copy, so this must not hold the non-recursive mutex itself.
        for (const Line& line : lines())
            if (line.type == type)
                result << line.text;
        return result;
    }
    bool contains(QtMsgType type, const QString& start) const {
        for (const QString& text : texts(type))
            if (text.startsWith(start))
                return true;
        return false;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex());
            if (current()) {
                current()->lines_ << Line{type, text};
                previous = current()->previous_;
            }
        }
        // Called after the lock is released, so a previous handler that logs again does not
        // deadlock.
        if (previous)
            previous(type, context, text);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }

    QtMessageHandler previous_ = nullptr;
    QList<Line> lines_;
};
