#include "DialogService.h"

#include "CertificateStore.h"
#include "core/Errors.h"

#include "core/BrFormat.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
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

QString QtDialogService::inputBox(const QString& caption, const QString& prompt, const QString& defaultText)
{
    bool accepted = false;
    const QString typed = QInputDialog::getText(m_parent, caption, prompt, QLineEdit::Normal, defaultText, &accepted);
    return accepted ? typed : defaultText;
}

void QtDialogService::printPreview(const QString& caption, QPageLayout::Orientation orientation,
                                   const std::function<void(QPagedPaintDevice&)>& paint)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(orientation);
    printer.setDocName(caption);
    QPrintPreviewDialog dialog(&printer, m_parent);
    dialog.setWindowTitle(caption.isEmpty() ? title() : caption);
    // At its own size the tool bar overflows and hides "Imprimir"; most of the screen
    // also shows the page at a readable size.
    if (const QScreen* screen = m_parent ? m_parent->screen() : QGuiApplication::primaryScreen())
        dialog.resize(screen->availableGeometry().size() * 0.9);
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

void QtDialogService::openDocument(const QUrl& url)
{
    // Qt passes the address to the desktop's handler as an argument, never through a
    // shell; the check keeps file and program addresses away from it altogether.
    if (!DocumentOpener::isHttpsLink(url))
        throw ValidationError(QStringLiteral("Endereço não permitido: %1").arg(url.toString()));
    if (!QDesktopServices::openUrl(url))
        throw Error(QStringLiteral("Não foi possível abrir %1.").arg(url.toString()));
}

QString QtDialogService::openFileName(const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(m_parent, caption.isEmpty() ? title() : caption, {}, filter);
}

QString QtDialogService::certificateStoreFolder()
{
    return ::certificateStoreFolder();
}

QString QtDialogService::selectCertificate(const QString& pkcs12Password)
{
    const QString folder = certificateStoreFolder();
    const auto certificates = listStoredCertificates(folder, pkcs12Password);
    if (certificates.empty()) {
        information(QStringLiteral("Nenhum certificado encontrado em %1.").arg(folder));
        return {};
    }
    QStringList items;
    for (const auto& c : certificates)
        items << QStringLiteral("%1 | %2 | válido até %3 | série %4")
                     .arg(c.subject, c.issuer, BrFormat::date(c.notAfter), c.serial);
    bool chosen = false;
    const QString item = QInputDialog::getItem(m_parent, QStringLiteral("Selecione o certificado"),
                                               QStringLiteral("Certificados"), items, 0, false, &chosen);
    if (!chosen)
        return {};
    return certificates[static_cast<size_t>(items.indexOf(item))].serial;
}

bool runAction(DialogService& dialogs, const std::function<void()>& action, const FailureDisplay& display)
{
    const auto show = [&](const QString& text) {
        const QString shown = display.prefix + text;
        switch (display.box) {
        case FailureDisplay::Box::Error: dialogs.error(shown); break;
        case FailureDisplay::Box::Information: dialogs.information(shown); break;
        case FailureDisplay::Box::Message: dialogs.message(shown); break;
        }
    };
    try {
        action();
        return true;
    } catch (const Error& e) {
        if (!e.detail().isEmpty())
            qWarning("%s", qUtf8Printable(e.detail()));
        show(e.message());
        if (display.after)
            display.after(e);
    } catch (const std::exception& e) {
        show(QString::fromUtf8(e.what()));
    }
    return false;
}
