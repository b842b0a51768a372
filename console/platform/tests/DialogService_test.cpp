#include "DialogService.h"

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// The preview opened at its own small size hid "Configurar página" and "Imprimir"
// behind the tool bar's overflow button.
TEST(DialogServiceTest, ThePrintPreviewShowsEveryToolOfItsBar)
{
    QtDialogService dialogs;
    QStringList hidden;
    int tools = 0;
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(preview, nullptr);
        auto* bar = preview->findChild<QToolBar*>();
        ASSERT_NE(bar, nullptr);
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                continue;
            ++tools;
            if (QWidget* tool = bar->widgetForAction(action); !tool || !tool->isVisible())
                hidden << (action->text().isEmpty() ? action->objectName() : action->text());
        }
        preview->reject();
    });
    dialogs.printPreview("Boletos", QPageLayout::Portrait, [](QPagedPaintDevice&) {});
    EXPECT_GT(tools, 10);
    EXPECT_EQ(hidden, QStringList());
}

} // namespace
