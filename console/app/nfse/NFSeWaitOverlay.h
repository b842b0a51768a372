#pragma once
// The service's wait message as the console shows it: the wait overlay (TFrmAguardar)
// laid over the window the service names.
#include "NFSeWaitMessage.h"

#include <QObject>
#include <QPointer>

class NFSeWaitOverlay final : public NFSeWaitMessage {
public:
    void show(QObject* window, const QString& message) override;
    void showOverActiveWindow(const QString& message) override;
    void close() override;
    void progress(int done, int total) override;

    // The overlay is one for the whole application, and so is this.
    static NFSeWaitOverlay& instance();

private:
    QPointer<QObject> m_window;  // the window may go while the overlay is idle
    QString m_message;
};
