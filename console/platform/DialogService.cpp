#include "DialogService.h"

#include "Errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QtGlobal>

namespace {

QString title()
{
    return QApplication::applicationDisplayName();
}

} // namespace

void QtDialogService::information(const QString& text)
{
    QMessageBox::information(m_parent, title(), text);
}

void QtDialogService::warning(const QString& text)
{
    QMessageBox::warning(m_parent, title(), text);
}

bool QtDialogService::confirmation(const QString& text, const QString& caption)
{
    return QMessageBox::question(m_parent, caption.isEmpty() ? title() : caption, text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogService::message(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok, m_parent);
    box.exec();
}

void QtDialogService::error(const QString& text)
{
    QMessageBox::critical(m_parent, title(), text);
}

bool runAction(DialogService& dialogs, const std::function<void()>& action)
{
    try {
        action();
        return true;
    } catch (const Error& e) {
        if (!e.detail().isEmpty())
            qWarning("%s", qUtf8Printable(e.detail()));
        dialogs.error(e.message());
    } catch (const std::exception& e) {
        dialogs.error(QString::fromUtf8(e.what()));
    }
    return false;
}
