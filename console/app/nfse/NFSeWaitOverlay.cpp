/*
 * Forwards the NFS-e service's wait calls to the application's single wait overlay. It remembers
 * the window and the message, so that progress can redraw the same text over the same window with
 * a count beside it.
 */
#include "NFSeWaitOverlay.h"

#include "Aguardando.h"

#include <QApplication>
#include <QPointer>

void NFSeWaitOverlay::show(QObject* window, const QString& message)
{
    m_window = window;
    m_message = message;
    ExibirMsgAguardando(qobject_cast<QWidget*>(window), message);
}

void NFSeWaitOverlay::showOverActiveWindow(const QString& message)
{
    // The active window is stored in a QPointer. If that window goes away, progress later passes a
    // null parent.
    m_window = QApplication::activeWindow();
    m_message = message;
    ExibirMsgAguardando(QApplication::activeWindow(), message);
}

// For example, a message M with done 3 and total 10 is shown as "M  (3 de 10)".
void NFSeWaitOverlay::progress(int done, int total)
{
    // The text stays as given; the count goes beside it.
    ExibirMsgAguardando(qobject_cast<QWidget*>(m_window.data()),
                        m_message + QStringLiteral("  (%1 de %2)").arg(done).arg(total));
}

void NFSeWaitOverlay::close()
{
    FecharMsgAguardando();
}

NFSeWaitOverlay& NFSeWaitOverlay::instance()
{
    static NFSeWaitOverlay overlay;
    return overlay;
}
