#pragma once

#include "vr7400api.h"
#include "vr7400reader_global.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <optional>

// The names of every message, key and value exchanged with the remote SAM service, and builders
// for the messages both ends need the same way. The relay and the simulated service both use
// these, so the two cannot drift apart.
//
// Top-level messages carry their kind in "cmd"; messages for the SAM unit travel inside a
// "SEND_MESSAGE" envelope and carry their kind in the nested "msg" object's "type". SAM frames
// travel as Base64 text of the raw frame bytes.
namespace ServiceMessages {

// The largest message a service may send, in frames or whole (one maximal SAM
// frame in Base64 stays under 90 KB); past it the transport closes with 1009.
constexpr int MaxMessageBytes = 256 * 1024;

// A name as a compile-time constant (QLatin1String's own constructor measures its text with
// strlen, which not every compiler evaluates at compile time).
template <int N> constexpr QLatin1String latin1(const char (&text)[N]) {
    return QLatin1String(text, N - 1);
}

// "cmd" values.
namespace Cmd {
constexpr QLatin1String Login = latin1("SEND_LOGIN");
constexpr QLatin1String LoginAnswer = latin1("RESP_LOGIN");
constexpr QLatin1String Ping = latin1("PING");
constexpr QLatin1String Pong = latin1("PONG");
constexpr QLatin1String GetSamvServer = latin1("SEND_GETSAMVSERVER");
constexpr QLatin1String GetSamvServerAnswer = latin1("RESP_GETSAMVSERVER");
constexpr QLatin1String Message = latin1("SEND_MESSAGE");
constexpr QLatin1String MessageAnswer = latin1("RESP_MESSAGE");
constexpr QLatin1String ReadResult = latin1("SEND_READRESULT");
constexpr QLatin1String Control = latin1("CONTROL");
} // namespace Cmd

// "type" values of addressed messages.
namespace Type {
constexpr QLatin1String BindSamv = latin1("BINDSAMV");
constexpr QLatin1String UnbindSamv = latin1("UNBINDSAMV");
constexpr QLatin1String Preread = latin1("PREREAD");
constexpr QLatin1String Vridlp = latin1("VRIDLP");
} // namespace Type

// Keys.
namespace Key {
constexpr QLatin1String Cmd = latin1("cmd");
constexpr QLatin1String Type = latin1("type");
constexpr QLatin1String Role = latin1("role");
constexpr QLatin1String Name = latin1("name");
constexpr QLatin1String Pwd = latin1("pwd");
constexpr QLatin1String ResultCode = latin1("resultCode");
constexpr QLatin1String Result = latin1("result");
constexpr QLatin1String SessionToken = latin1("sessionToken");
constexpr QLatin1String DeviceToken = latin1("deviceToken");
constexpr QLatin1String DeviceMac = latin1("deviceMac");
constexpr QLatin1String SamvId = latin1("samvID");
constexpr QLatin1String UserName = latin1("userName");
constexpr QLatin1String Data = latin1("data");
constexpr QLatin1String To = latin1("to");
constexpr QLatin1String From = latin1("from");
constexpr QLatin1String Msg = latin1("msg");
constexpr QLatin1String Action = latin1("action");
constexpr QLatin1String CardName = latin1("cardName");
constexpr QLatin1String CardNum = latin1("cardNum");
constexpr QLatin1String CardAddress = latin1("cardAddress");
} // namespace Key

// Keys of the shared reader's open parameter.
namespace OpenKey {
constexpr QLatin1String CmsUrl = latin1("cmsUrl");
constexpr QLatin1String Timeout = latin1("timeout");
constexpr QLatin1String UserName = latin1("userName");
constexpr QLatin1String UserPwd = latin1("userPwd");
// true (the JSON value, nothing else): a plain ws:// service on another machine may be used,
// although the login's password then travels in the clear.
constexpr QLatin1String AllowPlainWs = latin1("allowPlainWs");
} // namespace OpenKey

constexpr QLatin1String ClientRole = latin1("client");
constexpr QLatin1String ReadCardAction = latin1("readCard");
// Silence the transport tolerates when the open parameter names none.
constexpr int DefaultTimeoutMs = 60000;
// The read request's command and parameter: read the base message and the fingerprint.
constexpr quint8 ReadRequestCommand = 0x30;
constexpr quint8 ReadRequestParameter = 0x10;
// sw3 of a successful SAM reply.
constexpr quint8 StatusSuccess = VR7400_SAM_OK;

// {"cmd": "SEND_LOGIN", "role": "client", "name": ..., "pwd": ...}
VR7400READER_EXPORT QJsonObject loginMessage(const QString& userName, const QString& password);
// The keep-alive answer, sent as a binary frame: the 14 bytes of {"cmd":"PONG"}.
VR7400READER_EXPORT QByteArray pongFrame();
// {"cmd": "SEND_MESSAGE", "to": ..., "from": ..., "msg": {...}}
VR7400READER_EXPORT QJsonObject envelope(const QString& to, const QString& from,
                                         const QJsonObject& msg);
// {"cmd": "SEND_READRESULT", "deviceToken", "deviceMac", "samvID", "result", "cardName",
// "cardNum", "cardAddress"}: what a read report carries, and nothing more of the card.
VR7400READER_EXPORT QVariantMap readResultMessage(const QString& deviceToken,
                                                  const QString& deviceMac, quint32 samvId,
                                                  int result, const QString& cardName,
                                                  const QString& cardNum,
                                                  const QString& cardAddress);
// The read request frame for the SAM unit: AA AA AA 96 69 00 03 30 10 23.
VR7400READER_EXPORT QByteArray readRequestFrame();

// A "resultCode" or "result": 0 when absent (the service may leave it out on success), the value
// when it is an integer in int's range, and none for anything else (1.5, 3000000000, "0", null),
// which the caller takes as a failure.
VR7400READER_EXPORT std::optional<int> resultOf(const QJsonValue& value);
// Text from the service as a log shows it (LogText::loggable, cut after `limit` characters).
VR7400READER_EXPORT QString logText(const QString& text, int limit = 80);
// A JSON value as a log shows it (compact JSON text, through logText).
VR7400READER_EXPORT QString logText(const QJsonValue& value, int limit = 80);

// The step number of a pre-read entry as its key ("3" ... "44"), and back (0 when not one).
VR7400READER_EXPORT QString stepKey(int step);
VR7400READER_EXPORT int stepOfKey(const QString& key);

} // namespace ServiceMessages
