#include "NFSeWaitOverlay.h"

#include "Aguardando.h"

#include <QApplication>

void NFSeWaitOverlay::show(QObject* window, const QString& message)
{
    ExibirMsgAguardando(qobject_cast<QWidget*>(window), message);
}

void NFSeWaitOverlay::showOverActiveWindow(const QString& message)
{
    ExibirMsgAguardando(QApplication::activeWindow(), message);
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
