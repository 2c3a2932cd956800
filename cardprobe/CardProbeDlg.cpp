/*
 * Connects the buttons of the main dialog to the card library. OnCommand looks a click up in a
 * table and calls its handler, which hands buffers to the library, converts the ANSI text it gets
 * back to wide characters and puts that in a box or a message. The order of opening, reading and
 * fetching fields is left to the user, except in OnTestSequence, which opens, reads and closes in
 * one go.
 */
#include "CardProbeDlg.h"

#include "NVCA_IDCard.h"
#include "resource.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

// Field numbers of ordinal 5, in the order they are asked for, and the box
// that shows each.
struct FieldBox {
    int field;
    int box;
};

constexpr FieldBox kFieldBoxes[] = {
    {0, IDC_NAME},          {1, IDC_SEX},         {2, IDC_NATION},        {3, IDC_BIRTH},
    {4, IDC_ADDRESS},       {5, IDC_CARDNO},      {6, IDC_AUTHORITY},     {7, IDC_VALID_FROM},
    {8, IDC_VALID_TO},      {10, IDC_PHOTO_FILE}, {11, IDC_PHOTO_BASE64}, {100, IDC_CHINESE_NAME},
    {102, IDC_NATIONALITY}, {112, IDC_DOC_TYPE},  {113, IDC_DOC_VERSION}, {114, IDC_FINGERPRINT},
    {115, IDC_SAMID},       {116, IDC_PASS_NO},   {117, IDC_ISSUE_COUNT},
};

// These two fields leave the common path in OnFields: the photo gets a larger buffer of its own,
// and the fingerprint is shown as hex.
constexpr int kPhotoField = 11;
constexpr int kFingerprintField = 114;

// The library's texts are in the ANSI code page; a buffer it did not end with
// a zero byte is taken up to its size.
std::wstring FromLibrary(const char* text, size_t size) {
    int length = static_cast<int>(strnlen(text, size));
    // MultiByteToWideChar treats a length of 0 as an error, so empty text returns before it.
    if (length == 0)
        return std::wstring();
    // The first call only counts. With an explicit length no ending zero is counted or written, so
    // out has exactly the size of the text.
    int wide = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring out(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, &out[0], wide);
    return out;
}

// The format must take one %ls and then one %d. The 64 spare characters cover its fixed text, a
// number of up to 11 characters and the ending zero, so a much longer format needs more room.
std::wstring Format(const wchar_t* format, const std::wstring& message, int code) {
    std::vector<wchar_t> out(message.size() + 64);
    swprintf(out.data(), out.size(), format, message.c_str(), code);
    return out.data();
}

// Every byte as "%2X": two upper-case characters, a blank before a single
// digit, no separator.
std::wstring HexBytes(const char* bytes, size_t size) {
    std::wstring out;
    out.reserve(size * 2);
    wchar_t pair[3];
    for (size_t i = 0; i < size; ++i) {
        // Without the cast a byte such as 0xFF could be sign-extended and print as FFFFFFFF, which
        // does not fit in pair.
        swprintf(pair, 3, L"%2X", static_cast<unsigned char>(bytes[i]));
        out += pair;
    }
    return out;
}

const wchar_t kOpenFailed[] = L"打开失败！%ls 错误码：%d";
const wchar_t kCloseFailed[] = L"关闭失败！%ls 错误码：%d";
const wchar_t kReadFailed[] = L"读取失败！%ls 错误码：%d";
const wchar_t kStatus[] = L"%ls 状态码：%d";

} // namespace

CAboutDlg::CAboutDlg(HWND parent) : CDialogEx(IDD_ABOUTBOX, parent) {}

CCardProbeDlg::CCardProbeDlg(HWND parent)
    : CDialogEx(IDD_CARDPROBE_DIALOG, parent),
      m_hIcon(LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

BOOL CCardProbeDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    // With FALSE this gives the window its own copy of the system menu, so the added entry appears
    // in no other window.
    HMENU sysMenu = GetSystemMenu(m_hWnd, FALSE);
    wchar_t about[128] = L"";
    if (sysMenu && LoadStringW(AfxGetInstanceHandle(), IDS_ABOUTBOX, about, 128) > 0) {
        AppendMenuW(sysMenu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(sysMenu, MF_STRING, IDM_ABOUTBOX, about);
    }

    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // Only a starting value: PortNumber reads the box afresh at each open.
    SetDlgItemText(IDC_PORT, L"3000");
    // TRUE lets Windows give the focus to the first control.
    return TRUE;
}

bool CCardProbeDlg::OnCommand(UINT id, UINT notifyCode) {
    static const struct {
        UINT id;
        void (CCardProbeDlg::*handler)();
    } handlers[] = {
        {IDC_OPEN, &CCardProbeDlg::OnOpen},         {IDC_CLOSE, &CCardProbeDlg::OnClose},
        {IDC_STATUS, &CCardProbeDlg::OnStatus},     {IDC_READ, &CCardProbeDlg::OnRead},
        {IDC_FIELDS, &CCardProbeDlg::OnFields},     {IDC_UUID, &CCardProbeDlg::OnIdentifier},
        {IDC_TEST, &CCardProbeDlg::OnTestSequence},
    };
    if (notifyCode == BN_CLICKED) {
        for (const auto& h : handlers) {
            if (h.id == id) {
                (this->*h.handler)();
                return true;
            }
        }
    }
    // Other notifications and ids go to the base class, which handles OK and Cancel.
    return CDialogEx::OnCommand(id, notifyCode);
}

bool CCardProbeDlg::OnSysCommand(UINT id, LPARAM lParam) {
    // Windows uses the low four bits of a system command id itself, so they are masked off before
    // comparing. IDM_ABOUTBOX must have those bits clear to match.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(m_hWnd);
        about.DoModal();
        return true;
    }
    return CDialogEx::OnSysCommand(id, lParam);
}

// Converted as the C library does: leading blanks, a sign, then the leading
// digits; 0 when there are none.
int CCardProbeDlg::PortNumber() const {
    return _wtoi(GetDlgItemText(IDC_PORT).c_str());
}

// Reads message up to its first zero byte or NVCA_MESSAGE_SIZE bytes, so a shorter buffer must
// hold an ending zero.
void CCardProbeDlg::ShowResult(const wchar_t* format, const char* message, int result) {
    MessageBox(Format(format, FromLibrary(message, NVCA_MESSAGE_SIZE), result));
}

void CCardProbeDlg::OnOpen() {
    char message[NVCA_MESSAGE_SIZE];
    // Zeroed so that the text shown is empty if the library writes none.
    memset(message, 0, sizeof message);
    int result = NVCA_OpenDevice(PortNumber(), message);
    if (result == 0)
        MessageBox(L"打开成功");
    else
        ShowResult(kOpenFailed, message, result);
}

void CCardProbeDlg::OnClose() {
    char message[NVCA_MESSAGE_SIZE];
    memset(message, 0, sizeof message);
    int result = NVCA_CloseDevice(message);
    if (result == 0)
        MessageBox(L"关闭成功");
    else
        ShowResult(kCloseFailed, message, result);
}

void CCardProbeDlg::OnStatus() {
    char message[NVCA_MESSAGE_SIZE];
    memset(message, 0, sizeof message);
    int result = NVCA_GetDeviceStatus(message);
    // The code is itself the answer here, so it is shown whatever its value.
    ShowResult(kStatus, message, result);
}

void CCardProbeDlg::OnRead() {
    char message[NVCA_MESSAGE_SIZE];
    memset(message, 0, sizeof message);
    int result = NVCA_ReadCard(message);
    ShowResult(kStatus, message, result);
}

void CCardProbeDlg::OnFields() {
    char message[NVCA_MESSAGE_SIZE];
    char field[NVCA_FIELD_SIZE];
    memset(message, 0, sizeof message);

    for (const FieldBox& fb : kFieldBoxes) {
        if (fb.field == kPhotoField) {
            std::vector<char> photo(NVCA_PHOTO_SIZE, '\0');
            NVCA_GetCardField(fb.field, photo.data(), message);
            SetDlgItemText(fb.box, FromLibrary(photo.data(), photo.size()));
            continue;
        }
        // Cleared for each field, or a call that writes nothing would show the text of the field
        // before it.
        memset(field, 0, sizeof field);
        int result = NVCA_GetCardField(fb.field, field, message);
        if (fb.field == kFingerprintField) {
            // The whole buffer is shown, zero bytes included: 1024 bytes give 2048 characters.
            SetDlgItemText(fb.box, HexBytes(field, sizeof field));
        } else if (fb.field == 0 && result != 0) {
            // A failure is reported for field 0 alone, so one failed read does not raise a message
            // for each field. Its box then keeps the text it had.
            ShowResult(kReadFailed, message, result);
        } else {
            SetDlgItemText(fb.box, FromLibrary(field, sizeof field));
        }
    }
}

void CCardProbeDlg::OnIdentifier() {
    char identifier[NVCA_IDENTIFIER_SIZE];
    memset(identifier, 0, sizeof identifier);
    NVCA_GetIdentifier(identifier);
    SetDlgItemText(IDC_UUID_TEXT, FromLibrary(identifier, sizeof identifier));
}

// A failed step is reported but does not end the sequence, so the close is tried even after a
// failed open or read. Success is 0 for open and close, but NVCA_CARD_READ for the read.
void CCardProbeDlg::OnTestSequence() {
    char message[NVCA_MESSAGE_SIZE];
    memset(message, 0, sizeof message);

    int result = NVCA_OpenDevice(PortNumber(), message);
    if (result != 0)
        ShowResult(kOpenFailed, message, result);

    result = NVCA_ReadCard(message);
    if (result != NVCA_CARD_READ)
        ShowResult(kStatus, message, result);

    result = NVCA_CloseDevice(message);
    if (result != 0)
        ShowResult(kCloseFailed, message, result);
}
