#include "DialogService.h"

#include "CertificateStore.h"
#include "core/Errors.h"

#include "core/BrFormat.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtGlobal>

#include <algorithm>
#include <exception>

namespace {

QString title()
{
    return QApplication::applicationDisplayName();
}

// The certificates in a list with a column per part, each as wide as its longest text
// and the window as wide as the list (within the screen; past it the list scrolls), so
// a long subject such as an e-CNPJ's "NAME:CNPJ" shows whole. A double click chooses.
int pickCertificate(QWidget* parent, const std::vector<StoredCertificate>& certificates)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("FrmSelecionarCertificado"));
    dialog.setWindowTitle(QStringLiteral("Selecione o certificado"));
    auto* list = new QTreeWidget(&dialog);
    list->setObjectName(QStringLiteral("LstCertificados"));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideNone);
    list->setHeaderLabels({QStringLiteral("Titular"), QStringLiteral("Emissor"), QStringLiteral("Válido até"),
                           QStringLiteral("Série")});
    for (const StoredCertificate& c : certificates)
        list->addTopLevelItem(new QTreeWidgetItem(
            QStringList{c.subject, c.issuer, BrFormat::date(c.notAfter), c.serial}));
    list->setCurrentItem(list->topLevelItem(0));
    int width = 2 * list->frameWidth();
    for (int column = 0; column < list->columnCount(); ++column) {
        list->resizeColumnToContents(column);
        // The title's own room too: resizeColumnToContents leaves it to the header.
        list->setColumnWidth(column, std::max(list->columnWidth(column),
                                              list->header()->sectionSizeHint(column)) + 12);
        width += list->columnWidth(column);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Certificados"), &dialog));
    layout->addWidget(list, 1);
    layout->addWidget(buttons);

    const QMargins margins = layout->contentsMargins();
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().width() * 9 / 10 : width;
    const int rows = std::min<int>(static_cast<int>(certificates.size()), 10);
    const int height = list->header()->sizeHint().height() + rows * list->sizeHintForRow(0) + 2 * list->frameWidth() +
                       list->horizontalScrollBar()->sizeHint().height();
    list->setMinimumHeight(height);
    dialog.resize(std::min(width + margins.left() + margins.right(), available), dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted || !list->currentItem())
        return -1;
    return list->indexOfTopLevelItem(list->currentItem());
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
    const int chosen = pickCertificate(m_parent, certificates);
    return chosen < 0 ? QString() : certificates[static_cast<size_t>(chosen)].serial;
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
