#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

// The bridge's part of "IDCardReaderConfig.ini" (beside the program, the file
// the reader object reads its reader choice from): group "Bridge".
//   port              the loopback port of pages and WebSocket (default 17400)
//   allowedOrigins    origins of the pages that may connect besides the
//                     bridge's own, comma-separated, matched exactly
//   cardImageQuality  JPEG quality of the picture of both card faces sent
//                     after a read; 0 sends none (default 90)
struct BridgeSettings {
    static constexpr const char* Group = "Bridge";
    static constexpr quint16 DefaultPort = 17400;
    static constexpr int DefaultCardImageQuality = 90;

    quint16 port = DefaultPort;
    // Absent: only the bridge's own pages.
    std::optional<QStringList> allowedOrigins;
    int cardImageQuality = DefaultCardImageQuality;
    // How long the maker's reader stays open after a call (not in the file).
    int readerIdleCloseMs = 5000;
    // Values that were not understood, one sentence each; their defaults apply.
    QStringList problems;

    // From `settings`, group "Bridge", over `base`: a value not understood
    // leaves base's (problems start empty).
    static BridgeSettings read(QSettings& settings, const BridgeSettings& base);
    static BridgeSettings read(QSettings& settings) { return read(settings, BridgeSettings()); }
    // Group "Bridge" of each file in turn, a later file's key winning; every
    // mistake logged, and a spoilt site list dropped (the bridge's own pages only).
    static BridgeSettings readFiles(const QStringList& paths);
};
