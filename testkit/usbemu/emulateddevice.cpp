// GLib first: Qt's "signals" keyword would break its headers.
#include <umockdev.h>

#include "emulateddevice.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
// sys/ioctl.h must come first.
#include <linux/usbdevice_fs.h>

namespace UsbEmu {

namespace {

// Linux pipes take a write of this size whole or not at all, so updateReadiness can fill the FIFO
// page by page and free one page with a single read.
constexpr int fifoPage = 4096;

// Low byte first, as USB descriptors require: 0x5000 becomes 00 50.
void put16(QByteArray& out, int value) {
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// Resolves client memory; the caller owns the result (null when the client gave a bad pointer).
UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* result = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error)
        g_error_free(error);
    return result;
}

} // namespace

// One URB of one client, from submission until it is reaped or dropped.
struct EmulatedDevice::Urb {
    UMockdevIoctlClient* client = nullptr;
    UMockdevIoctlData* urb = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    unsigned char type = 0;
    unsigned char endpoint = 0;
    int length = 0;
    int actual = 0;
    int status = 0;
    QByteArray outData; // OUT bytes, kept for paused delivery
    QByteArray inData;  // IN bytes, copied into the client's buffer on umockdev's thread at reap

    bool isIn() const { return endpoint & 0x80; }
    ~Urb() {
        if (buffer)
            g_object_unref(buffer);
        if (urb)
            g_object_unref(urb);
        if (client)
            g_object_unref(client);
    }
};

EmulatedDevice::EmulatedDevice(UMockdevTestbed* testbed, const QString& rootDir, int bus,
                               int address, const DeviceDescription& description,
                               std::unique_ptr<DeviceModel> model)
    : testbed_(testbed), rootDir_(rootDir), bus_(bus), address_(address), description_(description),
      model_(std::move(model)) {
    // Bus 1, address 2 gives /dev/bus/usb/001/002.
    devNode_ = QString::asprintf("/dev/bus/usb/%03d/%03d", bus_, address_);
    // From here on the model's sends go to this device. What it sent earlier stays in its early_
    // list until attach fetches it.
    model_->bind(this);
}

EmulatedDevice::~EmulatedDevice() {
    if (handler_) {
        GError* error = nullptr;
        // The handler is detached and its signals disconnected first, so that ioctl callbacks stop
        // before the queues they work on are emptied.
        umockdev_testbed_detach_ioctl(testbed_, QFile::encodeName(devNode_).constData(), &error);
        if (error)
            g_error_free(error);
        g_signal_handlers_disconnect_by_data(handler_, this);
        g_object_unref(handler_);
    }
    // Must come before mutex_ is taken. Unbinding takes the model's deviceMutex_, and a model's
    // send holds that lock while queueIn takes mutex_; the opposite order here could deadlock.
    releaseModel();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* queue : {&pendingIn_, &pausedOut_, &completed_}) {
        for (Urb* urb : *queue)
            delete urb;
        queue->clear();
    }
    for (UMockdevIoctlClient* client : clients_) {
        g_signal_handlers_disconnect_by_data(client, this);
        g_object_unref(client);
    }
    clients_.clear();
    if (fifo_ >= 0)
        ::close(fifo_);
}

// Builds the 18-byte device descriptor followed directly by the 32-byte configuration block.
// answerControl splits the result at byte 18, so that boundary must stay.
QByteArray EmulatedDevice::descriptors() const {
    QByteArray d;
    // Device descriptor.
    d.append(char(18)).append(char(1));
    put16(d, 0x0200);
    d.append(char(0)).append(char(0)).append(char(0)).append(char(64));
    put16(d, description_.vendorId);
    put16(d, description_.productId);
    put16(d, 0x0100);
    d.append(char(0)).append(char(0)).append(char(0)).append(char(1));
    // Configuration, interface and the two endpoints.
    d.append(char(9)).append(char(2));
    // Total length of the configuration block: configuration 9, interface 9 and two endpoints of 7
    // make 32. It has to follow any change to the descriptors below.
    put16(d, 9 + 9 + 7 + 7);
    // One interface, and configuration value 1, matching the bConfigurationValue attribute that
    // attach sets.
    d.append(char(1)).append(char(1)).append(char(0)).append(char(0x80)).append(char(50));
    d.append(char(9)).append(char(4)).append(char(description_.interfaceNumber)).append(char(0));
    d.append(char(2)).append(char(0xff)).append(char(0)).append(char(0)).append(char(0));
    for (quint8 endpoint : {description_.outEndpoint, description_.inEndpoint}) {
        // Transfer type 2 is bulk, the only kind submitUrb accepts on these two endpoints.
        d.append(char(7)).append(char(5)).append(char(endpoint)).append(char(2));
        put16(d, description_.maxPacketSize);
        d.append(char(0));
    }
    return d;
}

// Builds the sysfs entry, the FIFO node and the ioctl handler in that order, and announces the
// device last, when a host can already open it. On failure it fills in the error text and returns
// false; what was opened by then is released by the destructor.
bool EmulatedDevice::attach(QString* error) {
    const QByteArray name = QByteArray::number(bus_) + "-" + QByteArray::number(address_ - 1);
    const QByteArray busnum = QByteArray::number(bus_) + "\n";
    const QByteArray devnum = QByteArray::number(address_) + "\n";
    // Linux numbers USB nodes with 128 minors per bus: bus 1, address 2 gives 189:1, and bus 2,
    // address 2 gives 189:129.
    const QByteArray dev = "189:" + QByteArray::number((bus_ - 1) * 128 + address_ - 1) + "\n";
    const QByteArray vendor =
        QByteArray::number(description_.vendorId, 16).rightJustified(4, '0') + "\n";
    const QByteArray product =
        QByteArray::number(description_.productId, 16).rightJustified(4, '0') + "\n";
    const QByteArray devName = QFile::encodeName(devNode_);
    gchar* sysPath = umockdev_testbed_add_device(
        testbed_, "usb", name.constData(), nullptr, "busnum", busnum.constData(), "devnum",
        devnum.constData(), "speed", "480\n", "bConfigurationValue", "1\n", "dev", dev.constData(),
        "idVendor", vendor.constData(), "idProduct", product.constData(), nullptr, "DEVNAME",
        devName.constData(), "DEVTYPE", "usb_device", nullptr);
    if (!sysPath) {
        *error = QStringLiteral("umockdev could not add device ") + QString::fromLatin1(name);
        return false;
    }
    sysPath_ = QString::fromLocal8Bit(sysPath);
    const QByteArray descriptorBytes = descriptors();
    umockdev_testbed_set_attribute_binary(
        testbed_, sysPath, "descriptors",
        reinterpret_cast<guint8*>(const_cast<char*>(descriptorBytes.constData())),
        descriptorBytes.size());
    g_free(sysPath);

    // The node is a FIFO so that libusb's poll(POLLOUT) on it sleeps until a URB is reapable.
    const QString node = rootDir_ + devNode_;
    QDir().mkpath(QFileInfo(node).absolutePath());
    const QByteArray nodePath = QFile::encodeName(node);
    // A FIFO already present at this path is reused.
    if (mkfifo(nodePath.constData(), 0666) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create FIFO ") + node;
        return false;
    }
    // Opened for both directions, the FIFO needs no peer, and this one descriptor can both fill
    // and drain it. Without O_NONBLOCK the filling loop would hang once the FIFO is full.
    fifo_ = ::open(nodePath.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ < 0) {
        *error = QStringLiteral("cannot open FIFO ") + node;
        return false;
    }

    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::onIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&EmulatedDevice::onClientConnected),
                     this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before the handler is attached, because an ioctl arriving at once would otherwise be
        // refused with ENODEV. queueIn also drops packets while this is false.
        plugged_ = true;
        updateReadiness();
    }
    GError* gerror = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, devName.constData(), handler_, &gerror)) {
        *error = QStringLiteral("cannot attach ioctl handler: ") +
                 QString::fromUtf8(gerror ? gerror->message : "unknown");
        if (gerror)
            g_error_free(gerror);
        return false;
    }
    // Queued before the "add" event, so the early packets are already waiting when a host reacts
    // to it.
    queueIn(model_->takeEarlyPackets());
    // Announces the device to a libusb that is already running; harmless otherwise.
    umockdev_testbed_uevent(testbed_, QFile::encodeName(sysPath_).constData(), "add");
    return true;
}

// Removes the device in two locked stages with the "remove" event sent between them, unlocked. A
// second call during or after the removal does nothing.
void EmulatedDevice::unplug() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plugged_ || removing_)
            return;
        // While this is set, queueIn drops new packets and submitUrb parks OUT transfers in
        // pausedOut_, so they fail together with the others below instead of reaching the model.
        removing_ = true;
        inPackets_.clear();
    }
    // Listeners hear of the removal before any transfer fails: a host that sees the failure
    // may close its libusb context at once, and umockdev aborts the whole process when a
    // listener's event socket vanishes while the remove event is on its way to it.
    const QByteArray sysPath = QFile::encodeName(sysPath_);
    umockdev_testbed_uevent(testbed_, sysPath.constData(), "remove");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plugged_ = false;
        removing_ = false;
        while (!pendingIn_.empty()) {
            // The transfers only move to completed_; the client still has to reap them, which
            // handleIoctl allows after the device is gone.
            complete(pendingIn_.front(), -ESHUTDOWN);
            pendingIn_.pop_front();
        }
        while (!pausedOut_.empty()) {
            complete(pausedOut_.front(), -ESHUTDOWN);
            pausedOut_.pop_front();
        }
        updateReadiness();
    }
    umockdev_testbed_remove_device(testbed_, sysPath.constData());
}

// Delivered means reaped: a completed IN transfer that still holds data counts as outstanding
// until its client has collected it.
bool EmulatedDevice::inDelivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool unreaped = std::any_of(completed_.begin(), completed_.end(), [](Urb* urb) {
        return urb->isIn() && !urb->inData.isEmpty();
    });
    return inPackets_.empty() && !unreaped;
}

std::unique_ptr<DeviceModel> EmulatedDevice::releaseModel() {
    // onIoctl and setOutPaused hold this lock while they call the model, so the release waits for
    // a running call. Later calls find model_ null and skip it.
    std::lock_guard<std::mutex> lock(modelMutex_);
    if (model_)
        model_->bind(nullptr);
    return std::move(model_);
}

bool EmulatedDevice::isPlugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

// Fails the oldest waiting IN transfer at once. With none waiting, the code is kept in failIn_ for
// the next one submitted. The value goes into the URB status unchanged, hence the negative errno.
void EmulatedDevice::failNextIn(int negativeErrno) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pendingIn_.empty()) {
        complete(pendingIn_.front(), negativeErrno);
        pendingIn_.pop_front();
        updateReadiness();
        return;
    }
    failIn_ = negativeErrno;
}

void EmulatedDevice::failNextOut(int negativeErrno) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Affects only the next OUT transfer submitted; those already held by a pause are left alone.
    failOut_ = negativeErrno;
}

void EmulatedDevice::setOutPaused(bool paused) {
    // The model lock is taken first and kept while the held transfers are delivered: a transfer
    // the host submits once they complete must reach the model after them.
    std::lock_guard<std::mutex> modelLock(modelMutex_);
    std::vector<QByteArray> toModel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outPaused_ = paused;
        if (paused)
            return;
        while (!pausedOut_.empty()) {
            Urb* urb = pausedOut_.front();
            pausedOut_.pop_front();
            // The bytes are copied because the client may reap the URB, and so delete it, as soon
            // as mutex_ is released.
            toModel.push_back(urb->outData);
            urb->actual = urb->length;
            complete(urb, 0);
        }
        updateReadiness();
    }
    if (!model_)
        return;
    // mutex_ is free again here, so the model can answer from inside received: its send reaches
    // queueIn, which takes that lock.
    for (const QByteArray& data : toModel)
        model_->received(data);
}

void EmulatedDevice::setDiscardIgnored(bool ignored) {
    std::lock_guard<std::mutex> lock(mutex_);
    discardIgnored_ = ignored;
}

DeviceCounters EmulatedDevice::counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

int EmulatedDevice::pendingInTransfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops closed clients first, so their abandoned transfers are not counted.
    pruneClients();
    return int(pendingIn_.size());
}

int EmulatedDevice::queuedInPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(inPackets_.size());
}

int EmulatedDevice::connectedClients() const {
    std::lock_guard<std::mutex> lock(mutex_);
    pruneClients();
    return int(clients_.size());
}

void EmulatedDevice::queueIn(std::vector<QByteArray> packets) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_ || removing_)
        return;
    pruneClients();
    for (QByteArray& packet : packets)
        inPackets_.push_back(std::move(packet));
    // Filling may complete transfers, so the FIFO state is brought up to date only afterwards.
    fillPendingIn();
    updateReadiness();
}

// --- umockdev worker thread ---------------------------------------------------------------------

int EmulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto* device = static_cast<EmulatedDevice*>(self);
    std::vector<QByteArray> toModel;
    bool resetSeen = false;
    long result = 0;
    int error = 0;
    {
        // The device's state changes under mutex_ only. Data meant for the model is collected in
        // toModel and passed on after the lock is released, since the model may send from inside
        // received.
        std::lock_guard<std::mutex> lock(device->mutex_);
        device->pruneClients();
        device->handleIoctl(client, toModel, resetSeen, result, error);
        device->updateReadiness();
    }
    if (resetSeen || !toModel.empty()) {
        std::lock_guard<std::mutex> lock(device->modelMutex_);
        if (device->model_) {
            if (resetSeen)
                device->model_->reset();
            for (const QByteArray& data : toModel)
                device->model_->received(data);
        }
    }
    // Completed last: the client's ioctl returns only after the model has handled the data, so a
    // model that blocks in received holds up the host's submit call.
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

void EmulatedDevice::onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                       void* self) {
    auto* device = static_cast<EmulatedDevice*>(self);
    std::lock_guard<std::mutex> lock(device->mutex_);
    // This reference belongs to clients_ and is given back in dropClient or the destructor. Each
    // URB holds another one of its own.
    device->clients_.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
    g_signal_connect(client, "notify::connected", G_CALLBACK(&EmulatedDevice::onClientNotify),
                     device);
}

// umockdev 0.17 clears a client's "connected" without notifying, so clients are also checked
// whenever the device is touched.
void EmulatedDevice::pruneClients() const {
    // The const getters prune too, hence the cast. The caller must already hold mutex_.
    auto* self = const_cast<EmulatedDevice*>(this);
    // Runs backwards because dropClient erases the entry at i; the entries still to be visited
    // keep their indexes.
    for (size_t i = clients_.size(); i-- > 0;) {
        if (!umockdev_ioctl_client_get_connected(clients_[i]))
            self->dropClient(clients_[i]);
    }
    self->updateReadiness();
}

// A client whose file descriptor closed: its URBs can never be reaped.
void EmulatedDevice::onClientNotify(UMockdevIoctlClient* client, void*, void* self) {
    if (umockdev_ioctl_client_get_connected(client))
        return;
    auto* device = static_cast<EmulatedDevice*>(self);
    std::lock_guard<std::mutex> lock(device->mutex_);
    device->dropClient(client);
    device->updateReadiness();
}

void EmulatedDevice::handleIoctl(UMockdevIoctlClient* client, std::vector<QByteArray>& toModel,
                                 bool& resetSeen, long& result, int& error) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    result = 0;
    error = 0;
    // Handled before the plugged_ check, so that a client can still collect the transfers that
    // unplug failed. This is what the REAP_AFTER_DISCONNECT capability below promises.
    if (request == USBDEVFS_REAPURBNDELAY) {
        result = reapUrb(client, error);
        return;
    }
    if (!plugged_) {
        result = -1;
        error = ENODEV;
        return;
    }
    auto interfaceArgument = [&]() -> int {
        UMockdevIoctlData* data = resolve(arg, 0, sizeof(unsigned int));
        // A bad pointer gives -1, which matches no real interface number, so the claim or release
        // ends in EINVAL.
        if (!data)
            return -1;
        unsigned int value = 0;
        std::memcpy(&value, data->data, sizeof value);
        g_object_unref(data);
        return int(value);
    };
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* data = resolve(arg, 0, sizeof(quint32));
        if (!data) {
            result = -1;
            error = EFAULT;
            return;
        }
        const quint32 caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                             USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(data->data, &caps, sizeof caps);
        g_object_unref(data);
        return;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
        // The interface number leads both argument structures.
        if (interfaceArgument() != description_.interfaceNumber) {
            result = -1;
            error = EINVAL;
            return;
        }
        if (request == USBDEVFS_RELEASEINTERFACE)
            ++counters_.releases;
        else
            ++counters_.claims;
        return;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        result = -1;
        // ENODATA is how usbdevfs says that no kernel driver is bound, so libusb finds nothing to
        // detach.
        error = ENODATA;
        return;
    case USBDEVFS_RESET:
        ++counters_.resets;
        // Only noted here; onIoctl calls the model's reset once mutex_ is released.
        resetSeen = true;
        return;
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
        // Accepted without any effect: the emulation keeps no halt, alternate setting or
        // configuration state.
        return;
    case USBDEVFS_SUBMITURB:
        result = submitUrb(client, toModel, error);
        return;
    case USBDEVFS_DISCARDURB:
        result = discardUrb(client, error);
        return;
    default:
        qWarning("usbemu: unhandled usbdevfs ioctl 0x%lx on %s", request, qPrintable(devNode_));
        result = -1;
        error = ENOTTY;
        return;
    }
}

// Takes over one transfer from the client. A return of 0 means only that it was accepted: its
// outcome, including an injected failure, is reported when it is reaped. A return of -1 refuses
// it, and the unique_ptr frees the URB.
long EmulatedDevice::submitUrb(UMockdevIoctlClient* client, std::vector<QByteArray>& toModel,
                               int& error) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* urbData = resolve(arg, 0, sizeof(struct usbdevfs_urb));
    if (!urbData) {
        error = EFAULT;
        return -1;
    }
    auto* raw = reinterpret_cast<struct usbdevfs_urb*>(urbData->data);
    std::unique_ptr<Urb> urb(new Urb);
    urb->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    // Takes over the reference from resolve, so each return below releases it along with the URB.
    urb->urb = urbData;
    urb->type = raw->type;
    urb->endpoint = raw->endpoint;
    urb->length = raw->buffer_length;
    if (urb->length > 0) {
        // Follows the buffer pointer stored inside the client's URB. A transfer of length zero has
        // no buffer, which later code has to allow for.
        urb->buffer = resolve(urbData, offsetof(struct usbdevfs_urb, buffer), urb->length);
        if (!urb->buffer) {
            error = EFAULT;
            return -1;
        }
    }

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        answerControl(urb.release());
        return 0;
    }
    if (urb->type != USBDEVFS_URB_TYPE_BULK ||
        (urb->endpoint != description_.inEndpoint && urb->endpoint != description_.outEndpoint)) {
        error = EINVAL;
        return -1;
    }
    if (urb->isIn()) {
        pendingIn_.push_back(urb.release());
        // failIn_ is stored only while no IN transfer is waiting, so the one just queued is the
        // one to fail.
        if (failIn_) {
            complete(pendingIn_.back(), failIn_);
            pendingIn_.pop_back();
            failIn_ = 0;
        }
        fillPendingIn();
        return 0;
    }
    // Counts every accepted OUT transfer, including those failed on purpose or held back.
    ++counters_.outTransfers;
    if (failOut_) {
        complete(urb.release(), failOut_);
        failOut_ = 0;
        return 0;
    }
    urb->outData = QByteArray(
        reinterpret_cast<const char*>(urb->buffer ? urb->buffer->data : nullptr), urb->length);
    // Held without completing: setOutPaused(false) hands it to the model, unplug fails it, and a
    // discard or a closed client removes it.
    if (outPaused_ || removing_) {
        pausedOut_.push_back(urb.release());
        return 0;
    }
    toModel.push_back(urb->outData);
    urb->actual = urb->length;
    complete(urb.release(), 0);
    return 0;
}

// Answers a control transfer at once, on all paths by completing it, so ownership passes to
// completed_. Device and configuration descriptor reads succeed; any other request ends in -EPIPE,
// the status of a stalled endpoint.
void EmulatedDevice::answerControl(Urb* urb) {
    // Setup packet: bmRequestType, bRequest, wValue, wIndex, wLength; data follows it.
    const guint8* setup = urb->buffer ? urb->buffer->data : nullptr;
    if (!setup || urb->length < 8) {
        complete(urb, -EPIPE);
        return;
    }
    const int requestType = setup[0];
    const int request = setup[1];
    // The high byte of wValue is the descriptor type, 1 for device and 2 for configuration. The
    // low byte, the index, is not looked at.
    const int descriptorType = setup[3];
    const int wanted = setup[6] | (setup[7] << 8);
    if (requestType == 0x80 && request == 6 && (descriptorType == 1 || descriptorType == 2)) {
        const QByteArray all = descriptors();
        const QByteArray answer = descriptorType == 1 ? all.left(18) : all.mid(18);
        // The first 8 bytes of the buffer are the setup packet, so only the rest can hold data. A
        // host asking for 9 bytes of the configuration gets 9 of the 32 and can read the total
        // length from them.
        const int n = std::min({wanted, int(answer.size()), urb->length - 8});
        std::memcpy(urb->buffer->data + 8, answer.constData(), n);
        urb->actual = n;
        complete(urb, 0);
        return;
    }
    complete(urb, -EPIPE);
}

// Moves queued IN packets into pending IN URBs. A URB completes on a short packet or when full,
// so a host read larger than one packet waits for as many packets as fit, like on the bus.
void EmulatedDevice::fillPendingIn() {
    while (!pendingIn_.empty() && !inPackets_.empty()) {
        Urb* urb = pendingIn_.front();
        const QByteArray packet = inPackets_.front();
        inPackets_.pop_front();
        // With 64-byte packets, a 256-byte read takes packets of 64, 64 and 10 and completes with
        // 138 bytes at the short one; a 64-byte read completes after a single full packet.
        const int room = urb->length - urb->inData.size();
        // A 100-byte read has room for 36 bytes after its first 64. A second full packet overflows
        // it: 36 bytes are kept and the other 28 are lost, as the packet has already left the
        // queue.
        if (packet.size() > room) {
            // Babble: the host asked for less than the device sent.
            urb->inData += packet.left(room);
            pendingIn_.pop_front();
            complete(urb, -EOVERFLOW);
            continue;
        }
        urb->inData += packet;
        // An empty packet counts as short too, so it ends a read made up of full packets so far.
        if (packet.size() < description_.maxPacketSize || urb->inData.size() == urb->length) {
            pendingIn_.pop_front();
            ++counters_.inTransfers;
            complete(urb, 0);
        }
    }
}

// Hands the URB to completed_, where it waits to be reaped. The caller must take it out of its
// previous queue and see that updateReadiness runs afterwards, or a polling host is not woken.
void EmulatedDevice::complete(Urb* urb, int status) {
    urb->status = status;
    completed_.push_back(urb);
}

long EmulatedDevice::reapUrb(UMockdevIoctlClient* client, int& error) {
    for (auto it = completed_.begin(); it != completed_.end(); ++it) {
        Urb* urb = *it;
        // Clients share one list, but each reaps only its own transfers, in the order they
        // completed.
        if (urb->client != client)
            continue;
        completed_.erase(it);
        UMockdevIoctlData* slot = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
        if (!slot) {
            delete urb;
            error = EFAULT;
            return -1;
        }
        if (urb->isIn() && urb->type == USBDEVFS_URB_TYPE_BULK) {
            // IN data reaches the client's buffer only now. A transfer that failed after receiving
            // some packets still reports the bytes it got.
            urb->actual = urb->inData.size();
            if (urb->actual > 0)
                std::memcpy(urb->buffer->data, urb->inData.constData(), urb->actual);
        }
        auto* raw = reinterpret_cast<struct usbdevfs_urb*>(urb->urb->data);
        raw->status = urb->status;
        raw->actual_length = urb->actual;
        // Stores the address of the client's own URB in its slot, by which the client recognises
        // the finished transfer.
        umockdev_ioctl_data_set_ptr(slot, 0, urb->urb);
        g_object_unref(slot); // the argument and the slot keep what completion writes back
        delete urb;
        return 0;
    }
    // EAGAIN tells the client that nothing has finished yet, ENODEV that the device is gone and
    // none of its transfers are left to reap.
    error = plugged_ ? EAGAIN : ENODEV;
    return -1;
}

long EmulatedDevice::discardUrb(UMockdevIoctlClient* client, int& error) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    // The argument is the URB's address itself. It is only compared, so the memory behind it is
    // not resolved.
    std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, size_t(arg->data_len)));
    if (discardIgnored_) {
        error = EINVAL;
        return -1;
    }
    for (auto* queue : {&pendingIn_, &pausedOut_}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            Urb* urb = *it;
            // The client is compared as well, because two processes may use the same address for
            // different URBs.
            if (urb->client != client || urb->urb->client_addr != address)
                continue;
            queue->erase(it);
            ++counters_.discarded;
            // A discarded transfer still has to be reaped and then reports -ENOENT, as on a real
            // usbdevfs node.
            complete(urb, -ENOENT);
            return 0;
        }
    }
    // Also reached when the transfer has already completed, since completed_ is not searched; the
    // client then reaps it with its real status.
    error = EINVAL;
    return -1;
}

// Deletes the client's URBs in all three queues before giving up the reference in clients_. The
// caller holds mutex_ and updates the readiness afterwards, since completed_ may have become
// empty.
void EmulatedDevice::dropClient(UMockdevIoctlClient* client) {
    for (auto* queue : {&pendingIn_, &pausedOut_, &completed_}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if ((*it)->client == client) {
                delete *it;
                it = queue->erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (*it == client) {
            g_signal_handlers_disconnect_by_data(client, this);
            g_object_unref(client);
            clients_.erase(it);
            break;
        }
    }
}

// Keeps the FIFO full (poll sleeps) while nothing is reapable, with one free page otherwise.
void EmulatedDevice::updateReadiness() {
    if (fifo_ < 0)
        return;
    // An unplugged device counts as ready, so a sleeping host wakes up, tries to reap and learns
    // of the removal through ENODEV.
    const bool ready = !plugged_ || !completed_.empty();
    // Skips the FIFO calls when nothing changed, which matters because this runs after every
    // ioctl.
    if (ready == fifoReady_)
        return;
    static const QByteArray page(fifoPage, '\0');
    char sink[fifoPage];
    if (ready) {
        // One page out is enough to make the FIFO writable. EAGAIN only means that it was already
        // empty.
        if (::read(fifo_, sink, sizeof sink) < 0 && errno != EAGAIN)
            qWarning("usbemu: draining %s failed: %s", qPrintable(devNode_), strerror(errno));
    } else {
        // Writes until the FIFO refuses a whole page; being non-blocking, the call then fails
        // instead of waiting.
        while (::write(fifo_, page.constData(), page.size()) == page.size()) {
        }
    }
    fifoReady_ = ready;
}

// --- DeviceModel --------------------------------------------------------------------------------

DeviceModel::~DeviceModel() = default;

void DeviceModel::bind(EmulatedDevice* device) {
    // Waits for a send or unplugDevice in progress, so after bind(nullptr) returns the model no
    // longer touches the device.
    std::lock_guard<std::mutex> lock(deviceMutex_);
    device_ = device;
}

void DeviceModel::send(const QByteArray& data) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // Before a device is bound its packet size is unknown, so 64 is assumed.
    const int size = device_ ? device_->description().maxPacketSize : 64;
    std::vector<QByteArray> packets;
    // 150 bytes become packets of 64, 64 and 22. 128 bytes become two full packets with no empty
    // one behind them, and empty data queues nothing.
    for (int offset = 0; offset < data.size(); offset += size)
        packets.push_back(data.mid(offset, size));
    // deviceMutex_ stays held during the call, so the device cannot be unbound while it is in use.
    if (device_)
        device_->queueIn(std::move(packets));
    else
        early_.insert(early_.end(), packets.begin(), packets.end());
}

void DeviceModel::unplugDevice() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (device_)
        device_->unplug();
}

void DeviceModel::unplugDeviceOnceDelivered(int timeoutMs) {
    // The device lock is not held while waiting: the host's reaping and the model's own sends go
    // on meanwhile. Nothing to wait on but time, since reaping comes through umockdev's worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(deviceMutex_);
            // The device may have been unbound during a sleep, so the pointer is checked again on
            // each round.
            if (!device_)
                return;
            // Once the time is up the device goes anyway, and unplug throws away the packets still
            // queued.
            if (device_->inDelivered() || std::chrono::steady_clock::now() >= deadline) {
                device_->unplug();
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Unlike send, this keeps an empty packet, which lets a model end a host read that has taken only
// full packets.
void DeviceModel::sendPacket(const QByteArray& packet) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (device_)
        device_->queueIn({packet});
    else
        early_.push_back(packet);
}

std::vector<QByteArray> DeviceModel::takeEarlyPackets() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    std::vector<QByteArray> packets;
    // The swap leaves early_ empty, so attach gets these packets once and in the order they were
    // sent.
    packets.swap(early_);
    return packets;
}

} // namespace UsbEmu
