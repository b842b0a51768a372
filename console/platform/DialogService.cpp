/*
 * Shows the application's dialogs with Qt widgets and reports the failures of user actions.
 * Information, warning, message and error all go through showMessage. It shows a plain
 * QMessageBox, or a dialog that scrolls when the text would be too tall for the screen.
 * selectCertificate lists the store with listStoredCertificates and lets the user pick one with
 * pickCertificate. It maps the chosen row back to that certificate's serial. printPreview runs the
 * caller's paint callback inside Qt's preview dialog and passes any exception on only after the
 * dialog closes. ActionSteps runs an action and shows its Error or std::exception through the
 * dialogs. It stays quiet about a failure whose text was already shown.
 */
#include "DialogService.h"

#include "CertificateStore.h"
#include "core/Errors.h"

#include "core/BrFormat.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtGlobal>

#include <algorithm>
#include <exception>

namespace {

QString title()
{
    // Used as the caption wherever the caller gives none.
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
    // The first row is selected in advance, so OK picks it without a click; with no rows there is
    // no current item and the result is -1.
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
    // The dialog is capped at 90% of the screen width; with no screen, the list's own width is
    // used.
    const int available = screen ? screen->availableGeometry().width() * 9 / 10 : width;
    // The list is tall enough for up to 10 rows plus a horizontal scroll bar; more rows scroll.
    const int rows = std::min<int>(static_cast<int>(certificates.size()), 10);
    const int height = list->header()->sizeHint().height() + rows * list->sizeHintForRow(0) + 2 * list->frameWidth() +
                       list->horizontalScrollBar()->sizeHint().height();
    list->setMinimumHeight(height);
    dialog.resize(std::min(width + margins.left() + margins.right(), available), dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted || !list->currentItem())
        return -1;
    // Rows were added in vector order, so the row index is also the index into certificates.
    return list->indexOfTopLevelItem(list->currentItem());
}

// A message box grows with its text: a summary listing many companies stood taller than
// the screen, its OK button out of reach. Such a text shows its first paragraph, and the
// rest in a list that scrolls within what the screen can show.
void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QFontMetrics metrics(QApplication::font());
    // The width is 3/5 of the screen or 90 average characters, whichever is smaller: on a
    // 1920-pixel screen with 7-pixel characters, min(1152, 630) = 630.
    const int width = std::min(available.width() * 3 / 5, metrics.averageCharWidth() * 90);
    // The text's wrapped height is measured inside a very tall rectangle, so it is never cut off.
    const int height = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height();
    // Room for the title bar, the first paragraph and the button.
    const int roomForList = available.height() - 12 * metrics.lineSpacing();
    // The text is split at its first blank line, with either LF or CRLF line ends.
    const qsizetype split = text.indexOf(QRegularExpression(QStringLiteral("\r?\n\r?\n")));
    // A plain box is used when the text fits in half the screen, has no blank line, or the list
    // would get less than 4 lines. For example, at 768 pixels high with 16-pixel lines,
    // roomForList is 576, so a text taller than 384 pixels with a blank line gets the list dialog.
    if (height <= available.height() / 2 || split < 0 || roomForList < 4 * metrics.lineSpacing()) {
        QMessageBox box(icon, title(), text, QMessageBox::Ok, parent);
        box.exec();
        return;
    }
    QDialog dialog(parent);
    dialog.setWindowTitle(title());
    dialog.setObjectName(QStringLiteral("MensagemLonga"));
    auto* layout = new QGridLayout(&dialog);
    auto* glyph = new QLabel(&dialog);
    if (icon != QMessageBox::NoIcon) {
        // Any other icon value shows the question glyph.
        const QStyle::StandardPixmap kind = icon == QMessageBox::Information ? QStyle::SP_MessageBoxInformation
                                            : icon == QMessageBox::Warning   ? QStyle::SP_MessageBoxWarning
                                            : icon == QMessageBox::Critical  ? QStyle::SP_MessageBoxCritical
                                                                             : QStyle::SP_MessageBoxQuestion;
        const int side = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &dialog);
        glyph->setPixmap(dialog.style()->standardIcon(kind, nullptr, &dialog).pixmap(side, side));
    }
    auto* head = new QLabel(text.left(split), &dialog);
    head->setObjectName(QStringLiteral("lblMensagem"));
    head->setTextFormat(Qt::PlainText);
    head->setWordWrap(true);
    head->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The part after the blank line, trimmed, goes into a read-only area that scrolls.
    auto* list = new QPlainTextEdit(text.mid(split).trimmed(), &dialog);
    list->setObjectName(QStringLiteral("txtDetalhes"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    list->setMinimumWidth(width);
    // The area is two lines taller than the text, but never taller than roomForList.
    list->setFixedHeight(std::min(roomForList, height + 2 * metrics.lineSpacing()));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(glyph, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(head, 0, 1);
    layout->addWidget(list, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    // The dialog's size follows its contents and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    dialog.exec();
}

} // namespace

void QtDialogService::information(const QString& text)
{
    showMessage(m_parent, QMessageBox::Information, text);
}

void QtDialogService::warning(const QString& text)
{
    showMessage(m_parent, QMessageBox::Warning, text);
}

bool QtDialogService::confirmation(const QString& text, const QString& caption)
{
    // No is the default button, so pressing Enter declines.
    return QMessageBox::question(m_parent, caption.isEmpty() ? title() : caption, text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogService::message(const QString& text)
{
    showMessage(m_parent, QMessageBox::NoIcon, text);
}

void QtDialogService::error(const QString& text)
{
    showMessage(m_parent, QMessageBox::Critical, text);
}

QString QtDialogService::inputBox(const QString& caption, const QString& prompt, const QString& defaultText)
{
    bool accepted = false;
    const QString typed = QInputDialog::getText(m_parent, caption, prompt, QLineEdit::Normal, defaultText, &accepted);
    // Cancel returns defaultText, so the caller cannot tell a cancel from accepting the default.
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
            // Only the first failure is kept if painting fails more than once before the dialog
            // closes.
            if (!failure)
                failure = std::current_exception();
            // The close is queued so that it runs after this handler has returned to Qt.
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
    // openUrl returning false is turned into an Error.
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
    // Locked PKCS#12 files are simply left out here; no list of them is asked for.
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
    // Each call gets a new ActionSteps, so repeated failures are not suppressed across separate
    // calls.
    return ActionSteps(dialogs).run(action, display);
}

bool ActionSteps::run(const std::function<void()>& action, const FailureDisplay& display)
{
    // The flag only describes the failure of the current run.
    m_lastRepeated = false;
    try {
        action();
        return true;
    } catch (const Error& e) {
        // The detail goes to the log and the message to the user; display.after is called only for
        // Error.
        if (!e.detail().isEmpty())
            qWarning("%s", qUtf8Printable(e.detail()));
        tell(e.message(), display);
        if (display.after)
            display.after(e);
    } catch (const std::exception& e) {
        // Other std::exception types show their what() text, without the after hook; exceptions of
        // any other type pass through.
        tell(QString::fromUtf8(e.what()), display);
    }
    return false;
}

void ActionSteps::tell(const QString& text, const FailureDisplay& display)
{
    // A text counts as repeated when it appears anywhere inside an earlier shown text, prefix
    // included. For example, after "Falha: sem rede", the text "sem rede" is suppressed. An empty
    // text is never treated as repeated.
    m_lastRepeated = !text.isEmpty() && std::any_of(m_told.cbegin(), m_told.cend(), [&](const QString& told) {
        return told.contains(text);
    });
    if (m_lastRepeated)
        return;
    const QString shown = display.prefix + text;
    // The text is stored with its prefix, which is why the check above looks for containment
    // rather than equality.
    m_told << shown;
    switch (display.box) {
    case FailureDisplay::Box::Error: m_dialogs.error(shown); break;
    case FailureDisplay::Box::Information: m_dialogs.information(shown); break;
    case FailureDisplay::Box::Message: m_dialogs.message(shown); break;
    }
}
