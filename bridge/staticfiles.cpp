#include "staticfiles.h"

#include "requesthead.h"

#include <QFile>
#include <QRegularExpression>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initWebResources() {
    Q_INIT_RESOURCE(web);
}

namespace {
constexpr const char* Root = ":/web/";

struct ContentType {
    const char* suffix;
    const char* type;
};

constexpr ContentType ContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
};

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

QByteArray response(int status, const QByteArray& type, const QByteArray& body,
                    const QByteArray& extraFields = QByteArray(), bool withBody = true) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                     "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
                     "\r\nReferrer-Policy: no-referrer"
                     // Only the bridge's own pages may use its files: a site that
                     // loaded the client from here would run whatever program holds
                     // this port, in the site's own origin.
                     "\r\nCross-Origin-Resource-Policy: same-origin"
                     "\r\nConnection: close\r\n" +
                     extraFields + "\r\n";
    if (withBody)
        out += body;
    return out;
}

// The page may talk to the bridge under its names, and to nothing else ('self'
// covers the name the page came by, [::1] included, which no source list can name).
QByteArray securityPolicy(quint16 port) {
    const QByteArray p = QByteArray::number(port);
    return "Content-Security-Policy: default-src 'self'; img-src 'self' data:; "
           "connect-src 'self' ws://127.0.0.1:" +
           p + " ws://localhost:" + p +
           "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";
}
} // namespace

namespace StaticFiles {

void registerResources() {
    initWebResources();
}

QByteArray plain(int status, const QByteArray& text) {
    return response(status, "text/plain; charset=utf-8", text + '\n');
}

QByteArray respond(const RequestHead& head, quint16 port) {
    const bool headOnly = head.method == "HEAD";
    if (head.method != "GET" && !headOnly)
        return response(405, "text/plain; charset=utf-8", "Only GET and HEAD are served.\n",
                        "Allow: GET, HEAD\r\n");

    QByteArray path = head.path();
    if (path == "/")
        path = "/index.html";
    static const QRegularExpression fileName(QStringLiteral("^/[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    QFile file(QLatin1String(Root) + QString::fromLatin1(path.mid(1)));
    if (!fileName.match(QString::fromLatin1(path)).hasMatch() || !file.open(QIODevice::ReadOnly))
        return plain(404, "No such page.");

    QByteArray type = "application/octet-stream";
    for (const ContentType& entry : ContentTypes) {
        if (path.endsWith(entry.suffix))
            type = entry.type;
    }
    const QByteArray fields = path.endsWith(".html") ? securityPolicy(port) : QByteArray();
    return response(200, type, file.readAll(), fields, !headOnly);
}

} // namespace StaticFiles
