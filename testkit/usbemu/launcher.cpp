/*
 * Serves emulated USB devices from this process while one child command runs against them.
 * launcherMain gets the preload library in place, parses the options, adds the devices to a
 * Launcher and calls run, which stays in the Qt event loop until the child finishes or fails to
 * start. Signals travel from the handler through a pipe into that loop, where they unplug the
 * devices, plug them back in or go on to the child. The pipe and the last forwarded signal are
 * globals because a signal handler gets no context pointer, so a process can have one run at a
 * time.
 */
#include "launcher.h"

#include "preload.h"
#include "registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UsbEmu {

namespace {

int signalPipe[2] = {-1, -1};
int lastSignal = 0;

// Does nothing but write, which is async-signal-safe. The pipe is non-blocking, so a full pipe
// makes the call fail at once instead of hanging the interrupted thread.
void onSignal(int signal) {
    const char number = char(signal);
    const ssize_t written = ::write(signalPipe[1], &number, 1);
    (void)written;
}

} // namespace

// A testbed that could not be set up shows only in errorString(), so callers check that before
// adding devices.
Launcher::Launcher() {
    if (!testbed_.isValid())
        error_ = testbed_.errorString();
}

bool Launcher::addDevice(const QString& modelName) {
    const ModelType* type = findModel(modelName);
    if (!type) {
        error_ = QStringLiteral("unknown device model \"%1\" (known: %2)")
                     .arg(modelName, modelNames().join(QStringLiteral(", ")));
        return false;
    }
    EmulatedDevice* device = testbed_.addDevice(type->device, type->create());
    if (!device) {
        error_ = testbed_.errorString();
        return false;
    }
    devices_.push_back(device);
    return true;
}

void Launcher::unplugAll() {
    for (EmulatedDevice* device : devices_)
        device->unplug();
}

void Launcher::plugBackAll() {
    // Taken by reference so that the new device replaces the old pointer in devices_ and the next
    // unplugAll reaches it. When plugging back fails the old pointer stays, and a later SIGUSR2
    // tries again.
    for (EmulatedDevice*& device : devices_) {
        if (device->isPlugged())
            continue;
        if (EmulatedDevice* back = testbed_.plugBack(device))
            device = back;
        else
            qWarning("usb-launch: %s", qPrintable(testbed_.errorString()));
    }
}

int Launcher::run(const QStringList& command) {
    if (command.isEmpty()) {
        error_ = QStringLiteral("no command");
        return 127;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("UMOCKDEV_DIR"), testbed_.rootDir());
    environment.insert(
        QStringLiteral("LD_PRELOAD"),
        QString::fromStdString(childPreload(
            qgetenv("LD_PRELOAD").isEmpty() ? nullptr : qgetenv("LD_PRELOAD").constData())));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    child.setProgram(command.first());
    child.setArguments(command.mid(1));

    // Signals arrive through a pipe so that forwarding runs in the event loop, not in a handler.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = QStringLiteral("cannot create signal pipe");
        return 127;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    lastSignal = 0;
    QObject::connect(&notifier, &QSocketNotifier::activated, [this, &child] {
        char number = 0;
        // Reads until the pipe is empty, since several signals may be waiting for one activation;
        // the non-blocking read end is what ends the loop.
        while (::read(signalPipe[0], &number, 1) == 1) {
            if (number == SIGUSR1) {
                unplugAll();
            } else if (number == SIGUSR2) {
                plugBackAll();
            } else {
                lastSignal = number;
                // processId() is 0 while no child is running, and kill with pid 0 would signal the
                // launcher's whole process group.
                if (child.processId() > 0)
                    ::kill(pid_t(child.processId()), number);
            }
        }
    });
    // Installed only once the pipe exists, because onSignal writes to it.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int handled : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaction(handled, &action, nullptr);

    int code = 0;
    QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     [&code](int exitCode, QProcess::ExitStatus status) {
                         // A child killed by a forwarded SIGTERM (15) gives 128 + 15 = 143; one
                         // that crashes with nothing forwarded gives 128. A child that handles the
                         // signal and exits normally keeps its own exit code.
                         code = status == QProcess::NormalExit ? exitCode : 128 + lastSignal;
                         QCoreApplication::exit(0);
                     });
    QObject::connect(&child, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        // QProcess emits no finished signal when the start fails, so the loop has to be ended
        // here. A crash is reported here too, but finished follows it and sets the code.
        if (error == QProcess::FailedToStart) {
            error_ =
                QStringLiteral("cannot start %1: %2").arg(command.first(), child.errorString());
            code = 127;
            QCoreApplication::exit(0);
        }
    });
    child.start();
    QCoreApplication::exec();

    // Default handling comes back before the pipe is closed, so no handler can write to a closed
    // descriptor.
    for (int handled : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        signal(handled, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
    return code;
}

int launcherMain(int argc, char** argv) {
    // Runs before QCoreApplication exists, as a re-execution replaces the whole process and passes
    // argv on untouched.
    if (!ensurePreloaded(argc, argv))
        return 127;
    QCoreApplication app(argc, argv);
    registerBuiltinModels();
    QTextStream err(stderr);
    QStringList arguments = app.arguments().mid(1);
    const int separator = arguments.indexOf(QStringLiteral("--"));
    // For "--device a -- prog -x" the options are "--device a" and the command is "prog -x".
    // Without a separator everything counts as options and the command stays empty, which ends in
    // the usage text.
    const QStringList options = separator < 0 ? arguments : arguments.mid(0, separator);
    const QStringList command = separator < 0 ? QStringList() : arguments.mid(separator + 1);
    QStringList models;
    for (int i = 0; i < options.size(); ++i) {
        // A trailing --device with no name after it fails this test and falls through to the usage
        // text.
        if (options[i] == QLatin1String("--device") && i + 1 < options.size()) {
            models << options[++i];
        } else if (options[i] == QLatin1String("--list")) {
            for (const QString& name : modelNames())
                err << name << ": " << findModel(name)->description << '\n';
            return 0;
        } else {
            err << "usage: usb-launch [--device NAME]... [--list] -- command [args...]\n"
                   "(SIGUSR1 unplugs the devices, SIGUSR2 plugs them back in)\n";
            return 127;
        }
    }
    if (command.isEmpty()) {
        err << "usage: usb-launch [--device NAME]... [--list] -- command [args...]\n";
        return 127;
    }
    // The launched program writes fixed file names (the reader's photo) in its temporary folder;
    // named after the program that started usb-launch, tests side by side keep theirs apart.
    if (qEnvironmentVariableIsEmpty(TemporaryNameVariable)) {
        // A value already in the environment is kept. The comm file ends with a newline, hence the
        // trimming; run() later copies the variable into the child's environment.
        QFile parent(QStringLiteral("/proc/%1/comm").arg(::getppid()));
        if (parent.open(QIODevice::ReadOnly))
            qputenv(TemporaryNameVariable, parent.readAll().trimmed());
    }
    Launcher launcher;
    if (!launcher.errorString().isEmpty()) {
        err << "usb-launch: " << launcher.errorString() << '\n';
        return 127;
    }
    for (const QString& model : models) {
        if (!launcher.addDevice(model)) {
            err << "usb-launch: " << launcher.errorString() << '\n';
            return 127;
        }
    }
    const int code = launcher.run(command);
    // 127 can also be the child's own exit code, so a message is printed only when the launcher
    // recorded an error.
    if (code == 127 && !launcher.errorString().isEmpty())
        err << "usb-launch: " << launcher.errorString() << '\n';
    return code;
}

} // namespace UsbEmu
