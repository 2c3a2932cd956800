#include "qusb.h"
#include "readerlog.h"

#include "bulkdevicehandle.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>
#include <QtDebug>

#include <libusb.h>

#include <mutex>

namespace QUSB {

namespace {

// How long teardown at quit waits for each thread to leave its event loop. The event thread is
// woken out of libusb first, so it normally takes milliseconds; a thread still running after this
// is left alone (and its resources with it) rather than pulled away under its feet.
constexpr unsigned long threadStopTimeoutMs = 2000;

std::mutex& contextMutex() {
    static std::mutex mutex;
    return mutex;
}
libusb_context* sharedContext = nullptr;
// Taken by the event handler as it goes (its thread's last step in libusb is behind it) and by
// teardown before freeing the context, so that the order is plain to thread checkers too.
std::mutex eventThreadDone;
bool tornDown = false; // the layer is not created again after quit
// Guarded by contextMutex(): handles and devices alive, and the context teardown left to the last
// of them.
int liveHolders = 0;
libusb_context* contextLeftToHandles = nullptr;
// Guarded by contextMutex(): the teardown waiting for the application's quit. A program that
// never quits keeps the layer until it exits, and the teardown stays known (to leak checkers
// too: volatile, so the compiler keeps it) until then.
Destroyer* volatile pendingTeardown = nullptr;

} // namespace

libusb_context* context() {
    std::lock_guard<std::mutex> lock(contextMutex());
    if (sharedContext || tornDown)
        return sharedContext;
    libusb_context* created = nullptr;
    if (libusb_init(&created) < 0) {
        qCWarning(readerLog).nospace().noquote() << "Failed to initiaize LibUSB";
        return nullptr;
    }
    sharedContext = created;
    auto* handler = new EventHandler(sharedContext);
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("QUSB events"));
    QObject::connect(thread, &QThread::started, handler, &EventHandler::start);
    handler->moveToThread(thread);
    thread->start(QThread::TimeCriticalPriority);
    auto* destroyer = new Destroyer(thread, handler);
    pendingTeardown = destroyer;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // deleteLater needs a running loop in the destroyer's thread: the application's.
        destroyer->moveToThread(app->thread());
        QObject::connect(app, &QCoreApplication::aboutToQuit, destroyer, &QObject::deleteLater);
    }
    return sharedContext;
}

QThread* ioThread() {
    static std::mutex mutex;
    static QThread* thread = nullptr;
    static bool stopped = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (thread || stopped)
        return thread;
    thread = new QThread;
    thread->setObjectName(QStringLiteral("QUSB I/O"));
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
            QThread* finishing;
            {
                std::lock_guard<std::mutex> lock(mutex);
                finishing = thread;
                thread = nullptr;
                stopped = true;
            }
            if (!finishing) // aboutToQuit comes again after every exec()
                return;
            finishing->quit();
            if (finishing->wait(threadStopTimeoutMs))
                delete finishing;
            else
                qCCritical(readerLog).nospace().noquote() << "QUSB I/O thread did not stop";
        });
    }
    thread->start(QThread::InheritPriority);
    return thread;
}

void setDebugLevel(int level) {
    libusb_context* ctx = context();
    if (!ctx)
        return;
#if LIBUSB_API_VERSION >= 0x01000106
    libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, level);
#else
    libusb_set_debug(ctx, level);
#endif
}

BulkDeviceHandle* openBulkDevice(quint16 vendorId, quint16 productId) {
    libusb_context* ctx = context();
    if (!ctx)
        return nullptr;
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(ctx, vendorId, productId);
    if (!handle)
        return nullptr;
    return new BulkDeviceHandle(Device(libusb_get_device(handle)), handle);
}

// --- EventHandler -------------------------------------------------------------------------------

EventHandler::EventHandler(libusb_context* context, QObject* parent)
    : QObject(parent), context_(context) {}

EventHandler::~EventHandler() {
    std::lock_guard<std::mutex> done(eventThreadDone);
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (timerId_)
        killTimer(timerId_);
}

void EventHandler::stop() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
    // Without this the pump may sit in libusb for up to 60 s waiting for an event (libusb before
    // 1.0.21 cannot be woken: teardown then gives up after its time limit and keeps the context).
#if LIBUSB_API_VERSION >= 0x01000105
    libusb_interrupt_event_handler(context_);
#endif
}

void EventHandler::start() {
    timerId_ = startTimer(1, Qt::CoarseTimer);
    qCDebug(readerLog).nospace().noquote() << "start timer " << timerId_;
}

void EventHandler::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timerId_)
        QMetaObject::invokeMethod(this, "handle", Qt::AutoConnection);
}

void EventHandler::handle() {
    if (stopping_)
        return;
    const int result = libusb_handle_events_completed(context_, nullptr);
    if (result < 0)
        qCCritical(readerLog).nospace().noquote() << "handle event error " << result;
}

// --- Destroyer ----------------------------------------------------------------------------------

Destroyer::Destroyer(QThread* eventThread, EventHandler* handler, QObject* parent)
    : QObject(parent), eventThread_(eventThread), handler_(handler) {}

Destroyer::~Destroyer() {
    libusb_context* ctx;
    {
        std::lock_guard<std::mutex> lock(contextMutex());
        ctx = sharedContext;
        sharedContext = nullptr;
        tornDown = true;
        pendingTeardown = nullptr;
    }
    handler_->stop();
    handler_->deleteLater(); // runs in the event thread as it finishes
    eventThread_->quit();
    if (!eventThread_->wait(threadStopTimeoutMs)) {
        // Still inside libusb: freeing the context now would pull it away under the thread.
        qCCritical(readerLog).nospace().noquote() << "QUSB event thread did not stop; context kept";
        return;
    }
    delete eventThread_;
    std::lock_guard<std::mutex> done(eventThreadDone);
    {
        // Handles and devices still alive close and unreference on this context later.
        std::lock_guard<std::mutex> lock(contextMutex());
        if (liveHolders > 0) {
            contextLeftToHandles = ctx;
            return;
        }
    }
    libusb_exit(ctx);
}

void Teardown::acquire() {
    std::lock_guard<std::mutex> lock(contextMutex());
    ++liveHolders;
}

void Teardown::release() {
    libusb_context* last = nullptr;
    {
        std::lock_guard<std::mutex> lock(contextMutex());
        if (--liveHolders == 0)
            std::swap(last, contextLeftToHandles);
    }
    if (last)
        libusb_exit(last);
}

bool Teardown::handleEvents(int timeoutMs) {
    libusb_context* kept;
    {
        std::lock_guard<std::mutex> lock(contextMutex());
        kept = contextLeftToHandles;
    }
    // The caller is a holder, so the context stays while this runs.
    if (!kept)
        return false;
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    libusb_handle_events_timeout_completed(kept, &timeout, nullptr);
    return true;
}

bool Teardown::done() {
    std::lock_guard<std::mutex> lock(contextMutex());
    return tornDown;
}

} // namespace QUSB
