#include "launcher.h"

#include "preload.h"
#include "registry.h"

#include <QCoreApplication>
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

void onSignal(int signal) {
    const char number = char(signal);
    const ssize_t written = ::write(signalPipe[1], &number, 1);
    (void)written;
}

} // namespace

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
    if (!testbed_.addDevice(type->device, type->create())) {
        error_ = testbed_.errorString();
        return false;
    }
    return true;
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
    QObject::connect(&notifier, &QSocketNotifier::activated, [&child] {
        char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1) {
            lastSignal = number;
            if (child.processId() > 0)
                ::kill(pid_t(child.processId()), number);
        }
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int code = 0;
    QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     [&code](int exitCode, QProcess::ExitStatus status) {
                         code = status == QProcess::NormalExit ? exitCode : 128 + lastSignal;
                         QCoreApplication::exit(0);
                     });
    QObject::connect(&child, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            error_ =
                QStringLiteral("cannot start %1: %2").arg(command.first(), child.errorString());
            code = 127;
            QCoreApplication::exit(0);
        }
    });
    child.start();
    QCoreApplication::exec();

    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
    return code;
}

int launcherMain(int argc, char** argv) {
    if (!ensurePreloaded(argc, argv))
        return 127;
    QCoreApplication app(argc, argv);
    registerBuiltinModels();
    QTextStream err(stderr);
    QStringList arguments = app.arguments().mid(1);
    const int separator = arguments.indexOf(QStringLiteral("--"));
    const QStringList options = separator < 0 ? arguments : arguments.mid(0, separator);
    const QStringList command = separator < 0 ? QStringList() : arguments.mid(separator + 1);
    QStringList models;
    for (int i = 0; i < options.size(); ++i) {
        if (options[i] == QLatin1String("--device") && i + 1 < options.size()) {
            models << options[++i];
        } else if (options[i] == QLatin1String("--list")) {
            for (const QString& name : modelNames())
                err << name << ": " << findModel(name)->description << '\n';
            return 0;
        } else {
            err << "usage: usb-launch [--device NAME]... [--list] -- command [args...]\n";
            return 127;
        }
    }
    if (command.isEmpty()) {
        err << "usage: usb-launch [--device NAME]... [--list] -- command [args...]\n";
        return 127;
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
    if (code == 127 && !launcher.errorString().isEmpty())
        err << "usb-launch: " << launcher.errorString() << '\n';
    return code;
}

} // namespace UsbEmu
