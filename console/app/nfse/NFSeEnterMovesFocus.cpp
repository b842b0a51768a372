/*
 * Fills the line edits that a window holds at install time, other than those inside an item view,
 * with one shared filter. Return or Enter in such an edit moves the focus along the focus chain to
 * the next widget that takes Tab focus, is enabled and is shown, the same way Tab does.
 */
#include "NFSeEnterMovesFocus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace {

// Walks up every ancestor, so an edit nested at any depth under a table or list view counts as a
// cell editor and keeps its own Enter.
bool isInsideGrid(const QWidget* widget)
{
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<const QAbstractItemView*>(w))
            return true;
    return false;
}

} // namespace

void EnterMovesFocus::install(QWidget& window)
{
    auto* filter = new EnterMovesFocus(&window);
    for (QLineEdit* edit : window.findChildren<QLineEdit*>())
        if (!isInsideGrid(edit))
            edit->installEventFilter(filter);
}

bool EnterMovesFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit || QApplication::activePopupWidget())
        return false;  // Enter chooses in an open list
    // The window's focus chain, as Tab walks it.
    QWidget* next = edit->nextInFocusChain();
    // The walk stops when it comes back around to the edit, so a window with no other eligible
    // widget cannot loop forever.
    while (next && next != edit && (!(next->focusPolicy() & Qt::TabFocus) || !next->isEnabled() ||
                                     !next->isVisibleTo(edit->window())))
        next = next->nextInFocusChain();
    if (next && next != edit)
        next->setFocus(Qt::TabFocusReason);
    // The key is eaten even when there is no other widget to go to, so Enter in a watched edit
    // never reaches the edit or the dialog's default button.
    return true;
}
