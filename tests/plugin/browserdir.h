#pragma once

#include "programrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

// A browser's folder for the test host: nphost copied into a folder of its
// own, since the plug-in reads "IDCardReaderConfig.ini" from the host
// program's directory, with the libraries a browser folder would hold beside
// it (the sdtapi desk-reader stand-in, the photo decoder stand-in).
class BrowserDir {
public:
    struct Run {
        int exitCode = -1;
        QStringList lines; // one per step: "STEP = VALUE" or "STEP ! MESSAGE"
        QString log;       // standard error: the plug-in's log and the host's complaints
        QStringList steps; // the steps given, in order: one line each
        // What the page got for the first `step`: "= VALUE" or "! MESSAGE".
        QString answer(const QString& step) const {
            const int index = steps.indexOf(step);
            const QString line = lines.value(index);
            if (index < 0 || !line.startsWith(step + ' '))
                return QStringLiteral("<no line for %1>").arg(step);
            return line.mid(step.size() + 1);
        }
    };

    BrowserDir() {
        const QDir bin(QCoreApplication::applicationDirPath());
        for (const char* file : {"nphost", "libsdtapi.so", "libwlt.so"}) {
            if (!QFile::copy(bin.filePath(file), dir.filePath(file)))
                error += QStringLiteral("cannot copy %1; ").arg(file);
        }
        plugin = bin.filePath("npCardBridge.so");
    }

    QString errorString() const { return error; }
    QString path(const QString& name) const { return dir.filePath(name); }

    // The configuration file's text; empty removes the file.
    void configure(const QByteArray& ini) {
        QFile::remove(path("IDCardReaderConfig.ini"));
        if (ini.isEmpty())
            return;
        QFile file(path("IDCardReaderConfig.ini"));
        if (file.open(QIODevice::WriteOnly))
            file.write(ini);
    }

    // Runs nphost with `arguments` (options and steps), steered by `scenario`,
    // with the emulated maker's reader attached when `withUsbReader`.
    Run run(const QStringList& arguments, const QByteArray& scenario = "{}",
            bool withUsbReader = false) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CARDKIT_SCENARIO", QString::fromUtf8(scenario));
        QStringList command = QStringList{path("nphost"), "--plugin", plugin} + arguments;
        QString program = command.takeFirst();
        if (withUsbReader) {
            command = QStringList{"--device", "vr7400", "--", program} + command;
            program = QStringLiteral("usb-launch");
        }
        const CardKit::ProgramRun done = CardKit::runProgram(program, command, environment);
        Run result;
        const QStringList valued{"--plugin", "--mime", "--page", "--browser"};
        for (int i = 0; i < arguments.size(); ++i) {
            if (valued.contains(arguments.at(i)))
                ++i;
            else if (!arguments.at(i).startsWith("--"))
                result.steps << arguments.at(i);
        }
        result.exitCode = done.exitCode;
        result.lines = QString::fromUtf8(done.out).split('\n', Qt::SkipEmptyParts);
        result.log = QString::fromUtf8(done.err);
        return result;
    }

private:
    QTemporaryDir dir;
    QString plugin;
    QString error;
};
