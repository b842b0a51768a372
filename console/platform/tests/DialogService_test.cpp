/*
 * Tests QtDialogService's modal dialogs. Each test first queues a zero-delay single-shot timer and
 * then makes the call that opens a dialog and blocks. The timer fires inside that dialog's own
 * event loop. There it finds the dialog through QApplication::activeModalWidget, records what it
 * sees into locals shared by reference, and closes the dialog. Once the dialog closes, the
 * blocking call returns and the test checks the recorded values. The tests cover the print
 * preview's tool bar, the certificate picker's columns, and how a long or a short message is
 * shown.
 */
#include "DialogService.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestCertificates.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// The preview opened at its own small size hid "Configurar página" and "Imprimir"
// behind the tool bar's overflow button.
TEST(DialogServiceTest, ThePrintPreviewShowsEveryToolOfItsBar)
{
    QtDialogService dialogs;
    QStringList hidden;
    int tools = 0;
    // Queued before printPreview blocks, so it runs only once the preview's modal loop is
    // processing events.
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(preview, nullptr);
        auto* bar = preview->findChild<QToolBar*>();
        ASSERT_NE(bar, nullptr);
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                continue;
            ++tools;
            // A tool counts as hidden when the bar made no widget for it or its widget is not
            // visible. Either case means the user cannot click it on the bar.
            if (QWidget* tool = bar->widgetForAction(action); !tool || !tool->isVisible())
                hidden << (action->text().isEmpty() ? action->objectName() : action->text());
        }
        preview->reject();
    });
    // The paint callback draws nothing, because only the preview's tool bar is inspected.
    dialogs.printPreview("Boletos", QPageLayout::Portrait, [](QPagedPaintDevice&) {});
    // Requiring more than ten tools keeps an empty or missing set of actions from passing the
    // hidden check with an empty list.
    EXPECT_GT(tools, 10);
    EXPECT_EQ(hidden, QStringList());
}

// The picker was one combo box line of "subject | issuer | validity | serial": a long
// subject (an e-CNPJ's "NAME:CNPJ") cut the rest off, the serial that matters among it.
TEST(DialogServiceTest, TheCertificatePickerShowsEveryCertificateWhole)
{
    testsupport::TempDir store;
    const std::string longName = "ZANTOR SISTEMAS DE INFORMATICA E TECNOLOGIA DA INFORMACAO LTDA:12345678000195";
    // A 20-digit serial and a subject over seventy characters, so the serial column would be
    // pushed out or clipped if widths were not fitted.
    testsupport::writeSigningP12(store.file("emissor.pfx"), "senha", {"0A1B2C3D4E5F60718293", longName, -1, 30});
    testsupport::writeSigningP12(store.file("outro.pfx"), "senha", {"7F", "OUTRO EMISSOR:98765432000110", -1, 30});
    // Points the picker at this temporary folder for as long as `folder` lives.
    testsupport::ScopedEnv folder("CARVOMEL_CERT_STORE", store.path().string());
    QtDialogService dialogs;
    QStringList clipped;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("LstCertificados"));
        ASSERT_NE(list, nullptr);
        // The whole dialog frame must fit within the screen's available width.
        EXPECT_LE(dialog->frameGeometry().width(), dialog->screen()->availableGeometry().width());
        // Each column as wide as its longest text (on a narrow screen the list scrolls).
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = list->topLevelItem(row);
            for (int column = 0; column < list->columnCount(); ++column)
                if (list->columnWidth(column) < list->fontMetrics().horizontalAdvance(item->text(column)) + 8)
                    clipped << item->text(column);
        }
        // Titles are measured with the header's own font metrics, since the header can use a
        // different font from the cells.
        for (int column = 0; column < list->columnCount(); ++column)
            if (list->columnWidth(column) < list->header()->fontMetrics().horizontalAdvance(
                                                list->headerItem()->text(column)))
                clipped << list->headerItem()->text(column);
        // Column 3 holds the serial. An exact match must find one row, which then becomes the
        // current item.
        const auto found = list->findItems(QStringLiteral("0A1B2C3D4E5F60718293"), Qt::MatchExactly, 3);
        ASSERT_EQ(found.size(), 1);
        list->setCurrentItem(found.front());
        // The dialog is held as a QWidget*, so its accept slot is called by name through the
        // meta-object system.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // Accepting returns the serial of the current row, which is the one chosen above.
    EXPECT_EQ(dialogs.selectCertificate(QStringLiteral("senha")), "0A1B2C3D4E5F60718293");
    EXPECT_EQ(clipped, QStringList());
}

// The NFS-e batch's summary with eight failures stood 1642 px tall on a 768 px screen,
// its OK button off the screen. A long message keeps its first paragraph and scrolls
// the rest; a short one stays a plain message box.
TEST(DialogServiceTest, ALongMessageFitsTheScreenAndItsListScrolls)
{
    QtDialogService dialogs;
    QString rest;
    // 60 entries of two CRLF lines each, separated by a blank line, make the message far taller
    // than a screen.
    for (int i = 0; i < 60; ++i)
        rest += QStringLiteral("Cliente: EMPRESA %1 LTDA\r\nErro desconhecido na comunicação com a prefeitura.\r\n\r\n").arg(i);
    const QString head = QStringLiteral("Processo Finalizado: 0 notas emitidas.");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QWidget* shown = QApplication::activeModalWidget();
        ASSERT_NE(shown, nullptr);
        // A long message must come in its own dialog rather than in a QMessageBox.
        EXPECT_EQ(qobject_cast<QMessageBox*>(shown), nullptr);
        EXPECT_LE(shown->frameGeometry().height(), screen.height());
        auto* label = shown->findChild<QLabel*>(QStringLiteral("lblMensagem"));
        auto* list = shown->findChild<QPlainTextEdit*>(QStringLiteral("txtDetalhes"));
        ASSERT_NE(label, nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(label->text(), head);
        // The details are the text after the first paragraph, trimmed and with CRLF turned into
        // LF. Trailing blank lines and carriage returns must not reach the list.
        EXPECT_EQ(list->toPlainText(), rest.trimmed().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // A positive scroll-bar maximum shows the details overflow their box and scroll inside it.
        EXPECT_TRUE(list->verticalScrollBar()->maximum() > 0);
        auto* ok = shown->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_TRUE(ok->isVisible());
        // The OK button's bottom edge, mapped into the dialog, must lie within the dialog's
        // height.
        EXPECT_LE(ok->mapTo(shown, QPoint(0, ok->height())).y(), shown->height());
        checked = true;
        ok->click();
    });
    // The first blank line splits the message. head becomes the label and everything after it goes
    // to the details list.
    dialogs.warning(head + QStringLiteral("\r\n\r\n") + rest);
    EXPECT_TRUE(checked);

    checked = false;
    QTimer::singleShot(0, [&] {
        // A one-line message must still be a plain QMessageBox.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("NFS-e Transmitida com Sucesso!"));
        // information() must use the information icon.
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        checked = true;
        box->accept();
    });
    dialogs.information(QStringLiteral("NFS-e Transmitida com Sucesso!"));
    EXPECT_TRUE(checked);
}

} // namespace
