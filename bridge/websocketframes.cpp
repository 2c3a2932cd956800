/*
 * Builds outgoing frames and reads incoming ones from a buffer that append() fills. next() returns
 * true with one event, be it a whole message, a control frame or a failure, and false when it
 * needs more bytes; the caller then appends and asks again. Fragments gather in text_ or data_
 * until the final one, and valid pings and pongs may come between them without touching that
 * state. A failure discards the message begun, but the reader stays usable, so ending the
 * connection is left to the caller.
 */
#include "websocketframes.h"

#include <QTextCodec>
#include <QtEndian>

namespace WebSocketFrames {

QByteArray encode(Opcode opcode, const QByteArray& payload) {
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    // The high bit marks the final fragment: each message goes out as a single frame, and without
    // a mask, as a server must send it.
    frame += char(0x80 | opcode);
    const quint64 size = quint64(payload.size());
    // The shortest length form is used: 125 fits the second byte, 126 becomes the marker 126 and
    // two bytes, 65,536 the marker 127 and eight bytes.
    if (size < 126) {
        frame += char(size);
    } else if (size <= 0xffff) {
        frame += char(126);
        uchar length[2];
        qToBigEndian(quint16(size), length);
        frame.append(reinterpret_cast<const char*>(length), 2);
    } else {
        frame += char(127);
        uchar length[8];
        qToBigEndian(size, length);
        frame.append(reinterpret_cast<const char*>(length), 8);
    }
    return frame + payload;
}

QByteArray closePayload(quint16 code, const QString& reason) {
    uchar codeBytes[2];
    qToBigEndian(code, codeBytes);
    QByteArray payload(reinterpret_cast<const char*>(codeBytes), 2);
    // A control frame carries at most 125 bytes; cut whole characters only.
    QString cut = reason;
    QByteArray text = cut.toUtf8();
    // 123 bytes of text and the 2 of the code make 125. A surrogate pair goes as one: 124 bytes
    // ending in a four-byte character become 120, where half a pair would not encode.
    while (text.size() > 123) {
        cut.chop(cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate() ? 2 : 1);
        text = cut.toUtf8();
    }
    return payload + text;
}

bool validCloseCode(quint16 code) {
    // 1005, 1006 and 1015 fall in the gaps because they only report a state locally and may not
    // appear in a frame.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

} // namespace WebSocketFrames

using namespace WebSocketFrames;

namespace {
constexpr int MaxControlPayload = 125;

bool knownOpcode(quint8 opcode) {
    return opcode <= Binary || (opcode >= Close && opcode <= Pong);
}

// A decoder that checks as it goes, so a message can span fragments that cut
// a character. A leading byte order mark is text like any other.
QString decodeUtf8(const QByteArray& bytes, QTextCodec::ConverterState* state, bool* valid) {
    static QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    // Bytes of an unfinished character wait in the state and do not count as invalid. With C3 at
    // the end of one fragment and A9 at the start of the next, the first call yields nothing for
    // it and the second yields the whole character.
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), state);
    *valid = state->invalidChars == 0;
    return text;
}
} // namespace

struct WebSocketReader::Decoder {
    QTextCodec::ConverterState state{QTextCodec::IgnoreHeader};
};

WebSocketReader::WebSocketReader(qint64 maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

// Defined below Decoder, because destroying decoder_ needs the complete type.
WebSocketReader::~WebSocketReader() = default;

void WebSocketReader::append(const QByteArray& bytes) {
    buffer_ += bytes;
}

// Returns true because a failure is an event too, so next() can pass the result straight on. With
// the message ended, a later continuation of it is refused as well.
bool WebSocketReader::fail(Event* event, quint16 code, const QString& why) {
    endMessage();
    event->kind = Event::Kind::Failure;
    event->code = code;
    event->failure = why;
    return true;
}

void WebSocketReader::endMessage() {
    inMessage_ = false;
    messageBytes_ = 0;
    text_.clear();
    data_.clear();
    decoder_.reset();
}

bool WebSocketReader::decode(const QByteArray& bytes) {
    if (!decoder_)
        decoder_ = std::make_unique<Decoder>();
    bool valid = false;
    text_ += decodeUtf8(bytes, &decoder_->state, &valid);
    return valid;
}

bool WebSocketReader::next(Event* event) {
    *event = Event();
    for (;;) {
        // The rest of a refused frame is thrown away as it arrives instead of being gathered. With
        // 1,000,000 bytes to skip and 16,384 buffered, 983,616 remain for later calls.
        if (skip_ > 0) {
            const int dropped = int(qMin<quint64>(skip_, quint64(buffer_.size())));
            buffer_.remove(0, dropped);
            skip_ -= quint64(dropped);
            if (skip_ > 0)
                return false;
        }
        if (buffer_.size() < 2)
            return false;
        const auto* bytes = reinterpret_cast<const uchar*>(buffer_.constData());
        const bool final = bytes[0] & 0x80;
        const bool reserved = bytes[0] & 0x70;
        const quint8 opcode = bytes[0] & 0x0f;
        const bool masked = bytes[1] & 0x80;
        const quint8 length7 = bytes[1] & 0x7f;
        const int lengthBytes = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
        // A masked payload of 300 bytes has the marker 126, so its header is 2 + 2 + 4 = 8 bytes.
        const int headerSize = 2 + lengthBytes + (masked ? 4 : 0);
        if (buffer_.size() < headerSize)
            return false;
        quint64 length = length7;
        if (length7 == 126)
            length = qFromBigEndian<quint16>(bytes + 2);
        else if (length7 == 127)
            length = qFromBigEndian<quint64>(bytes + 2);
        const bool control = opcode & 0x8;

        // A refused frame is dropped whole; the frames after it are read on.
        const auto refuse = [&](quint16 code, const QString& why) {
            buffer_.remove(0, headerSize);
            skip_ = length;
            return fail(event, code, why);
        };
        // These checks need only the header, so a bad or oversized frame is refused before its
        // payload has arrived.
        if (length7 == 127 && (length >> 63))
            return refuse(CloseProtocolErrorCode, QStringLiteral("a frame length over 2^63"));
        if (reserved)
            return refuse(CloseProtocolErrorCode, QStringLiteral("reserved bits set"));
        if (!knownOpcode(opcode))
            return refuse(CloseProtocolErrorCode, QStringLiteral("unknown opcode %1").arg(opcode));
        if (!masked)
            return refuse(CloseProtocolErrorCode, QStringLiteral("a client frame without mask"));
        if (control && (!final || length > MaxControlPayload))
            return refuse(CloseProtocolErrorCode,
                          QStringLiteral("a control frame fragmented or over 125 bytes"));
        if (!control && opcode == Continuation && !inMessage_)
            return refuse(CloseProtocolErrorCode, QStringLiteral("a continuation of no message"));
        if (!control && opcode != Continuation && inMessage_)
            return refuse(CloseProtocolErrorCode,
                          QStringLiteral("a new message before the last one's final fragment"));
        // The bound covers all fragments together: with a limit of 1,048,576 and 1,000,000 bytes
        // gathered, the next fragment may bring 48,576.
        const qint64 soFar = opcode == Continuation ? messageBytes_ : 0;
        if (!control && length > quint64(maxMessageBytes_ - soFar))
            return refuse(CloseTooMuchDataCode,
                          QStringLiteral("a message over %1 bytes").arg(maxMessageBytes_));
        // Nothing has been consumed yet, so the next call parses the same header again.
        if (quint64(buffer_.size() - headerSize) < length)
            return false;

        QByteArray payload = buffer_.mid(headerSize, int(length));
        // The mask is the header's last four bytes, used in turn: payload byte 5 takes mask[1].
        // The pointer leads into buffer_, so the remove() must come after the loop.
        const uchar* mask = bytes + headerSize - 4;
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        buffer_.remove(0, headerSize + int(length));

        switch (opcode) {
        case Ping:
            event->kind = Event::Kind::Ping;
            event->data = payload;
            return true;
        case Pong:
            event->kind = Event::Kind::Pong;
            event->data = payload;
            return true;
        case Close: {
            if (payload.size() == 1)
                return fail(event, CloseProtocolErrorCode,
                            QStringLiteral("a close frame of one byte"));
            event->kind = Event::Kind::Close;
            event->code = CloseNoStatusCode;
            if (payload.isEmpty())
                return true;
            event->code = qFromBigEndian<quint16>(payload.constData());
            if (!validCloseCode(event->code))
                return fail(event, CloseProtocolErrorCode,
                            QStringLiteral("close code %1 is not to be sent").arg(event->code));
            // A state of its own, since decoder_ may hold half a character of a message this close
            // frame interrupts.
            QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
            bool valid = false;
            event->text = decodeUtf8(payload.mid(2), &state, &valid);
            if (!valid || state.remainingChars != 0)
                return fail(event, CloseWrongDatatypeCode,
                            QStringLiteral("a close reason that is no UTF-8"));
            return true;
        }
        default:
            break;
        }

        // A continuation's opcode does not tell text from binary, so the first fragment's kind is
        // kept for the rest.
        if (opcode != Continuation) {
            endMessage();
            inMessage_ = true;
            messageKind_ = Opcode(opcode);
        }
        messageBytes_ += qint64(length);
        if (messageKind_ == Text) {
            // Checked per fragment, so wrong bytes fail the message before its end has come.
            if (!decode(payload))
                return fail(event, CloseWrongDatatypeCode,
                            QStringLiteral("a text message that is no UTF-8"));
        } else {
            data_ += payload;
        }
        // The message stays open, and the loop goes on with whatever frame is buffered next.
        if (!final)
            continue;
        if (messageKind_ == Text) {
            // Only at the final fragment is a character still waiting for bytes an error.
            if (decoder_ && decoder_->state.remainingChars != 0)
                return fail(event, CloseWrongDatatypeCode,
                            QStringLiteral("a text message that ends inside a character"));
            event->kind = Event::Kind::Text;
            event->text = text_;
        } else {
            event->kind = Event::Kind::Binary;
            event->data = data_;
        }
        endMessage();
        return true;
    }
}
