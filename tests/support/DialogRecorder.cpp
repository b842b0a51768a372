#include "DialogRecorder.h"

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
