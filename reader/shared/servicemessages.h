#pragma once

#include "vr7400reader_global.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QVariantMap>

// The names of every message, key and value exchanged with the remote SAM service, and builders
// for the messages both ends need the same way. The relay and the simulated service both use
// these, so the two cannot drift apart.
//
// Top-level messages carry their kind in "cmd"; messages for the SAM unit travel inside a
// "SEND_MESSAGE" envelope and carry their kind in the nested "msg" object's "type". SAM frames
// travel as Base64 text of the raw frame bytes.
namespace ServiceMessages {

// "cmd" values.
namespace Cmd {
constexpr QLatin1String Login("SEND_LOGIN");
constexpr QLatin1String LoginAnswer("RESP_LOGIN");
constexpr QLatin1String Ping("PING");
constexpr QLatin1String Pong("PONG");
constexpr QLatin1String GetSamvServer("SEND_GETSAMVSERVER");
constexpr QLatin1String GetSamvServerAnswer("RESP_GETSAMVSERVER");
constexpr QLatin1String Message("SEND_MESSAGE");
constexpr QLatin1String MessageAnswer("RESP_MESSAGE");
constexpr QLatin1String ReadResult("SEND_READRESULT");
constexpr QLatin1String Control("CONTROL");
} // namespace Cmd

// "type" values of addressed messages.
namespace Type {
constexpr QLatin1String BindSamv("BINDSAMV");
constexpr QLatin1String UnbindSamv("UNBINDSAMV");
constexpr QLatin1String Preread("PREREAD");
constexpr QLatin1String Vridlp("VRIDLP");
} // namespace Type

// Keys.
namespace Key {
constexpr QLatin1String Cmd("cmd");
constexpr QLatin1String Type("type");
constexpr QLatin1String Role("role");
constexpr QLatin1String Name("name");
constexpr QLatin1String Pwd("pwd");
constexpr QLatin1String ResultCode("resultCode");
constexpr QLatin1String Result("result");
constexpr QLatin1String SessionToken("sessionToken");
constexpr QLatin1String DeviceToken("deviceToken");
constexpr QLatin1String DeviceMac("deviceMac");
constexpr QLatin1String SamvId("samvID");
constexpr QLatin1String UserName("userName");
constexpr QLatin1String Data("data");
constexpr QLatin1String To("to");
constexpr QLatin1String From("from");
constexpr QLatin1String Msg("msg");
constexpr QLatin1String Action("action");
constexpr QLatin1String CardName("cardName");
constexpr QLatin1String CardNum("cardNum");
constexpr QLatin1String CardAddress("cardAddress");
} // namespace Key

// Keys of the shared reader's open parameter.
namespace OpenKey {
constexpr QLatin1String CmsUrl("cmsUrl");
constexpr QLatin1String Timeout("timeout");
constexpr QLatin1String UserName("userName");
constexpr QLatin1String UserPwd("userPwd");
} // namespace OpenKey

constexpr QLatin1String ClientRole("client");
constexpr QLatin1String ReadCardAction("readCard");
// Silence the transport tolerates when the open parameter names none.
constexpr int DefaultTimeoutMs = 60000;
// The read request's command and parameter: read the base message and the fingerprint.
constexpr quint8 ReadRequestCommand = 0x30;
constexpr quint8 ReadRequestParameter = 0x10;
// sw3 of a successful SAM reply.
constexpr quint8 StatusSuccess = 0x90;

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

// The step number of a pre-read entry as its key ("3" ... "44"), and back (0 when not one).
VR7400READER_EXPORT QString stepKey(int step);
VR7400READER_EXPORT int stepOfKey(const QString& key);

} // namespace ServiceMessages
