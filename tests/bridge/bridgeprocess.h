#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// cardbridge as a person runs it: copied into a folder of its own (it reads
// "IDCardReaderConfig.ini" beside itself, the reader library loads the photo
// decoder and the desk-reader library from there too) and started under
// usb-launch with the emulated maker's reader attached.
class BridgeProcess {
public:
    BridgeProcess() {
        const QDir bin(QCoreApplication::applicationDirPath());
        for (const char* file : {"cardbridge", "libsdtapi.so", "libwlt.so"}) {
            if (!QFile::copy(bin.filePath(file), dir.filePath(file)))
                error += QStringLiteral("cannot copy %1; ").arg(file);
        }
        launcher = bin.filePath("usb-launch");
    }
    ~BridgeProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString errorString() const { return error; }
    QString path(const QString& name) const { return dir.filePath(name); }

    void configure(const QByteArray& ini) {
        QFile file(path("IDCardReaderConfig.ini"));
        if (file.open(QIODevice::WriteOnly))
            file.write(ini);
    }

    // Starts the bridge and waits until it names its demo page; false when it
    // exits first or takes too long.
    bool start(const QStringList& arguments = {"--port", "0"}) {
        process.setProgram(launcher);
        process.setArguments(QStringList{"--device", "vr7400", "--", path("cardbridge")} +
                             arguments);
        process.start();
        static const QRegularExpression page(QStringLiteral("^Demo page: (http://\\S+)$"),
                                             QRegularExpression::MultilineOption);
        QElapsedTimer timer;
        timer.start();
        while (process.state() != QProcess::NotRunning && timer.elapsed() < 30000) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
            const QRegularExpressionMatch match = page.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                pageUrl = QUrl(match.captured(1));
                return true;
            }
        }
        return false;
    }

    // SIGTERM, as a service manager stops it; the exit code, -1 when it does not end.
    int stop() {
        process.terminate();
        if (!process.waitForFinished(20000))
            return -1;
        out += process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // What it wrote on standard error so far: its log.
    QString log() {
        err += process.readAllStandardError();
        return QString::fromUtf8(err);
    }

    QProcess process;
    QUrl pageUrl;
    QByteArray out;

private:
    QTemporaryDir dir;
    QString launcher;
    QString error;
    QByteArray err;
};
