/*
 * Checks the two shaping helpers on real widgets. CentralizarPanel places a panel at the centre of
 * a reference widget, and a half pixel goes to the even neighbour. ArredondarCantos takes a radius
 * as text, clips the widget to rounded corners and sets a line edit's text margins. It refuses a
 * radius that is not a whole number before touching either the mask or the margins.
 */
#include "WidgetShape.h"

#include "core/Errors.h"

#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

TEST(WidgetShape, CentresWithHalvesGoingToTheEvenNeighbour)
{
    struct Case {
        QSize reference, panel;
        QPoint position;
    };
    // Worked halves: (101 − 50) / 2 = 25.5 and (103 − 50) / 2 = 26.5 both land on 26; (50 − 61) /
    // 2 = −5.5 lands on −6, while (50 − 60) / 2 = −5 is exact.
    const std::vector<Case> cases = {
        {{100, 100}, {40, 60}, {30, 20}},
        {{101, 103}, {50, 50}, {26, 26}},  // 25.5 and 26.5 both go to 26
        {{103, 101}, {50, 50}, {26, 26}},
        {{50, 50}, {61, 60}, {-6, -5}},    // -5.5 goes to -6
    };
    for (const auto& c : cases) {
        QWidget reference;
        reference.resize(c.reference);
        QWidget panel;
        panel.resize(c.panel);
        CentralizarPanel(panel, reference);
        // The failure message names only the reference size, which is enough to tell the cases
        // apart.
        EXPECT_EQ(panel.pos(), c.position) << c.reference.width() << "x" << c.reference.height();
    }
}

TEST(WidgetShape, RoundsTheCornersAndMovesAnEditsTextIn)
{
    QLineEdit edit;
    edit.resize(100, 30);
    ArredondarCantos(edit, "20");
    const QRegion mask = edit.mask();
    EXPECT_TRUE(mask.contains(QPoint(50, 15)));
    // A point one pixel below the top edge, halfway across, is still inside: only the corners are
    // cut away, not the straight edges.
    EXPECT_TRUE(mask.contains(QPoint(50, 1)));
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(99, 29)));
    EXPECT_EQ(edit.textMargins(), QMargins(4, 4, 4, 4));
}

TEST(WidgetShape, RefusesARadiusThatIsNoWholeNumberBeforeChangingAnything)
{
    QLineEdit edit;
    edit.resize(100, 30);
    try {
        ArredondarCantos(edit, "2,5");
        ADD_FAILURE() << "no error";
    } catch (const ConversionError& e) {
        EXPECT_STREQ(e.what(), "'2,5' não é um valor inteiro válido");
    }
    // An empty mask and zero margins show that the failed conversion left the widget exactly as it
    // was.
    EXPECT_TRUE(edit.mask().isEmpty());
    EXPECT_EQ(edit.textMargins(), QMargins());
}
