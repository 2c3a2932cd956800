// npCardBridge.dll as ActiveX hosts meet it, from a COM client under wine:
// the version resource read without loading the library, the type library,
// the registered class created by its class id and scripted through IDispatch
// (reader type 1 in IDCardReaderConfig.ini beside this program: the sdtapi.dll
// stand-in holds the sample card), the safety marking, aggregation, the site
// check and DumpIDL. Expects the DLL registered (run_windows_test.sh does).
//   activex_client.exe <npCardBridge.dll> <file for DumpIDL>
// And unregistering by a user who may not change the machine's classes:
//   activex_client.exe --unregister-without-right <npCardBridge.dll>
//   activex_client.exe --progid     only: created by ProgID, reads the card and
//                                   prints the path of the DLL COM loaded (installer test)
// Prints PASS or FAIL last.
#include <windows.h>

#include <aclapi.h>
#include <docobj.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>
#include <servprov.h>
#include <shlguid.h>

#include "fakebrowser.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Checks a COM control DLL from outside, as its hosts use it, and counts failed checks in one
// shared counter that decides the last printed line and the exit code. wmain() chooses between a
// full run, a run by ProgID and a run about unregistering. The full run reads the version resource
// while the DLL is still unloaded, then goes through the type library, IDispatch, IObjectSafety,
// aggregation, events, the site check and DumpIDL. The tests of the object each create their own
// through createReader(). Hosts are played by small COM objects on the stack, whose reference
// counts show whether the control gave back what it took.
int failures = 0;

// Reports and counts but does not stop the run, so a caller must still test a pointer before using
// it. The detail text is built before the call even when the check holds, so the expressions in it
// have to be valid in both cases.
void check(bool ok, const char* what, const std::string& detail = std::string()) {
    if (!ok) {
        std::printf("FAIL %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
        ++failures;
    }
}

// Always eight digits, for example 0x80004002 for E_NOINTERFACE; with the terminator that is 11
// characters, which fit in the 16.
std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// The first call only measures and the second one fills. The length is passed explicitly, so no
// terminator is counted into the result; empty text gives size 0 and an empty string.
std::string utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], size, nullptr,
                        nullptr);
    return out;
}

// Takes the length from the BSTR itself, so embedded null characters survive, and treats a null
// BSTR as empty, as automation does. The BSTR is copied and not freed; that stays with the caller.
std::wstring fromBstr(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// The product's fixed identifiers.
const CLSID ClassId = {
    0xE0138154, 0x0001, 0x4140, {0x8B, 0x62, 0xD5, 0x72, 0x2C, 0x4C, 0xDA, 0xB4}};
const IID InterfaceId = {
    0x55DBFC4A, 0xF952, 0x418A, {0xA4, 0x2A, 0xB9, 0x37, 0xAE, 0xFA, 0xDC, 0x61}};
const IID EventsId = {0x9DE5F03F, 0x82A3, 0x417A, {0xA2, 0xF9, 0x7A, 0xF0, 0x63, 0xF4, 0xAC, 0xED}};
const GUID LibraryId = {
    0x92140F13, 0xBCF7, 0x4F1A, {0xB4, 0x13, 0xE3, 0x0B, 0x9F, 0x42, 0xD4, 0x97}};
// Belongs to none of the interfaces used here, so a request for it has to be refused.
const GUID Unrelated = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// A VARIANT that frees itself.
struct Variant : VARIANT {
    // Sets the type to VT_EMPTY. The other constructors run this one first, and the destructor
    // relies on it, since VariantClear() decides by the type what it has to free.
    Variant() { VariantInit(this); }
    explicit Variant(int value) : Variant() {
        vt = VT_I4;
        lVal = value;
    }
    // The type of the literal picks the constructor and with it the VARIANT type: 1.5 becomes
    // VT_R8, 8613 becomes VT_I4 and a wide string becomes VT_BSTR.
    explicit Variant(double value) : Variant() {
        vt = VT_R8;
        dblVal = value;
    }
    explicit Variant(const wchar_t* text) : Variant() {
        vt = VT_BSTR;
        bstrVal = SysAllocString(text);
    }
    ~Variant() { VariantClear(this); }
    // A copy would hold the same BSTR or interface pointer, and both destructors would release it.
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// Takes what one invoke() brings back and frees the returned value when it goes out of scope. The
// tests use a new one for each call.
struct Call {
    HRESULT result = E_FAIL;
    Variant value;
    // Starts at a value that is no argument position, so a test can also see that the object left
    // it alone.
    UINT argumentError = UINT(-1);
};

// The error code is dropped; callers recognise an unknown name by DISPID_UNKNOWN, the value that
// id starts with.
DISPID idOf(IDispatch* object, const wchar_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// Arguments in call order; IDispatch takes them last first.
void invoke(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT*> arguments, Call* call) {
    // These are plain copies of the VARIANT structures: strings and objects in them still belong
    // to the caller's variants, so nothing is cleared here. For {&imsi, &sms} the array holds sms
    // at 0 and imsi at 1, and the argument position reported on an error counts in this reversed
    // order.
    std::vector<VARIANT> reversed;
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it)
        reversed.push_back(**it);
    DISPPARAMS parameters = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                             UINT(reversed.size()), 0};
    EXCEPINFO exception = {};
    call->result = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                                  &call->value, &exception, &call->argumentError);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
}

// A failed read is reported here and gives an empty string, so a caller can go on to its own
// comparison.
std::wstring readString(IDispatch* object, const wchar_t* name) {
    Call call;
    invoke(object, idOf(object, name), DISPATCH_PROPERTYGET, {}, &call);
    check(call.result == S_OK && call.value.vt == VT_BSTR, "property read",
          utf8(name) + " " + hex(call.result));
    return call.value.vt == VT_BSTR ? fromBstr(call.value.bstrVal) : std::wstring();
}

// Returns -999 if the call gave no integer. No test expects that value, so the comparison made by
// the caller fails too.
int callInt(IDispatch* object, const wchar_t* name, std::vector<VARIANT*> arguments = {}) {
    Call call;
    invoke(object, idOf(object, name), DISPATCH_METHOD, arguments, &call);
    check(call.result == S_OK && call.value.vt == VT_I4, "int method",
          utf8(name) + " " + hex(call.result));
    return call.value.vt == VT_I4 ? call.value.lVal : -999;
}

// The method answers with a result code as a string, not with card data: the tests expect "0" for
// a card that was read and "-1" for a refused page. The data is then read from the properties.
std::wstring readCard(IDispatch* object) {
    Call call;
    invoke(object, idOf(object, L"ReadCard"), DISPATCH_METHOD, {}, &call);
    check(call.result == S_OK && call.value.vt == VT_BSTR, "ReadCard", hex(call.result));
    return call.value.vt == VT_BSTR ? fromBstr(call.value.bstrVal) : std::wstring();
}

// The caller owns the returned reference and must release it. Null means that the failure has
// already been reported, so callers simply return.
IDispatch* createReader() {
    IDispatch* object = nullptr;
    const HRESULT created = CoCreateInstance(ClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                             reinterpret_cast<void**>(&object));
    check(created == S_OK && object, "CoCreateInstance by class id", hex(created));
    return SUCCEEDED(created) ? object : nullptr;
}

// --- the version resource and the manifest, without running the library ---

std::wstring versionString(const std::vector<BYTE>& data, const wchar_t* name) {
    // Will point into the version data itself, so it is not freed and the text is copied before
    // returning.
    wchar_t* value = nullptr;
    UINT length = 0;
    // The block name is language and code page in hex: 0409 is US English and 04e4 is 1252. It has
    // to match the Translation entry that versionResource() checks.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value)
        return L"(missing)";
    // The reported length includes the terminator, so the copy ends at the first null character or
    // at that length, whichever comes first.
    return std::wstring(value, wcsnlen(value, length));
}

void versionResource(const std::wstring& dll) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &handle);
    check(size > 0, "GetFileVersionInfoSize");
    std::vector<BYTE> data(size);
    check(GetFileVersionInfoW(dll.c_str(), 0, size, data.data()), "GetFileVersionInfo");
    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"MIMEType", L"application/idcard-reader"},
        {L"FileVersion", L"2.5.1.0"},
        {L"ProductVersion", L"2.5.1.0"},
        {L"FileDescription", L"Varnel idcard reader plugin"},
        {L"ProductName", L"Varnel idcard reader plugin"},
        {L"InternalName", L"IDCardReader"},
        {L"OriginalFilename", L"npCardBridge.dll"},
    };
    for (const auto& entry : strings) {
        const std::wstring value = versionString(data, entry.name);
        check(value == entry.value, "version string", utf8(entry.name) + " = " + utf8(value));
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The numeric version packs two 16-bit parts into each half: 2.5 is 0x00020005 and 1.0 is
    // 0x00010000. It is stored separately from the version strings and can differ from them, so it
    // gets its own check.
    check(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
              fixed->dwFileVersionMS == 0x00020005 && fixed->dwFileVersionLS == 0x00010000 &&
              fixed->dwProductVersionMS == 0x00020005,
          "numeric version 2.5.1.0");
    DWORD* translation = nullptr;
    // One entry is a DWORD with the language in the low word and the code page in the high word,
    // here 0x409 and 1252.
    check(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                         reinterpret_cast<void**>(&translation), &length) &&
              length >= 4 && LOWORD(*translation) == 0x409 && HIWORD(*translation) == 1252,
          "translation US English, code page 1252");

    // As data only: no code of the library runs.
    HMODULE image = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    check(image != nullptr, "load as data file");
    // Resource type 24 is RT_MANIFEST, and 2 is the resource id that Windows uses for the manifest
    // of a DLL, where a program has 1.
    HRSRC manifest =
        image ? FindResourceW(image, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)) : nullptr;
    std::string text;
    if (manifest) {
        // The locked bytes belong to the loaded image and carry no terminator, so they are copied
        // with their resource size before the image is freed.
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
        text.assign(bytes, SizeofResource(image, manifest));
    }
    // If the manifest was not found, the text is still empty and this check fails, so a missing
    // manifest needs no report of its own.
    check(text.find("level=\"asInvoker\"") != std::string::npos, "manifest asks for asInvoker");
    check(image && FindResourceW(image, MAKEINTRESOURCEW(1), L"TYPELIB") != nullptr,
          "type library resource TYPELIB 1");
    if (image)
        FreeLibrary(image);
    // A module mapped as a data file does not count as loaded here. The check does depend on
    // nothing earlier in the process having loaded the DLL, which is why wmain() calls this
    // function before it starts COM.
    check(GetModuleHandleW(L"npCardBridge.dll") == nullptr, "library not loaded by these reads");
}

// --- the type library ---

std::wstring docString(ITypeLib* library, int index) {
    // Joins name and documentation with a bar so that one comparison covers both: a type without
    // documentation gives "QRect|". Index -1 asks for the library itself, other indexes for its
    // types.
    BSTR name = nullptr, doc = nullptr;
    library->GetDocumentation(index, &name, &doc, nullptr, nullptr);
    std::wstring text = fromBstr(name) + L"|" + fromBstr(doc);
    SysFreeString(name);
    SysFreeString(doc);
    return text;
}

// GetNames() gives the member's own name first and its parameters after it, so a property yields
// one name and WriteCard three. The strings belong to the caller and are freed after copying.
// Eight places are more than the members checked here need.
std::vector<std::wstring> namesOf(ITypeInfo* info, MEMBERID id) {
    BSTR names[8] = {};
    UINT count = 0;
    info->GetNames(id, names, 8, &count);
    std::vector<std::wstring> out;
    for (UINT i = 0; i < count; ++i) {
        out.push_back(fromBstr(names[i]));
        SysFreeString(names[i]);
    }
    return out;
}

void typeLibrary(const std::wstring& dll) {
    ITypeLib* library = nullptr;
    // REGKIND_NONE only loads the library and writes nothing to the registry. Otherwise this call
    // could itself create the registration that the last check of this function looks for.
    const HRESULT loaded = LoadTypeLibEx(dll.c_str(), REGKIND_NONE, &library);
    check(loaded == S_OK && library, "LoadTypeLibEx on the DLL", hex(loaded));
    if (!library)
        return;
    check(docString(library, -1) == L"npCardBridgeLib|npCardBridge 1.0 Type Library",
          "library name and documentation", utf8(docString(library, -1)));
    TLIBATTR* attributes = nullptr;
    library->GetLibAttr(&attributes);
    check(attributes && IsEqualGUID(attributes->guid, LibraryId) && attributes->lcid == 1033 &&
              attributes->wMajorVerNum == 1 && attributes->wMinorVerNum == 0,
          "library id, locale 1033, version 1.0");
    if (attributes)
        library->ReleaseTLibAttr(attributes);

    // Every type of the library, in order, with its kind, documentation and member counts.
    const struct {
        const wchar_t* name;
        const wchar_t* doc;
        TYPEKIND kind;
        // A negative number asks for more than ten instead of an exact count; MousePointer uses
        // it.
        int variables;
        int functions;
    } types[] = {
        {L"QRect", L"", TKIND_RECORD, 4, 0},
        {L"QSize", L"", TKIND_RECORD, 2, 0},
        {L"QPoint", L"", TKIND_RECORD, 2, 0},
        {L"MousePointer", L"", TKIND_ENUM, -1, 0},
        {L"FocusPolicy", L"", TKIND_ENUM, 5, 0},
        {L"IIDCardReader", L"IDCardReader Interface", TKIND_DISPATCH, 20, 6},
        {L"IIDCardReaderEvents", L"IDCardReader Events Interface", TKIND_DISPATCH, 0, 0},
        {L"IDCardReader", L"IDCardReader Class", TKIND_COCLASS, 0, 0},
    };
    const UINT count = library->GetTypeInfoCount();
    // A wrong count is reported once, and the loop below is limited by both the table and the
    // library, so neither is read past its end.
    check(count == sizeof types / sizeof types[0], "type count", std::to_string(count));
    for (UINT i = 0; i < count && i < sizeof types / sizeof types[0]; ++i) {
        const std::wstring expected = std::wstring(types[i].name) + L"|" + types[i].doc;
        check(docString(library, int(i)) == expected, "type name and documentation",
              utf8(docString(library, int(i))));
        ITypeInfo* info = nullptr;
        TYPEATTR* attr = nullptr;
        if (FAILED(library->GetTypeInfo(i, &info)) || FAILED(info->GetTypeAttr(&attr))) {
            check(false, "type info", utf8(types[i].name));
            continue;
        }
        // In a dispatch interface the properties appear as variables and the methods as functions,
        // so the reader interface has 20 of one and 6 of the other.
        check(attr->typekind == types[i].kind &&
                  (types[i].variables < 0 ? attr->cVars > 10 : attr->cVars == types[i].variables) &&
                  attr->cFuncs == types[i].functions,
              "type kind and member counts",
              utf8(types[i].name) + " kind " + std::to_string(attr->typekind) + " vars " +
                  std::to_string(attr->cVars) + " funcs " + std::to_string(attr->cFuncs));
        if (types[i].kind == TKIND_COCLASS)
            check(IsEqualGUID(attr->guid, ClassId) && (attr->wTypeFlags & TYPEFLAG_FCANCREATE) &&
                      (attr->wTypeFlags & TYPEFLAG_FAGGREGATABLE),
                  "coclass: class id, creatable, aggregatable");
        // This and the test for 6 below are positions in the table above; a row added or moved
        // there has to be followed here.
        if (i == 5) { // IIDCardReader
            check(IsEqualGUID(attr->guid, InterfaceId), "interface id");
            const wchar_t* properties[] = {
                L"Name",         L"Sex",        L"Nation",       L"Born",        L"Address",
                L"CardNo",       L"IssuedAt",   L"EffectedDate", L"ExpiredDate", L"Picture",
                L"CardReaderId", L"SexDesc",    L"iccidnum",     L"CardKind",    L"EnglishName",
                L"Nationality",  L"PassNumber", L"IssueCount",   L"CardVersion", L"AuthorityCode"};
            // The position in the library is compared along with the name, so properties that
            // changed places fail even though all of them exist.
            for (int v = 0; v < attr->cVars && v < 20; ++v) {
                VARDESC* variable = nullptr;
                info->GetVarDesc(UINT(v), &variable);
                const std::vector<std::wstring> names = namesOf(info, variable->memid);
                check(!names.empty() && names[0] == properties[v] &&
                          variable->elemdescVar.tdesc.vt == VT_BSTR &&
                          (variable->wVarFlags & VARFLAG_FREADONLY),
                      "read-only string property in order", utf8(properties[v]));
                // Descriptors are owned by the type info that handed them out and have to go back
                // to that same object before it is released.
                info->ReleaseVarDesc(variable);
            }
            const std::vector<std::vector<std::wstring>> methods = {
                {L"ListReaderCard"},
                {L"ReadCard"},
                {L"ReadICCID"},
                {L"ReadCardType"},
                {L"WriteCard", L"p_imsi", L"p_smsNum"},
                {L"about"}};
            for (int f = 0; f < attr->cFuncs && f < 6; ++f) {
                FUNCDESC* function = nullptr;
                info->GetFuncDesc(UINT(f), &function);
                // Compares the whole list, so a parameter that is missing, added, renamed or moved
                // fails: WriteCard must give exactly its own name, p_imsi and p_smsNum.
                check(namesOf(info, function->memid) == methods[size_t(f)],
                      "method and parameter names in order", utf8(methods[size_t(f)][0]));
                info->ReleaseFuncDesc(function);
            }
        }
        if (i == 6)
            check(IsEqualGUID(attr->guid, EventsId), "events interface id");
        info->ReleaseTypeAttr(attr);
        info->Release();
    }
    library->Release();

    ITypeLib* registered = nullptr;
    // Unlike the load from the file above, this looks the library up by id and version in the
    // registry, so it fails if the DLL was never registered.
    check(LoadRegTypeLib(LibraryId, 1, 0, 1033, &registered) == S_OK,
          "the type library is registered");
    if (registered)
        registered->Release();
}

// --- scripting through IDispatch ---

void dispatch() {
    IDispatch* reader = createReader();
    if (!reader)
        return;

    // The type information the object hands out names the same members with the same ids.
    ITypeInfo* info = nullptr;
    check(reader->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info) == S_OK && info,
          "IDispatch::GetTypeInfo");
    const wchar_t* members[] = {
        L"Name",         L"Sex",          L"Nation",       L"Born",           L"Address",
        L"CardNo",       L"IssuedAt",     L"EffectedDate", L"ExpiredDate",    L"Picture",
        L"CardReaderId", L"SexDesc",      L"iccidnum",     L"ListReaderCard", L"ReadCard",
        L"ReadICCID",    L"ReadCardType", L"WriteCard",    L"about",          L"CardKind",
        L"EnglishName",  L"Nationality",  L"PassNumber",   L"IssueCount",     L"CardVersion",
        L"AuthorityCode"};
    for (const wchar_t* name : members) {
        // MEMBERID_NIL has the same value as DISPID_UNKNOWN, so a name missing on both sides would
        // compare equal. The check below therefore also demands a known id.
        MEMBERID fromTypeInfo = MEMBERID_NIL;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        if (info)
            info->GetIDsOfNames(names, 1, &fromTypeInfo);
        const DISPID id = idOf(reader, name);
        // A client may take ids from the type library early or ask the object by name at run time;
        // both must reach the same member.
        check(id != DISPID_UNKNOWN && id == fromTypeInfo, "dispatch id agrees with type library",
              utf8(name));
    }
    if (info)
        info->Release();
    check(idOf(reader, L"readcard") == idOf(reader, L"ReadCard"), "names without regard to case");
    // These two are members that Qt gives to every QObject; a script must not be able to reach
    // them.
    check(idOf(reader, L"objectName") == DISPID_UNKNOWN &&
              idOf(reader, L"deleteLater") == DISPID_UNKNOWN,
          "only the members IDCardReader declares");

    // Reader type 1: the sdtapi.dll stand-in with the sample card.
    check(callInt(reader, L"ListReaderCard") == 1, "ListReaderCard finds the sdtapi reader");
    // Comes before the fields, because the values compared below are those of the card read here.
    check(readCard(reader) == L"0", "ReadCard reads the card");
    const struct {
        const wchar_t* property;
        const wchar_t* value;
    } fields[] = {
        {L"Name", L"\u5f20\u793a\u4f8b"}, // 张示例
        {L"CardNo", L"110101199003070011"},
        {L"Sex", L"1"},
        {L"SexDesc", L"\u7537"}, // 男
        {L"Nation", L"\u6c49"},  // 汉
        {L"Born", L"19900307"},
        {L"ExpiredDate", L"20350301"},
        {L"IssuedAt", L"\u5317\u4eac\u5e02\u516c\u5b89\u5c40\u4e1c\u57ce\u5206\u5c40"},
    };
    for (const auto& field : fields) {
        const std::wstring value = readString(reader, field.property);
        check(value == field.value, "card field", utf8(field.property) + " = " + utf8(value));
    }
    // The bytes FF D8 FF that begin a JPEG file encode to "/9j/" in Base64. rfind() with position
    // 0 looks only at the beginning of the string.
    check(readString(reader, L"Picture").rfind(L"/9j/", 0) == 0, "Picture is Base64 JPEG");

    // Strings and whole numbers reach WriteCard; the sdtapi reader writes no SIM card (-2).
    Variant imsi(L"460001234567890"), sms(L"8613800100500"), imsiNumber(460001234), smsNumber(8613);
    check(callInt(reader, L"WriteCard", {&imsi, &sms}) == -2, "WriteCard with strings");
    // Both arguments are VT_I4 although the parameters are strings, so whole numbers have to be
    // accepted, whereas the fraction further down must be refused.
    check(callInt(reader, L"WriteCard", {&imsiNumber, &smsNumber}) == -2, "WriteCard with numbers");

    // Wrong calls get the automation error codes, the argument at fault named.
    Variant fraction(1.5), nothing;
    V_VT(&nothing) = VT_DISPATCH;
    V_DISPATCH(&nothing) = reader;
    reader->AddRef(); // the Variant releases it
    const DISPID writeCard = idOf(reader, L"WriteCard");
    const struct {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<VARIANT*> arguments;
        HRESULT result;
        // Counted in the reversed argument array: the fraction is the first of two arguments and
        // so has position 1, while the object is the second and has position 0. UINT(-1) expects
        // that no position was reported.
        UINT argumentError;
    } wrong[] = {
        {"one argument too few",
         writeCard,
         DISPATCH_METHOD,
         {&imsi},
         DISP_E_BADPARAMCOUNT,
         UINT(-1)},
        {"fraction for a string",
         writeCard,
         DISPATCH_METHOD,
         {&fraction, &sms},
         DISP_E_TYPEMISMATCH,
         1},
        {"object for a string",
         writeCard,
         DISPATCH_METHOD,
         {&imsi, &nothing},
         DISP_E_TYPEMISMATCH,
         0},
        {"property written",
         idOf(reader, L"Name"),
         DISPATCH_PROPERTYPUT,
         {&imsi},
         DISP_E_MEMBERNOTFOUND,
         UINT(-1)},
        {"property with an argument",
         idOf(reader, L"Name"),
         DISPATCH_PROPERTYGET,
         {&imsi},
         DISP_E_BADPARAMCOUNT,
         UINT(-1)},
        {"method read as a property",
         idOf(reader, L"ReadCard"),
         DISPATCH_PROPERTYGET,
         {},
         DISP_E_MEMBERNOTFOUND,
         UINT(-1)},
        {"unknown dispatch id", 999, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, UINT(-1)},
    };
    for (const auto& call : wrong) {
        Call made;
        invoke(reader, call.id, call.flags, call.arguments, &made);
        check(made.result == call.result && made.argumentError == call.argumentError, call.what,
              hex(made.result) + " argument " + std::to_string(int(made.argumentError)));
    }
    DISPID ids[3];
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"WriteCard"), const_cast<LPOLESTR>(L"p_smsNum"),
                        const_cast<LPOLESTR>(L"Nothing")};
    // The first name is the method and the others are its parameters. p_smsNum is the second
    // parameter and gets 1. One unknown name makes the whole call return an error, yet the names
    // that were found must still have their ids filled in.
    check(reader->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids) ==
                  DISP_E_UNKNOWNNAME &&
              ids[0] == writeCard && ids[1] == 1 && ids[2] == DISPID_UNKNOWN,
          "parameter names get their positions, unknown names DISPID_UNKNOWN");
    // The variant named nothing still holds its own reference and gives it up when the function
    // returns, so the object outlives this line.
    reader->Release();
}

// --- IObjectSafety and the interfaces the object refuses ---

void safety() {
    IDispatch* reader = createReader();
    if (!reader)
        return;
    IObjectSafety* safe = nullptr;
    check(reader->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safe)) == S_OK &&
              safe,
          "IObjectSafety");
    if (safe) {
        // The list mixes interfaces the object has with ones it refuses further down, such as
        // IPersistStreamInit; the options must be the same for both.
        for (const IID* iid : {&IID_IDispatch, &IID_IUnknown, &IID_IPersistStreamInit,
                               &IID_IPersistPropertyBag, &InterfaceId, &Unrelated}) {
            DWORD supported = 0, enabled = 0;
            // 3 is the sum of the two IObjectSafety flags, 1 for the caller and 2 for the data.
            // They must be both supported and already enabled before a host sets anything.
            check(safe->GetInterfaceSafetyOptions(*iid, &supported, &enabled) == S_OK &&
                      supported == 3 && enabled == 3,
                  "safety options 3 and 3 for every interface");
            check(safe->SetInterfaceSafetyOptions(*iid, 3, 3) == S_OK, "SetInterfaceSafetyOptions");
        }
        // IUnknown of the safety part is the object's.
        IDispatch* again = nullptr;
        IUnknown *identity1 = nullptr, *identity2 = nullptr;
        check(safe->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&again)) == S_OK &&
                  again == reader,
              "IObjectSafety::QueryInterface forwards to the object");
        safe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity1));
        reader->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity2));
        // COM compares objects by their IUnknown pointer, so asking through either interface has
        // to give the very same one.
        check(identity1 && identity1 == identity2, "one identity");
        for (IUnknown* held : {static_cast<IUnknown*>(again), identity1, identity2})
            if (held)
                held->Release();
    }
    for (const IID* iid :
         {&IID_IPersistStreamInit, &IID_IOleInPlaceObject, &IID_IOleControl, &Unrelated}) {
        // Starts out non-null so that the check notices if the object returns the error but leaves
        // the pointer unwritten; COM requires null on failure.
        void* refused = reinterpret_cast<void*>(1);
        check(reader->QueryInterface(*iid, &refused) == E_NOINTERFACE && !refused,
              "other interfaces: E_NOINTERFACE and null");
        refused = reinterpret_cast<void*>(1);
        check(!safe || (safe->QueryInterface(*iid, &refused) == E_NOINTERFACE && !refused),
              "other interfaces through IObjectSafety: E_NOINTERFACE");
    }
    if (safe)
        safe->Release();
    reader->Release();
}

// An aggregating object: counts its references and the interfaces asked of it.
struct Outer : IUnknown {
    // Begins at 1 for the variable on the stack, and Release() only counts and deletes nothing.
    // Tests compare this number to see which calls were passed to the controlling object.
    LONG references = 1;
    int queries = 0;
    // Refuses everything and counts the request, which is enough to show that a query was
    // forwarded here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        ++queries;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
};

void aggregation() {
    Outer outer;
    IDispatch* direct = nullptr;
    // An object created as part of another must first be asked for IUnknown, because only that
    // pointer gives the outer object control over the inner one's lifetime. Asking for IDispatch
    // at once has to fail.
    check(CoCreateInstance(ClassId, &outer, CLSCTX_INPROC_SERVER, IID_IDispatch,
                           reinterpret_cast<void**>(&direct)) == CLASS_E_NOAGGREGATION,
          "aggregation asks for IUnknown only");
    IUnknown* inner = nullptr;
    const HRESULT created = CoCreateInstance(ClassId, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                             reinterpret_cast<void**>(&inner));
    check(created == S_OK && inner, "created aggregated", hex(created));
    if (!inner)
        return;
    IObjectSafety* safe = nullptr;
    // Taken after the creation, so references that creating the object may have left on the outer
    // one do not disturb the comparison.
    const LONG before = outer.references;
    check(inner->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safe)) == S_OK && safe,
          "the inner object hands out IObjectSafety");
    if (safe) {
        check(outer.references == before + 1, "its reference is the controlling object's");
        void* other = nullptr;
        safe->QueryInterface(IID_IPersistStreamInit, &other);
        // The counter has run since outer was made, so this also shows that neither the creation
        // nor the inner object's own QueryInterface asked the outer one.
        check(outer.queries == 1, "its QueryInterface asks the controlling object");
        safe->Release();
        check(outer.references == before, "its Release goes to the controlling object");
    }
    // The inner IUnknown keeps its own count, so this ends the inner object while outer still
    // exists.
    inner->Release();
}

// --- the connection point of the events interface ---

// An event sink: a dispatch object that counts its references.
struct Sink : IDispatch {
    // Begins at 1 for the variable itself: 2 means that the connection point holds the sink, and 1
    // that it has let go.
    LONG references = 1;
    // Answers to the events interface id as well as to IDispatch, since a connection point may ask
    // a sink for exactly the interface it serves. Both are the same pointer, because a dispatch
    // interface adds no methods of its own to the table.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, EventsId)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

void connectionPoint() {
    IDispatch* reader = createReader();
    if (!reader)
        return;
    IConnectionPointContainer* container = nullptr;
    check(reader->QueryInterface(IID_IConnectionPointContainer,
                                 reinterpret_cast<void**>(&container)) == S_OK &&
              container,
          "IConnectionPointContainer");
    if (!container) {
        reader->Release();
        return;
    }
    IConnectionPoint* point = nullptr;
    // The pointer must still be null after the refusal, and the next call reuses it for the real
    // connection point.
    check(container->FindConnectionPoint(IID_IDispatch, &point) == CONNECT_E_NOCONNECTION && !point,
          "no connection point but the events interface's");
    check(container->FindConnectionPoint(EventsId, &point) == S_OK && point,
          "connection point of IIDCardReaderEvents");
    if (point) {
        IID iid = {};
        check(point->GetConnectionInterface(&iid) == S_OK && IsEqualIID(iid, EventsId),
              "its interface is the events interface");
        Sink sink;
        DWORD cookie = 0;
        // A cookie of 0 must not be handed out, as clients commonly use 0 for "not connected".
        check(point->Advise(&sink, &cookie) == S_OK && cookie != 0 && sink.references == 2,
              "Advise holds the sink");
        // Only one sink is connected, so the next number cannot belong to any connection.
        check(point->Unadvise(cookie + 1) == CONNECT_E_NOCONNECTION,
              "Unadvise of an unknown cookie");
        check(point->Unadvise(cookie) == S_OK && sink.references == 1, "Unadvise lets it go");
        DWORD kept = 0;
        point->Advise(&sink, &kept);
        // The second connection is left in place on purpose. Once point, container and reader are
        // released nothing here keeps the object alive, and it has to drop the sink while going
        // away. All three are then gone, so the function returns early instead of reaching the
        // releases at the end.
        point->Release();
        container->Release();
        reader->Release();
        check(sink.references == 1, "a sink still advised is released with the object");
        return;
    }
    container->Release();
    reader->Release();
}

// --- the site check: the page's address from the container ---

// A document with a "URL" property, as a browser's container has.
struct Document : IOleContainer, IDispatch {
    std::wstring url;
    LONG references = 1;
    explicit Document(const wchar_t* address) : url(address) {}
    // Both base interfaces bring their own IUnknown, so the casts decide which one is handed out.
    // IUnknown is always answered with the IOleContainer side, which keeps the identity of the
    // object the same for every query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleContainer) ||
            IsEqualIID(iid, IID_IParseDisplayName))
            *object = static_cast<IOleContainer*>(this);
        else if (IsEqualIID(iid, IID_IDispatch))
            *object = static_cast<IDispatch*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, IEnumUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockContainer(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                            DISPID* ids) override {
        if (_wcsicmp(names[0], L"URL") != 0)
            return DISP_E_UNKNOWNNAME;
        // Any number would do as long as Invoke() below accepts the same one.
        ids[0] = 1025;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id != 1025 || !(flags & DISPATCH_PROPERTYGET) || !result)
            return DISP_E_MEMBERNOTFOUND;
        V_VT(result) = VT_BSTR;
        // A new string for each read; the caller owns it and frees it with the VARIANT.
        V_BSTR(result) = SysAllocString(url.c_str());
        return S_OK;
    }
};

// A site as hosts give one: a client site whose container is the document
// (none: a desktop form), or a bare site such as a script engine's; either may
// offer services, among them the web browser (SID_SWebBrowserApp). A bare
// site with a document hands it out as its container service
// (SID_SContainerDispatch).
struct Site : IOleClientSite, IServiceProvider {
    // Both pointers are borrowed: the site does not count a reference for itself, so document and
    // browser have to outlive it. Null means that the site has none to offer.
    Document* document;
    FakeBrowser* browser;
    bool clientSite;
    bool services;
    LONG references = 1;
    Site(Document* container, FakeBrowser* webBrowser, bool isClientSite, bool hasServices)
        : document(container), browser(webBrowser), clientSite(isClientSite),
          services(hasServices) {}
    // The two flags decide what the site admits to being. A bare site gives out IUnknown but
    // refuses IOleClientSite, although the class implements it, and IServiceProvider is there only
    // if services are on.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || (clientSite && IsEqualIID(iid, IID_IOleClientSite)))
            *object = static_cast<IOleClientSite*>(this);
        else if (services && IsEqualIID(iid, IID_IServiceProvider))
            *object = static_cast<IServiceProvider*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    // With no document the pointer is null and the call fails, as for a control on a desktop form.
    // Otherwise the caller receives a counted reference.
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        *container = document;
        if (!document)
            return E_NOINTERFACE;
        document->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
    // The document is offered as a service only by a bare site; a client site gives it through
    // GetContainer() instead. Every other request needs a browser and its service id. The result
    // is set to null first, so each refusal leaves it null.
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** object) override {
        *object = nullptr;
        if (!clientSite && document && IsEqualGUID(service, SID_SContainerDispatch))
            return document->QueryInterface(iid, object);
        if (!browser || !IsEqualGUID(service, SID_SWebBrowserApp))
            return E_NOINTERFACE;
        return browser->QueryInterface(iid, object);
    }
};

void siteCheck() {
    // IDCardReaderConfig.ini beside this program allows https://crm.example
    // and the pages of this machine.
    const wchar_t* Elsewhere = L"https://shop.example/card.html";
    const wchar_t* Allowed = L"https://crm.example/desk/card.html";
    const wchar_t* Local = L"http://localhost:8080/card.html";
    // The two ways a host can hand over its site: IObjectWithSite::SetSite() or
    // IOleObject::SetClientSite(). The cases show that the answer must not depend on which one was
    // used.
    enum Route { ObjectWithSite, ClientSite };
    const struct {
        const char* what;
        Route route;
        bool clientSite;        // the site is a client site
        bool services;          // the site is a service provider
        const wchar_t* browser; // null: no web browser service
        const wchar_t* url;     // null: no container document
        // The expected result of ListReaderCard: 1 where the page is served and 0 where it is
        // refused. For a frame both addresses count: an allowed top page with a document from
        // elsewhere gives 0, and two allowed addresses give 1.
        int listed;
    } cases[] = {
        // new ActiveXObject: the script engine's site, no client site.
        {"a bare site that names no page is refused", ObjectWithSite, false, false, nullptr,
         nullptr, 0},
        {"a site whose services have no browser is refused", ObjectWithSite, false, true, nullptr,
         nullptr, 0},
        {"the browser showing a page elsewhere is refused", ObjectWithSite, false, true, Elsewhere,
         nullptr, 0},
        {"the browser showing an allowed page is served", ObjectWithSite, false, true, Allowed,
         nullptr, 1},
        {"the browser showing a local page is served", ObjectWithSite, false, true, Local, nullptr,
         1},
        {"the browser showing no page is refused", ObjectWithSite, false, true, L"about:blank",
         nullptr, 0},
        {"the browser of a client site counts", ClientSite, true, true, Allowed, nullptr, 1},
        {"the browser's page elsewhere is refused whatever the document", ClientSite, true, true,
         Elsewhere, Local, 0},
        // A frame: its own document, and the browser naming the window's top page.
        {"a frame from elsewhere in an allowed page is refused", ClientSite, true, true, Allowed,
         Elsewhere, 0},
        {"so the script engine's site of such a frame", ObjectWithSite, false, true, Allowed,
         Elsewhere, 0},
        {"an allowed frame in an allowed page is served", ClientSite, true, true, Local, Allowed,
         1},
        {"the script engine's site of an allowed frame is served", ObjectWithSite, false, true,
         Allowed, Local, 1},
        {"a browser without an address leaves it to the document", ObjectWithSite, true, true, L"",
         Local, 1},
        // <object> in a page: the client site's container document.
        {"a document elsewhere is refused", ClientSite, true, false, nullptr, Elsewhere, 0},
        {"so through IObjectWithSite", ObjectWithSite, true, false, nullptr, Elsewhere, 0},
        {"an allowed document is served", ClientSite, true, false, nullptr, Allowed, 1},
        {"a document on this machine is served", ClientSite, true, false, nullptr, Local, 1},
        {"a local file document is served", ObjectWithSite, true, false, nullptr,
         L"file:///C:/pages/card.html", 1},
        {"a client site without a document is refused", ClientSite, true, false, nullptr, nullptr,
         0},
    };
    for (const auto& c : cases) {
        // A new object for each case, because a refusal has to stick to the object and would carry
        // over into the next case.
        IDispatch* reader = createReader();
        if (!reader)
            return;
        Document document(c.url ? c.url : L"");
        FakeBrowser browser(c.browser ? c.browser : L"");
        // A null in the table, and not an empty text, decides that the site has no document or no
        // browser.
        Site site(c.url ? &document : nullptr, c.browser ? &browser : nullptr, c.clientSite,
                  c.services);
        // Stays a failure if the object does not have the interface, so the check below reports
        // that as well.
        HRESULT placed = E_FAIL;
        if (c.route == ObjectWithSite) {
            IObjectWithSite* withSite = nullptr;
            if (reader->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)) ==
                S_OK) {
                // Site has two bases that derive from IUnknown, so the conversion has to name one
                // of them.
                placed = withSite->SetSite(static_cast<IOleClientSite*>(&site));
                withSite->Release();
            }
        } else {
            IOleObject* ole = nullptr;
            if (reader->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)) == S_OK) {
                placed = ole->SetClientSite(&site);
                ole->Release();
            }
        }
        check(placed == S_OK, "site set", c.what);
        check(callInt(reader, L"ListReaderCard") == c.listed, c.what);
        if (c.listed == 0) {
            check(readCard(reader) == L"-1", "a refused page reads no card", c.what);
            // Taken off the page, the object does not become local.
            IOleObject* ole = nullptr;
            IObjectWithSite* withSite = nullptr;
            // Both routes are cleared whichever one was used, so no site is left when the reader
            // is asked again.
            if (reader->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)) == S_OK) {
                ole->SetClientSite(nullptr);
                ole->Release();
            }
            if (reader->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)) ==
                S_OK) {
                withSite->SetSite(nullptr);
                withSite->Release();
            }
            check(callInt(reader, L"ListReaderCard") == 0, "still refused without its site",
                  c.what);
        }
        reader->Release();
        // The fakes live on the stack and vanish at the end of this round. Any reference still
        // held by the object would then point at nothing, so the counts must be back at 1 once the
        // reader is released.
        check(site.references == 1 && document.references == 1 && browser.references == 1,
              "site released", c.what);
    }
}

// --- DumpIDL writes the definition the type library was compiled from ---

void dumpIdl(const std::wstring& dll, const std::wstring& output) {
    // This flag makes Windows search for the DLL's own dependencies in the directory of the DLL
    // instead of that of this program.
    HMODULE library = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    check(library != nullptr, "LoadLibrary");
    if (!library)
        return;
    using DumpIdlFn = HRESULT(STDAPICALLTYPE*)(const wchar_t*);
    auto dump =
        reinterpret_cast<DumpIdlFn>(reinterpret_cast<void*>(GetProcAddress(library, "DumpIDL")));
    check(dump != nullptr, "DumpIDL exported");
    if (dump) {
        check(dump(output.c_str()) == S_OK, "DumpIDL writes");
        check(dump(L"") == E_INVALIDARG, "DumpIDL refuses an empty name");
    }
    FreeLibrary(library);
}

// --- unregistering without the right to the machine's entries ---

// The keys registration makes, below Software\Classes.
const wchar_t* const OwnKeys[] = {
    L"CLSID\\{E0138154-0001-4140-8B62-D5722C4CDAB4}",
    L"npCardBridge.IDCardReader",
    L"npCardBridge.IDCardReader.1",
    L"TypeLib\\{92140F13-BCF7-4F1A-B413-E30B9F42D497}",
    L"AppID\\{B56AFF78-5551-4642-B6A9-EFA362062408}",
    L"Interface\\{55DBFC4A-F952-418A-A42A-B937AEFADC61}",
    L"Interface\\{9DE5F03F-82A3-417A-A2F9-7AF063F4ACED}",
};
// A full path below the root key, unlike the entries of OwnKeys, which go through classesKey()
// first. It lies inside the first of those keys and serves as the sample for whether the class is
// registered.
const wchar_t* const ServerKey =
    L"Software\\Classes\\CLSID\\{E0138154-0001-4140-8B62-D5722C4CDAB4}\\InprocServer32";

std::wstring classesKey(const wchar_t* key) {
    return std::wstring(L"Software\\Classes\\") + key;
}

// Also answers false for a key that exists but may not be read. The test can rely on it because
// denyChanges() leaves reading allowed.
bool keyExists(HKEY root, const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

// A key's security descriptor, to put back after a test.
struct SavedSecurity {
    std::wstring key;
    // The descriptor exactly as the registry returned it, so it can be written back without being
    // taken apart.
    std::vector<BYTE> descriptor;
};

// Makes `key` and every key below it read-only for everybody, as the
// machine's classes are for a user without elevation; remembers what was.
void denyChanges(HKEY root, const std::wstring& key, std::vector<SavedSecurity>* saved) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0,
                      READ_CONTROL | WRITE_DAC | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE,
                      &handle) != ERROR_SUCCESS) {
        check(false, "open to deny", utf8(key));
        return;
    }
    wchar_t name[256];
    // Goes into the subkeys before this key is changed, so they are handled while their parent
    // still has its old rights. No key is added or removed meanwhile, which keeps the running
    // index valid.
    for (DWORD index = 0;; ++index) {
        // Reset for each name because the call overwrites it with the length found. 256 holds the
        // longest key name of 255 characters and its terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(handle, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        denyChanges(root, key + L"\\" + name, saved);
    }
    DWORD size = 0;
    // Called without a buffer only to learn the size; the call below then fetches the descriptor
    // itself.
    RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, nullptr, &size);
    SavedSecurity original{key, std::vector<BYTE>(size)};
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    const bool read =
        size &&
        RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, original.descriptor.data(), &size) ==
            ERROR_SUCCESS &&
        GetSecurityDescriptorDacl(original.descriptor.data(), &present, &dacl, &defaulted);
    check(read, "read the key's security", utf8(key));
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    EXPLICIT_ACCESSW access[2] = {};
    // Everyone loses the right to set values, create subkeys and delete, but keeps reading and
    // WRITE_DAC. Without WRITE_DAC restoreSecurity() could not open the key to undo this.
    access[0].grfAccessPermissions = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;
    access[0].grfAccessMode = DENY_ACCESS;
    access[1].grfAccessPermissions = KEY_READ | WRITE_DAC;
    access[1].grfAccessMode = GRANT_ACCESS;
    for (EXPLICIT_ACCESSW& entry : access) {
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    }
    PACL denied = nullptr;
    SECURITY_DESCRIPTOR descriptor;
    // The new entries are merged into the old list, with denials ahead of grants so that they win
    // over rights given there. The old list is a pointer into original.descriptor, which must
    // therefore stay untouched until this is done.
    const bool set =
        SetEntriesInAclW(2, access, present ? dacl : nullptr, &denied) == ERROR_SUCCESS &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, denied, FALSE) &&
        RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
    check(set, "deny changes", utf8(key));
    LocalFree(denied);
    FreeSid(everyone);
    RegCloseKey(handle);
    // Remembers a key only if its old security was read and the new one was set; otherwise there
    // is nothing to put back.
    if (read && set)
        saved->push_back(std::move(original));
}

void restoreSecurity(HKEY root, const std::vector<SavedSecurity>& saved) {
    for (const SavedSecurity& original : saved) {
        HKEY handle = nullptr;
        // Asks for WRITE_DAC alone, the one changing right that denyChanges() left in place.
        const LONG opened = RegOpenKeyExW(root, original.key.c_str(), 0, WRITE_DAC, &handle);
        if (opened == ERROR_FILE_NOT_FOUND)
            continue; // wine does not check DELETE: a key of ours without values may be gone
        const bool restored =
            opened == ERROR_SUCCESS &&
            RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION,
                              const_cast<BYTE*>(original.descriptor.data())) == ERROR_SUCCESS;
        if (handle)
            RegCloseKey(handle);
        check(restored, "restore the key's security", utf8(original.key));
    }
}

// regsvr32 [/u] /s <dll> in a process of its own: its exit code.
DWORD regsvr32(const std::wstring& dll, bool unregister) {
    // The result looks like regsvr32.exe /u /s "C:\dir\npCardBridge.dll"; the quotes keep a path
    // with spaces in one piece.
    std::wstring command =
        std::wstring(L"regsvr32.exe ") + (unregister ? L"/u " : L"") + L"/s \"" + dll + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW() may write into the command line, so it gets the string's own buffer and not
    // a constant. If the process cannot be started the result is DWORD(-1), which no caller takes
    // for success.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return DWORD(-1);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// With the DLL registered for the machine and for this user, a user who may
// not change the machine's classes unregisters: this user's entries go, the
// machine's stay, and the failure says so; with the right, everything goes.
// In one process, because the wine server keeps key security in memory only.
void unregisterWithoutRight(const std::wstring& dll) {
    check(keyExists(HKEY_LOCAL_MACHINE, ServerKey), "registered for the machine");
    for (const wchar_t* key : OwnKeys) {
        HKEY machine = nullptr, user = nullptr;
        // Copies each of the machine's keys, with all values and subkeys, to the same place under
        // the current user. That gives the unregistration something it is allowed to remove next
        // to what it is not.
        const bool copied =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, classesKey(key).c_str(), 0, KEY_READ, &machine) ==
                ERROR_SUCCESS &&
            RegCreateKeyExW(HKEY_CURRENT_USER, classesKey(key).c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &user, nullptr) == ERROR_SUCCESS &&
            RegCopyTreeW(machine, nullptr, user) == ERROR_SUCCESS;
        check(copied, "registered for this user too", utf8(key));
        if (machine)
            RegCloseKey(machine);
        if (user)
            RegCloseKey(user);
    }
    std::vector<SavedSecurity> saved;
    for (const wchar_t* key : OwnKeys)
        denyChanges(HKEY_LOCAL_MACHINE, classesKey(key), &saved);
    HKEY probe = nullptr;
    // Tries to open the key for writing to prove that the denial works. If it did not, the failure
    // expected from regsvr32 below would say nothing about missing rights.
    const LONG denied = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServerKey, 0, KEY_SET_VALUE, &probe);
    if (probe)
        RegCloseKey(probe);
    check(denied == ERROR_ACCESS_DENIED, "the machine's classes read-only", std::to_string(denied));

    check(regsvr32(dll, true) != 0, "regsvr32 /u fails while the machine's entries stay");
    for (const wchar_t* key : OwnKeys)
        check(!keyExists(HKEY_CURRENT_USER, classesKey(key)), "this user's entries removed",
              utf8(key));
    check(keyExists(HKEY_LOCAL_MACHINE, ServerKey), "the machine's entries stay");
    // Calls the export directly because the exit code of regsvr32 does not show the reason. The
    // user's entries are gone by now, so only the machine's are left to refuse, and the answer
    // must be error 5 as an HRESULT, 0x80070005.
    HMODULE library = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    using Unregister = HRESULT(STDAPICALLTYPE*)();
    auto unregister = library ? reinterpret_cast<Unregister>(reinterpret_cast<void*>(
                                    GetProcAddress(library, "DllUnregisterServer")))
                              : nullptr;
    check(unregister != nullptr, "DllUnregisterServer exported");
    if (unregister) {
        const HRESULT result = unregister();
        check(result == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
              "DllUnregisterServer answers access denied", hex(result));
    }
    if (library)
        FreeLibrary(library);

    // Has to come before the second run of regsvr32, which is expected to succeed and needs the
    // rights back.
    restoreSecurity(HKEY_LOCAL_MACHINE, saved);
    check(regsvr32(dll, true) == 0, "regsvr32 /u with the right succeeds");
    for (const wchar_t* key : OwnKeys) {
        check(!keyExists(HKEY_LOCAL_MACHINE, classesKey(key)), "the machine's entries removed",
              utf8(key));
        check(!keyExists(HKEY_CURRENT_USER, classesKey(key)), "nothing left for this user",
              utf8(key));
    }
}

// An installed reader as a script host makes it: by its ProgIDs, from the registry alone.
void byProgId() {
    // The name without a number and the one with a version must both lead to the same class.
    for (const wchar_t* progId : {L"npCardBridge.IDCardReader", L"npCardBridge.IDCardReader.1"}) {
        CLSID classId = {};
        const HRESULT found = CLSIDFromProgID(progId, &classId);
        check(found == S_OK && IsEqualCLSID(classId, ClassId), "CLSIDFromProgID",
              utf8(progId) + " " + hex(found));
    }
    CLSID classId = {};
    // Looked up again so that the object is created with the id found in the registry and not with
    // the constant in this program.
    if (FAILED(CLSIDFromProgID(L"npCardBridge.IDCardReader", &classId)))
        return;
    IDispatch* reader = nullptr;
    const HRESULT created = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                             reinterpret_cast<void**>(&reader));
    check(created == S_OK && reader, "CoCreateInstance by ProgID", hex(created));
    if (!reader)
        return;
    wchar_t path[MAX_PATH] = {};
    // Asked after the object exists, since creating it is what loads the DLL. If no module of that
    // name is loaded, the path stays empty and the line below shows nothing after "module:".
    if (HMODULE module = GetModuleHandleW(L"npCardBridge.dll"))
        GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("module: %s\n", utf8(path).c_str());
    check(callInt(reader, L"ListReaderCard") == 1, "ListReaderCard finds the sdtapi reader");
    check(readCard(reader) == L"0", "ReadCard reads the card");
    const std::wstring name = readString(reader, L"Name");
    check(name == L"\u5f20\u793a\u4f8b", "card field", "Name = " + utf8(name)); // 张示例
    reader->Release();
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Has to be tested before the full run, which also takes two arguments and would otherwise
    // treat the option as the path of the DLL.
    if (argc == 3 && std::wstring(argv[1]) == L"--unregister-without-right") {
        unregisterWithoutRight(argv[2]);
        std::printf(failures ? "FAIL\n" : "PASS\n");
        return failures ? 1 : 0;
    }
    if (argc == 2 && std::wstring(argv[1]) == L"--progid") {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        byProgId();
        CoUninitialize();
        std::printf(failures ? "FAIL\n" : "PASS\n");
        return failures ? 1 : 0;
    }
    // A wrong call prints FAIL as its last line too, so a script that looks only at that line
    // notices; the exit code 2 tells it apart from failed checks.
    if (argc != 3) {
        std::printf("usage: activex_client <npCardBridge.dll> <idl output>\n"
                    "       activex_client --unregister-without-right <npCardBridge.dll>\nFAIL\n");
        return 2;
    }
    const std::wstring dll = argv[1];
    versionResource(dll); // first: the library must not be loaded yet
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    typeLibrary(dll);
    dispatch();
    safety();
    aggregation();
    connectionPoint();
    siteCheck();
    dumpIdl(dll, argv[2]);
    CoUninitialize();
    std::printf(failures ? "FAIL\n" : "PASS\n");
    return failures ? 1 : 0;
}
