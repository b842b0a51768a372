#pragma once
// Finding and working the controls of a window in offscreen tests, by objectName,
// with real mouse clicks and key strokes.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace widgets {

// The child (widget, action, button group, ...) of that objectName and type. A missing
// one ends the test at once with a failure naming it, rather than a null pointer that
// crashes the run somewhere later.
template <class W>
W* find(QObject& root, const char* name)
{
    auto* found = root.findChild<W*>(QLatin1String(name));
    if (!found) {
        const std::string what = std::string("no control named ") + name + " of the expected type";
        ADD_FAILURE() << what;
        throw std::logic_error(what);
    }
    return found;
}

// A check box or radio button reacts on its indicator and text, not on the empty rest
// of a widget the layout stretched, so those are clicked near their left edge.
inline void click(QWidget& root, const char* name)
{
    auto* button = find<QAbstractButton>(root, name);
    const bool indicator = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, indicator ? QPoint(6, button->height() / 2) : QPoint());
}

// Replaces the edit's text the way a user does: select all, delete, type. Works on
// masked edits too, where clear() leaves the mask's blanks behind the cursor.
inline void type(QWidget& root, const char* name, const QString& text)
{
    auto* edit = find<QLineEdit>(root, name);
    edit->selectAll();
    edit->del();
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, text);
}

} // namespace widgets
