#pragma once
// The one way windows show messages and ask questions, so tests answer them offscreen.
// The main window's message dialog component and the application's standard error box
// are both this service; runAction is the one wrapper of slots that do work.
#include "core/DocumentOpener.h"

#include <QPageLayout>
#include <QString>
#include <QStringList>

#include <functional>

class QPagedPaintDevice;
class QWidget;

// Also the console's DocumentOpener: openDocument hands an https link to the desktop.
class DialogService : public DocumentOpener {
public:
    virtual ~DialogService() = default;
    virtual void information(const QString& text) = 0;
    virtual void warning(const QString& text) = 0;
    // Yes is true.
    virtual bool confirmation(const QString& text, const QString& title = {}) = 0;
    // A plain message box without a glyph.
    virtual void message(const QString& text) = 0;
    // The application's standard error box: the failure's user text, unchanged.
    virtual void error(const QString& text) = 0;
    // An input box with one line of text, starting at defaultText; its cancel button
    // gives back defaultText, as the OK button does when nothing was typed.
    virtual QString inputBox(const QString& title, const QString& prompt, const QString& defaultText) = 0;
    // A report's modal print preview, from which the user prints or saves it. paint
    // draws every page on the device it is given (newPage() between pages).
    virtual void printPreview(const QString& title, QPageLayout::Orientation orientation,
                              const std::function<void(QPagedPaintDevice&)>& paint) = 0;
    // A file-open dialog; filter in Qt's "Name (*.ext);;Other (*.*)" form. Empty when
    // cancelled.
    virtual QString openFileName(const QString& title, const QString& filter) = 0;
    // The signing-certificate picker over the user's certificate store: the serial
    // number (hexadecimal, upper case) of the certificate chosen, empty when cancelled.
    // pkcs12Password opens the store's PKCS#12 files so their certificates are offered.
    virtual QString selectCertificate(const QString& pkcs12Password) = 0;
};

// Message boxes on screen, owned by parent.
class QtDialogService : public DialogService {
public:
    explicit QtDialogService(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    void information(const QString& text) override;
    void warning(const QString& text) override;
    bool confirmation(const QString& text, const QString& title = {}) override;
    void message(const QString& text) override;
    void error(const QString& text) override;
    QString inputBox(const QString& title, const QString& prompt, const QString& defaultText) override;
    // https links only; anything else raises before the desktop is asked.
    void openDocument(const QUrl& url) override;
    void printPreview(const QString& title, QPageLayout::Orientation orientation,
                      const std::function<void(QPagedPaintDevice&)>& paint) override;

    QString openFileName(const QString& title, const QString& filter) override;
    // The store is the folder certificateStoreFolder() names; its PEM or DER
    // certificates, and the PKCS#12 ones the password opens, are offered by subject,
    // issuer and validity.
    QString selectCertificate(const QString& pkcs12Password) override;
    // The store's folder (CertificateStore's certificateStoreFolder()).
    static QString certificateStoreFolder();

private:
    QWidget* m_parent;
};

// The older build has no message dialog component: its information and warning
// messages are the platform's plain message box, with the same text. Everything else
// goes to the wrapped service unchanged.
class PlainMessageBoxes : public DialogService {
public:
    explicit PlainMessageBoxes(DialogService& inner) : m_inner(inner) {}
    void information(const QString& text) override { m_inner.message(text); }
    void warning(const QString& text) override { m_inner.message(text); }
    bool confirmation(const QString& text, const QString& title = {}) override
    {
        return m_inner.confirmation(text, title);
    }
    void message(const QString& text) override { m_inner.message(text); }
    void error(const QString& text) override { m_inner.error(text); }
    QString inputBox(const QString& title, const QString& prompt, const QString& defaultText) override
    {
        return m_inner.inputBox(title, prompt, defaultText);
    }
    void openDocument(const QUrl& url) override { m_inner.openDocument(url); }
    void printPreview(const QString& title, QPageLayout::Orientation orientation,
                      const std::function<void(QPagedPaintDevice&)>& paint) override
    {
        m_inner.printPreview(title, orientation, paint);
    }
    QString openFileName(const QString& title, const QString& filter) override
    {
        return m_inner.openFileName(title, filter);
    }
    QString selectCertificate(const QString& pkcs12Password) override
    {
        return m_inner.selectCertificate(pkcs12Password);
    }

private:
    DialogService& m_inner;
};

class Error;

// How runAction shows a failure: in the standard error box unless the window reports
// its failures in another box, after a text of the window's own, and followed by what
// the window does then (for example put the focus back where the cause is).
struct FailureDisplay {
    enum class Box { Error, Information, Message };
    Box box = Box::Error;
    QString prefix;
    std::function<void(const Error&)> after;
};

// Runs action; a failure is shown through dialogs with its user text and its detail
// goes to the log. Returns whether the action ended without a failure.
bool runAction(DialogService& dialogs, const std::function<void()>& action,
               const FailureDisplay& display = {});

// The steps of one user action, each run as runAction runs it: a run, then the lists
// read again after it. With the database server gone every step fails alike, and a box
// per step, still waiting to be dismissed when the server is back, reads as the next
// action failing. So one action tells each failure once: a step whose failure text an
// earlier step already showed (also inside a longer text, as a stopped run tells its
// cause) is not shown again; its detail still goes to the log, display.after still runs.
class ActionSteps {
public:
    explicit ActionSteps(DialogService& dialogs) : m_dialogs(dialogs) {}
    // Whether the step ended without a failure.
    bool run(const std::function<void()>& action, const FailureDisplay& display = {});
    // Whether the last step failed with a failure already told, and was not shown.
    bool lastFailureRepeated() const { return m_lastRepeated; }

private:
    void tell(const QString& text, const FailureDisplay& display);

    DialogService& m_dialogs;
    QStringList m_told;
    bool m_lastRepeated = false;
};
