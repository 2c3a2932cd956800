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
//   locked            true: files read after this one may narrow allowedOrigins
//                     but not widen it (an administrator's /etc file over the
//                     users' ~/.config files); a value that is neither true
//                     nor false locks too
struct BridgeSettings {
    static constexpr const char* Group = "Bridge";
    static constexpr quint16 DefaultPort = 17400;
    static constexpr int DefaultCardImageQuality = 90;

    quint16 port = DefaultPort;
    // Absent: only the bridge's own pages.
    std::optional<QStringList> allowedOrigins;
    int cardImageQuality = DefaultCardImageQuality;
    // Set by a file: later files only narrow the site list. Never unset again.
    bool locked = false;
    // How long the maker's reader stays open after a call (not in the file).
    int readerIdleCloseMs = 5000;
    // What all connections together may have waiting, requests and unsent
    // answers, before new requests are answered busy (not in the file).
    static constexpr qint64 DefaultMaxWaitingBytes = 16 * 1024 * 1024;
    qint64 maxWaitingBytes = DefaultMaxWaitingBytes;
    // Values that were not understood, one sentence each; their defaults apply.
    QStringList problems;

    // From `settings`, group "Bridge", over `base`: a value not understood
    // leaves base's (problems start empty).
    static BridgeSettings read(QSettings& settings, const BridgeSettings& base);
    static BridgeSettings read(QSettings& settings) { return read(settings, BridgeSettings()); }
    // Group "Bridge" of each file in turn, a later file's key winning; every
    // mistake logged, and a spoilt site list dropped (the bridge's own pages only).
    // Once a file locks the list, a later file's entries that the list as the
    // locking file left it does not admit are dropped, each logged.
    static BridgeSettings readFiles(const QStringList& paths);
    // The entries of `entries` that the site list `locked` admits; the others
    // in `dropped`. "local" stays only where `locked` has it too.
    static QStringList narrowed(const QStringList& entries, const QStringList& locked,
                                QStringList* dropped);
};
