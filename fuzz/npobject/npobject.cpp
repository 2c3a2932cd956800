// Script values crossing into the browser plug-in: a page's calls on its scriptable object through
// the NPClass functions, as a browser makes them, with member names and NPVariant values of every
// type built from the input. The test host's browser (testkit/nphost) loads, initialises and embeds
// the plug-in once and checks the plug-in's side of the ownership rules on every call: what it
// hands over comes from NPN_MemAlloc, what it receives it copies, references balance.
//
// The page is a site the configuration does not list: the object answers every call without
// opening a reader (the readers have targets of their own), so each input is quick and leaves
// nothing behind.
//
// Input, repeated to its end: an operation (byte % 9: hasMethod, invoke, invokeDefault,
// hasProperty, getProperty, setProperty, removeProperty, enumerate, construct), a member (byte:
// below 0x80 one of the object's own names, 0xFF an integer identifier, else a name of byte % 64
// input bytes up to a zero), an argument count (byte % 8) and the arguments (a type byte % 7: void,
// null, bool, int32, double (8 raw bytes), string (byte-long, any bytes), an object).
#include "browser.h"
#include "fuzzsupport.h"
#include "identifiers.h"

#include <QCoreApplication>

#include <cstring>
#include <string>
#include <vector>

namespace {

NpHost::Browser* browser = nullptr;
std::vector<std::string> memberNames;

const char* const MimeType = "application/idcard-reader";

NPIdentifier member(FuzzSupport::Input& input) {
    const uint8_t pick = input.byte();
    if (pick < 0x80)
        return NpHost::Identifiers::fromString(memberNames.at(pick % memberNames.size()));
    if (pick == 0xFF)
        return NpHost::Identifiers::fromInt(int32_t(input.uint16()) - 0x8000);
    const QByteArray name = input.take(pick % 64);
    return NpHost::Identifiers::fromString(std::string(name.constData())); // a C string
}

// Arguments with their strings; the strings live as long as the arguments.
struct Arguments {
    std::vector<NPVariant> values;
    std::vector<QByteArray> strings;
};

Arguments arguments(FuzzSupport::Input& input) {
    Arguments args;
    const int count = input.byte() % 8;
    args.strings.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        NPVariant value{};
        switch (input.byte() % 7) {
        case 0:
            value.type = NPVariantType_Void;
            break;
        case 1:
            value.type = NPVariantType_Null;
            break;
        case 2:
            value.type = NPVariantType_Bool;
            value.value.boolValue = input.byte() & 1;
            break;
        case 3:
            value.type = NPVariantType_Int32;
            value.value.intValue = int32_t(uint32_t(input.uint16()) << 16 | input.uint16());
            break;
        case 4: {
            value.type = NPVariantType_Double;
            const QByteArray bits = input.take(8).leftJustified(8, '\0');
            std::memcpy(&value.value.doubleValue, bits.constData(), 8);
            break;
        }
        case 5:
            args.strings.push_back(input.take(input.byte()));
            value.type = NPVariantType_String;
            value.value.stringValue.UTF8Characters = args.strings.back().constData();
            value.value.stringValue.UTF8Length = uint32_t(args.strings.back().size());
            break;
        default:
            value.type = NPVariantType_Object;
            value.value.objectValue =
                input.byte() & 1 ? browser->scriptable() : browser->location();
            break;
        }
        args.values.push_back(value);
    }
    return args;
}

void release(NPVariant* result) {
    browser->functions.releasevariantvalue(result);
}

void operate(FuzzSupport::Input& input) {
    NPObject* object = browser->scriptable();
    NPClass* c = object->_class;
    const int operation = input.byte() % 9;
    const NPIdentifier name = member(input);
    Arguments args = arguments(input);
    const NPVariant* argv = args.values.empty() ? nullptr : args.values.data();
    const uint32_t argc = uint32_t(args.values.size());
    NPVariant result{};
    result.type = NPVariantType_Void;
    browser->exception.clear();
    switch (operation) {
    case 0:
        c->hasMethod(object, name);
        break;
    case 1:
        if (c->invoke(object, name, argv, argc, &result))
            release(&result);
        break;
    case 2:
        if (c->invokeDefault(object, argv, argc, &result))
            release(&result);
        break;
    case 3:
        c->hasProperty(object, name);
        break;
    case 4:
        if (c->getProperty(object, name, &result))
            release(&result);
        break;
    case 5: {
        NPVariant value{};
        value.type = NPVariantType_Void;
        c->setProperty(object, name, argc ? &args.values.front() : &value);
        break;
    }
    case 6:
        c->removeProperty(object, name);
        break;
    case 7: {
        NPIdentifier* identifiers = nullptr;
        uint32_t count = 0;
        if (c->enumerate(object, &identifiers, &count)) {
            FUZZ_ASSERT(browser->owns(identifiers));
            for (uint32_t i = 0; i < count; ++i)
                FUZZ_ASSERT(NpHost::Identifiers::known(identifiers[i]));
            browser->memFree(identifiers);
        }
        break;
    }
    default:
        if (c->construct(object, argv, argc, &result))
            release(&result);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::init(argc, argv);
    // Kept for the whole run: the plug-in stays loaded, as in a browser tab.
    browser = new NpHost::Browser(*NpHost::findProfile("firefox"));
    const std::string path =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/npCardBridge.so")).toStdString();
    NpHost::Page page;
    page.address = "https://unlisted.example/page.html";
    if (!browser->load(path) || !browser->initialize() || !browser->embed(MimeType, page) ||
        !browser->scriptable()) {
        std::fprintf(stderr, "fuzz-npobject: cannot embed %s: %s\n", path.c_str(),
                     browser->error.c_str());
        return 1;
    }
    NPObject* object = browser->scriptable();
    NPIdentifier* identifiers = nullptr;
    uint32_t count = 0;
    if (!object->_class->enumerate(object, &identifiers, &count) || count == 0)
        return 1;
    for (uint32_t i = 0; i < count; ++i)
        memberNames.push_back(NpHost::Identifiers::name(identifiers[i]));
    browser->memFree(identifiers);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Input input(data, size);
    NPObject* object = browser->scriptable();
    const uint32_t references = object->referenceCount;
    const uint32_t locationReferences = browser->location()->referenceCount;
    while (input.remaining() > 0)
        operate(input);
    // Every reference the plug-in took it gave back, and it broke no ownership rule.
    FUZZ_ASSERT(object->referenceCount == references);
    FUZZ_ASSERT(browser->location()->referenceCount == locationReferences);
    for (const std::string& violation : browser->violations())
        std::fprintf(stderr, "fuzz-npobject: %s\n", violation.c_str());
    FUZZ_ASSERT(browser->violations().empty());
    return 0;
}
