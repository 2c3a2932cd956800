#pragma once

#include <QByteArray>

struct RequestHead;

// The bridge's own pages over HTTP: the files compiled in under ":/web"
// (the demo page and the JavaScript client), for GET and HEAD. The caller
// has refused requests not addressed to this machine's own names (127.0.0.1,
// localhost, [::1]), so that a web site whose name was made to point here
// gets nothing.
namespace StaticFiles {

// Makes ":/web" available (it lives in a static library); more calls do nothing.
void registerResources();

// The whole response to `head` (status line, header fields, body), for a
// bridge on `port`. The connection closes after it.
QByteArray respond(const RequestHead& head, quint16 port);
// A response without a file: `status` and a one-line text.
QByteArray plain(int status, const QByteArray& text);

} // namespace StaticFiles
