#pragma once
// What the package needs from the program that loads it: message boxes, the message
// pump, ending the application, the program's version, its format settings and the
// controls some routines work on. A host installs its hooks once at start-up; until then
// safe defaults apply (messages go to stderr, nothing is pumped or ended, no version).
#include "PixExport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pix {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

struct TFormatSettings {
    char16_t DecimalSeparator = u',';
    char16_t ThousandSeparator = u'.';
    char16_t DateSeparator = u'/';
    // Letters d, m and y, as many as the digits shown ("dd/mm/yyyy"); the separator
    // between them is DateSeparator.
    std::string ShortDateFormat = "dd/mm/yyyy";
};

struct THostHooks {
    // A modal message box with an OK button.
    std::function<void(const std::string& text, TMsgDlgType type)> messageBox;
    // Lets the host's user interface handle its pending messages.
    std::function<void()> processMessages;
    // Asks the host application to end (it may end later, after its own clean-up).
    std::function<void()> terminate;
    // The host program's file version as "major.minor.release.build"; empty when it has none.
    std::function<std::string()> version;
    TFormatSettings formatSettings;
};

// Replaces every hook; an empty callback means the default. Safe from any thread.
PIX_API void SetHostHooks(const THostHooks& hooks);
PIX_API THostHooks GetHostHooks();
PIX_API void HostMessageBox(const std::string& text, TMsgDlgType type);
PIX_API void HostProcessMessages();

// A data-set field of the host's data-access library.
class PIX_API TField {
public:
    virtual ~TField();
    virtual bool IsNull() const = 0;
    virtual std::int32_t AsInteger() const = 0;
    virtual double AsFloat() const = 0;
    virtual std::string DisplayLabel() const = 0;
};

// A check box of the host's window.
class PIX_API TCheckBox {
public:
    virtual ~TCheckBox();
    virtual bool Checked() const = 0;
};

// An edit control of the host's window whose text can be read and written.
class PIX_API TEditControl {
public:
    virtual ~TEditControl();
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;
};

// A printer as the line printing routine uses it; coordinates in device units.
class PIX_API TPrinter {
public:
    virtual ~TPrinter();
    virtual void BeginDoc() = 0;
    virtual void EndDoc() = 0;
    virtual void NewPage() = 0;
    virtual int PageHeight() const = 0;
    virtual int TextHeight(const std::string& text) const = 0;
    virtual void TextOut(int x, int y, const std::string& text) = 0;
};

// The printer that "the default printer" means; none until the host installs one.
PIX_API void SetDefaultPrinter(std::function<TPrinter*()> provider);

} // namespace pix
