// The control builders' behaviour that windows rely on.
#include "WidgetBuilders.h"

#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

const QString cnpjMask = QStringLiteral("99.999.999/9999-99;_");
const QString dateMask = QStringLiteral("99/99/9999;_");

// Clicking an empty masked edit right of its blanks left the cursor at the end, where
// every digit typed was dropped; clicking mid-field filled it from there. It hit the
// first login attempt.
TEST(MaskedEdit, AClickPastWhatWasTypedContinuesRightAfterIt)
{
    struct Case {
        QString mask;
        QString typedBefore;
        double clickAt;  // fraction of the edit's width
        QString typed;
        QString shown;
    };
    const std::vector<Case> cases = {
        {cnpjMask, "", 0.95, "12345678000199", "12.345.678/0001-99"},
        {cnpjMask, "", 0.5, "12345678000199", "12.345.678/0001-99"},
        {cnpjMask, "1234", 0.95, "5678000199", "12.345.678/0001-99"},
        {dateMask, "", 0.9, "31012026", "31/01/2026"},
    };
    for (const Case& c : cases) {
        QWidget window;
        QLineEdit* edit = maskedEdit(&window, "edit", c.mask);
        edit->setGeometry(0, 0, 240, 26);
        window.show();
        edit->setFocus();
        edit->setCursorPosition(0);
        QTest::keyClicks(edit, c.typedBefore);
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(int(edit->width() * c.clickAt), edit->height() / 2));
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.shown) << c.mask.toStdString() << " after \"" << c.typedBefore.toStdString()
                                         << "\", click at " << c.clickAt;
    }
}

TEST(MaskedEdit, AClickIntoWhatWasTypedStaysWhereItFell)
{
    QWidget window;
    QLineEdit* edit = maskedEdit(&window, "edit", dateMask);
    edit->setGeometry(0, 0, 240, 26);
    window.show();
    edit->setFocus();
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, "31012026");
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(4, edit->height() / 2));
    EXPECT_LE(edit->cursorPosition(), 1);
}

} // namespace
