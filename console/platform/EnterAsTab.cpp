#include "EnterAsTab.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

EnterAsTab::EnterAsTab(QWidget* window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

EnterAsTab::~EnterAsTab()
{
    qApp->removeEventFilter(this);
}

bool EnterAsTab::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
        return false;
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit || !m_window || edit->window() != m_window || edit->property(ownsEnterKey).toBool())
        return false;
    // The Tab the user would have pressed: the focus chain decides where it goes, and
    // the edit loses the focus with everything that brings (the list's search).
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &tab);
    return true;
}
