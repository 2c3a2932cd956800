#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// Which web pages may use the card reader: page origins (scheme, host and
// port) matched exactly against a configured list; without a list, pages from
// this machine only (file:, and http or https on localhost, 127.0.0.1 or
// [::1] on any port). The list entry "local" stands for those pages.
// Transport-independent: every front end asks the same question.
class OriginPolicy {
public:
    // Key in the plug-in's settings group: a comma-separated list of origins.
    static constexpr const char* SettingsKey = "allowedOrigins";

    // Local pages only.
    OriginPolicy();
    // The listed origins; entries that are no origin are ignored (see invalidEntries).
    explicit OriginPolicy(const QStringList& entries);
    // From `settings` in its current group; logs every ignored entry.
    static OriginPolicy fromSettings(QSettings& settings);

    // `page` is the origin the host reports or the page's address.
    bool allows(const QString& page) const;
    QStringList invalidEntries() const { return invalid_; }

    // "scheme://host[:port]" in lower case without the scheme's default port,
    // "file://" for files on this machine; empty for an address without an
    // origin ("null", about:, data:, a malformed text).
    static QString originOf(const QString& address);

private:
    static bool isLocal(const QString& origin);

    bool local_ = false;
    QStringList origins_;
    QStringList invalid_;
};
