#pragma once

class FrontEndInterface;
class QObject;

// The platform's transport to the remote SAM service: WinHTTP's WebSocket on Windows, Qt
// WebSockets elsewhere.
FrontEndInterface* createFrontEnd(QObject* parent);
