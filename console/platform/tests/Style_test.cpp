// What the style sheet "Amethyst Kamri" lets the user see.
#include "Style.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QImage>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

const QString sheet = Style::styleSheet(QString::fromLatin1(Style::amethystKamri));

// The colours inside the widget's border (3 pixels in from each side), with how many
// pixels have each.
std::map<QRgb, int> faceColours(QWidget& widget)
{
    const QImage picture = widget.grab().toImage();
    const QRect face = picture.rect().adjusted(3, 3, -3, -3);
    std::map<QRgb, int> colours;
    for (int y = face.top(); y <= face.bottom(); ++y)
        for (int x = face.left(); x <= face.right(); ++x)
            ++colours[picture.pixel(x, y)];
    return colours;
}

std::map<QRgb, int>::const_iterator commonest(const std::map<QRgb, int>& colours)
{
    return std::max_element(colours.begin(), colours.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; });
}

// Pixels on the face that differ from its commonest colour: what is drawn on it, such
// as an icon.
int drawnOnFace(QWidget& widget)
{
    const std::map<QRgb, int> colours = faceColours(widget);
    int all = 0;
    for (const auto& [colour, count] : colours)
        all += count;
    return colours.empty() ? 0 : all - commonest(colours)->second;
}

// The text buttons' padding, given to every tool button, left the file dialog's
// icon-only buttons (back, up, new folder, views) blank squares.
TEST(Style, TheFileDialogsToolButtonsShowTheirIcons)
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setStyleSheet(sheet);
    dialog.show();
    for (const char* name : {"backButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
        auto* button = dialog.findChild<QToolButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_GT(drawnOnFace(*button), 20) << name;
    }
}

// An unticked "Ativo" was drawn exactly like a disabled box.
TEST(Style, AnUntickedBoxDoesNotLookDisabled)
{
    QWidget window;
    window.setStyleSheet(sheet);
    auto* layout = new QVBoxLayout(&window);
    auto* enabled = new QCheckBox(&window);
    auto* disabled = new QCheckBox(&window);
    disabled->setEnabled(false);
    layout->addWidget(enabled);
    layout->addWidget(disabled);
    window.show();
    EXPECT_NE(enabled->grab().toImage(), disabled->grab().toImage());
}

// The commonest colour inside the widget's border: its face.
QRgb faceColour(QWidget& widget)
{
    const std::map<QRgb, int> colours = faceColours(widget);
    return commonest(colours)->first;
}

int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// "Pesquisar", "Atualizar" and "Liquidar" just clicked (under the mouse, with the focus)
// looked like disabled buttons; a disabled tool button looked like an enabled one.
TEST(Style, NoStateOfAnEnabledButtonLooksDisabled)
{
    QWidget window;
    window.setStyleSheet(sheet);
    auto* layout = new QVBoxLayout(&window);
    const auto add = [&](QAbstractButton* button) {
        button->setText(QStringLiteral("Atualizar"));
        button->setMinimumSize(120, 30);
        layout->addWidget(button);
        return button;
    };
    for (const bool tool : {false, true}) {
        const auto make = [&]() -> QAbstractButton* {
            return add(tool ? static_cast<QAbstractButton*>(new QToolButton(&window)) : new QPushButton(&window));
        };
        QAbstractButton* plain = make();
        QAbstractButton* hovered = make();
        QAbstractButton* focused = make();
        QAbstractButton* pressed = make();
        QAbstractButton* disabled = make();
        disabled->setEnabled(false);
        window.show();
        hovered->setAttribute(Qt::WA_UnderMouse);
        focused->setFocus();
        pressed->setDown(true);
        const QRgb grey = faceColour(*disabled);
        for (QAbstractButton* b : {plain, hovered, focused, pressed})
            EXPECT_GT(distance(faceColour(*b), grey), 150)
                << (tool ? "tool button " : "push button ") << layout->indexOf(b) % 5;
    }
}

} // namespace
