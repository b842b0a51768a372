/*
 * Builds the windows' controls, each named through named. maskedEdit gives an edit a
 * MaskedClickFilter that pulls the cursor back after each left click; dateEdit is maskedEdit with
 * a fixed date mask, and isUnfilledDate reads such an edit's blank text.
 */
#include "WidgetBuilders.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Keeps a click in a masked edit from leaving the cursor beyond what was typed.
class MaskedClickFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Always returns false, so the edit still handles every event itself and the cursor is only
    // corrected afterwards.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // On the release: the press has placed the cursor where the click fell by then.
        auto* edit = qobject_cast<QLineEdit*>(watched);
        // A click that left a selection is not touched, so selecting by dragging still works.
        if (edit && event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !edit->hasSelectedText()) {
            // For example "12/0_/____" has its last digit at index 3, so end is 4 and a click at
            // position 8 moves the cursor to 4.
            const int end = typedEnd(edit->displayText());
            if (edit->cursorPosition() > end)
                edit->setCursorPosition(end);
        }
        return false;
    }

private:
    // Just after the last character typed. The masks here take digits and letters only,
    // and their separators and blanks are neither.
    static int typedEnd(const QString& shown)
    {
        // An empty or all-blank text gives 0, the first position.
        for (int i = int(shown.size()) - 1; i >= 0; --i)
            if (shown[i].isLetterOrNumber())
                return i + 1;
        return 0;
    }
};

} // namespace

QLabel* label(const QString& text, QWidget* parent, const char* name)
{
    auto* l = new QLabel(text, parent);
    if (name)
        l->setObjectName(QLatin1String(name));
    return l;
}

QPushButton* button(const QString& text, QWidget* parent, const char* name)
{
    return named(new QPushButton(text, parent), name);
}

QButtonGroup* radioGroup(const QString& title, const QStringList& items, int checked, QWidget* parent,
                         const char* name, QLayout* into)
{
    auto* box = named(new QGroupBox(title, parent), name);
    auto* layout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    // The radios are named from the group's name, e.g. "tipo_0", "tipo_1"; a checked value outside
    // the item positions leaves no radio checked.
    group->setObjectName(QLatin1String(name));
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i], box);
        radio->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i));
        group->addButton(radio, i);
        layout->addWidget(radio);
        radio->setChecked(i == checked);
    }
    into->addWidget(box);
    return group;
}

QLineEdit* shownOnlyEdit(QWidget* parent, const char* name)
{
    auto* edit = named(new QLineEdit(parent), name);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    return edit;
}

QLineEdit* maskedEdit(QWidget* parent, const char* name, const QString& mask)
{
    auto* edit = named(new QLineEdit(parent), name);
    edit->setInputMask(mask);
    // The filter is the edit's child, so it is deleted along with the edit.
    edit->installEventFilter(new MaskedClickFilter(edit));
    return edit;
}

QLineEdit* dateEdit(QWidget* parent, const char* name)
{
    return maskedEdit(parent, name, QStringLiteral("99/99/9999;_"));
}

bool isUnfilledDate(const QString& text)
{
    // Spaces, slashes and the '_' blank all pass, so the text with blanks as spaces, the shown
    // text and an empty text all count as unfilled.
    for (const QChar c : text)
        if (c != u' ' && c != u'/' && c != u'_')
            return false;
    return true;
}
