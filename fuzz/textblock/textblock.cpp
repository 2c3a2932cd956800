// The card's text block, as any reader hands it to the decoding: cut into the
// record's fields and read back through every getter and, as the C interface
// delivers them, in the local 8-bit encoding. Besides memory safety it checks
// that no field outgrows its place in the block, that stored texts survive
// UTF-8 (no unpaired surrogate reaches a caller) and that the words looked up
// for the codes come from their tables.
#include "fuzzsupport.h"
#include "vr7400reader.h"

namespace {

class TextBlockReader : public VR7400Reader {
public:
    using VR7400Reader::parseTextInfo;
};

// Every surrogate is half of a pair, so the text has a UTF-8 form.
bool survivesUtf8(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return false;
    }
    return true;
}

TextBlockReader* reader = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    reader = new TextBlockReader;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray block(reinterpret_cast<const char*>(data), int(size));
    FUZZ_ASSERT(reader->parseTextInfo(block) == 0);

    const struct {
        QString value;
        int room; // characters of the field in the block
        bool cleaned;
    } fields[] = {
        // The name is the English one (60 characters) on a foreigner's card without a Chinese name.
        {reader->getName(), 60, true},        {reader->getSex(), 1, false},
        {reader->getNation(), 2, false},      {reader->getBorn(), 8, false},
        {reader->getAddress(), 35, true},     {reader->getCardNo(), 18, false},
        {reader->getIssuedAt(), 15, true},    {reader->getEffectedDate(), 8, false},
        {reader->getExpiredDate(), 8, true},  {reader->getCardKind(), 1, true},
        {reader->getEnglishName(), 60, true}, {reader->getNationality(), 3, true},
        {reader->getPassNumber(), 9, true},   {reader->getIssueCount(), 2, true},
        {reader->getCardVersion(), 2, true},  {reader->getAuthorityCode(), 4, true},
    };
    for (const auto& field : fields) {
        FUZZ_ASSERT(field.value.size() <= field.room);
        FUZZ_ASSERT(!field.cleaned || survivesUtf8(field.value));
        FuzzSupport::consume(field.value.toLocal8Bit());
    }

    // A field the kind does not carry stays empty.
    const QString kind = reader->getCardKind();
    if (!kind.isEmpty())
        FUZZ_ASSERT(reader->getNation().isEmpty());
    if (kind == QLatin1String("I"))
        FUZZ_ASSERT(reader->getAddress().isEmpty() && reader->getIssuedAt().isEmpty());
    if (kind != QLatin1String("J"))
        FUZZ_ASSERT(reader->getPassNumber().isEmpty() && reader->getIssueCount().isEmpty());

    const QString sexWord = reader->getSexDesc();
    FUZZ_ASSERT(sexWord == QStringLiteral("男") || sexWord == QStringLiteral("女") ||
                sexWord == QStringLiteral("未知"));
    const QString nationWord = reader->getNationDesc();
    FUZZ_ASSERT(nationWord.size() <= 5);
    FuzzSupport::consume(sexWord.toLocal8Bit());
    FuzzSupport::consume(nationWord.toLocal8Bit());
    return 0;
}
