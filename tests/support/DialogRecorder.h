#pragma once
// The dialog service of window tests: records every message and question and answers
// questions from a script (No when nothing is scripted), without showing anything.
#include "DialogService.h"

#include <QByteArray>

#include <deque>
#include <optional>
#include <ostream>
#include <vector>

struct ShownDialog {
    QString kind;  // "information", "warning", "confirmation", "message", "error"
    QString text;
    QString title;
    bool operator==(const ShownDialog&) const = default;
};

void PrintTo(const ShownDialog& shown, std::ostream* os);

class DialogRecorder : public DialogService {
public:
    void information(const QString& text) override { record("information", text); }
    void warning(const QString& text) override { record("warning", text); }
    bool confirmation(const QString& text, const QString& title = {}) override;
    void message(const QString& text) override { record("message", text); }
    void error(const QString& text) override { record("error", text); }
    // Recorded as kind "input" (text: the prompt, title: the title); answers with the
    // next scripted answer; an unscripted one, or one scripted as cancelled, gives
    // back the default.
    QString inputBox(const QString& title, const QString& prompt, const QString& defaultText) override;
    void answerInput(const QString& typed) { m_inputs.push_back(typed); }
    void cancelInput() { m_inputs.push_back(std::nullopt); }
    // Recorded as kind "openDocument" with the address as text; nothing is opened.
    void openDocument(const QUrl& url) override { record("openDocument", url.toString()); }
    // Recorded as kind "preview" with the title as text; the pages are painted into a
    // PDF (A4 in the given orientation) that lastPreviewPdf() returns.
    void printPreview(const QString& title, QPageLayout::Orientation orientation,
                      const std::function<void(QPagedPaintDevice&)>& paint) override;

    // Recorded as kind "openFile" (text: the filter, title: the title) and as kind
    // "selectCertificate"; each answers with the next scripted text, empty when none.
    // The picker's PKCS#12 password is a secret: kept apart, never among shown().
    QString openFileName(const QString& title, const QString& filter) override;
    QString selectCertificate(const QString& pkcs12Password) override;
    const QString& lastCertificatePassword() const { return m_certificatePassword; }
    void answerFileName(const QString& path) { m_texts.push_back(path); }
    void answerCertificate(const QString& serial) { m_texts.push_back(serial); }

    void answerNext(bool yes) { m_answers.push_back(yes); }
    const std::vector<ShownDialog>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }
    const QByteArray& lastPreviewPdf() const { return m_previewPdf; }

private:
    void record(const char* kind, const QString& text, const QString& title = {});
    std::vector<ShownDialog> m_shown;
    std::deque<bool> m_answers;
    std::deque<QString> m_texts;
    std::deque<std::optional<QString>> m_inputs;
    QByteArray m_previewPdf;
    QString m_certificatePassword;
};
