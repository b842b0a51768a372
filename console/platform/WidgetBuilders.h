#pragma once
// Builders of the windows' controls. Each names its control (objectName): tests, the
// access level and the window's own handlers find controls by that name.
#include <QString>
#include <QStringList>

class QButtonGroup;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QWidget;

template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// name may be null for a label nothing refers to.
QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr);
QPushButton* button(const QString& text, QWidget* parent, const char* name);
// A radio group in a titled box added to into; the ids are the item positions, the
// box and the group carry name, each radio "name_<position>".
QButtonGroup* radioGroup(const QString& title, const QStringList& items, int checked, QWidget* parent,
                         const char* name, QLayout* into);
// An edit that shows a value and takes neither typing nor the focus.
QLineEdit* shownOnlyEdit(QWidget* parent, const char* name);
// An edit with an input mask. A click past what was typed puts the cursor right after
// it, at the first position when nothing was: left among the mask's blanks, the cursor
// dropped the digits typed next (or took them from the middle of the field).
QLineEdit* maskedEdit(QWidget* parent, const char* name, const QString& mask);
// A date edit with the mask dd/mm/yyyy; unfilled it reads "  /  /    ".
QLineEdit* dateEdit(QWidget* parent, const char* name);
// An unfilled masked date edit reads as separators and blanks only.
bool isUnfilledDate(const QString& text);
