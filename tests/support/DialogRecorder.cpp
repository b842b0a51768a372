/*
 * Stands in for the dialog service. Every call appends a ShownDialog through record. Questions
 * take their answers from queues the test fills beforehand, and each answer is used once, in the
 * order it was scripted.
 */
#include "DialogRecorder.h"

#include <QBuffer>
#include <QPdfWriter>

// Prints kind("text") or kind("text", "title") so a failed comparison shows readable dialogs, e.g.
// confirmation("Apagar?").
void PrintTo(const ShownDialog& shown, std::ostream* os)
{
    *os << shown.kind.toStdString() << "(\"" << shown.text.toStdString() << "\"";
    if (!shown.title.isEmpty())
        *os << ", \"" << shown.title.toStdString() << "\"";
    *os << ")";
}

bool DialogRecorder::confirmation(const QString& text, const QString& title)
{
    record("confirmation", text, title);
    // With no scripted answer the question is answered No.
    if (m_answers.empty())
        return false;
    const bool yes = m_answers.front();
    m_answers.pop_front();
    return yes;
}

void DialogRecorder::record(const char* kind, const QString& text, const QString& title)
{
    m_shown.push_back({QString::fromLatin1(kind), text, title});
}

void DialogRecorder::printPreview(const QString& title, QPageLayout::Orientation orientation,
                                  const std::function<void(QPagedPaintDevice&)>& paint)
{
    record("preview", title);
    // Each preview replaces the PDF of the one before.
    m_previewPdf.clear();
    QBuffer buffer(&m_previewPdf);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(10, 10, 10, 10)));
        paint(writer);
    }  // the writer finishes the file when it goes
}

QString DialogRecorder::openFileName(const QString& title, const QString& filter)
{
    record("openFile", filter, title);
    // openFileName and selectCertificate draw from the same queue, so their answers must be queued
    // in the order the two are called.
    if (m_texts.empty())
        return {};
    QString answer = m_texts.front();
    m_texts.pop_front();
    return answer;
}

QString DialogRecorder::selectCertificate(const QString& pkcs12Password)
{
    record("selectCertificate", {});
    m_certificatePassword = pkcs12Password;
    if (m_texts.empty())
        return {};
    QString answer = m_texts.front();
    m_texts.pop_front();
    return answer;
}

QString DialogRecorder::inputBox(const QString& title, const QString& prompt, const QString& defaultText)
{
    record("input", prompt, title);
    // A cancelled input is a nullopt in the queue; both it and an empty queue give back
    // defaultText.
    if (m_inputs.empty())
        return defaultText;
    const std::optional<QString> answer = m_inputs.front();
    m_inputs.pop_front();
    return answer.value_or(defaultText);
}
