#include "DialogService.h"

#include "Errors.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QtGlobal>

#include <exception>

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

void QtDialogService::openDocument(const QUrl& url)
{
    // Qt passes the address to the desktop's handler as an argument, never through a
    // shell; the check keeps file and program addresses away from it altogether.
    if (!DocumentOpener::isHttpsLink(url))
        throw ValidationError(QStringLiteral("Endereço não permitido: %1").arg(url.toString()));
    if (!QDesktopServices::openUrl(url))
        throw Error(QStringLiteral("Não foi possível abrir %1.").arg(url.toString()));
}

void QtDialogService::printPreview(const QString& caption, QPageLayout::Orientation orientation,
                                   const std::function<void(QPagedPaintDevice&)>& paint)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(orientation);
    printer.setDocName(caption);
    QPrintPreviewDialog dialog(&printer, m_parent);
    dialog.setWindowTitle(caption.isEmpty() ? title() : caption);
    // An exception must not unwind through Qt's signal delivery: it is kept, the
    // preview closed, and the failure raised again once exec() has returned.
    std::exception_ptr failure;
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* target) {
        try {
            paint(*target);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
            QMetaObject::invokeMethod(&dialog, &QDialog::reject, Qt::QueuedConnection);
        }
    });
    dialog.exec();
    if (failure)
        std::rethrow_exception(failure);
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
