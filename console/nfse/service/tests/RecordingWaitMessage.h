#pragma once
// The NFS-e service's wait message in the rules' tests: what was shown, and whether it
// is still up.
#include "NFSeWaitMessage.h"

#include <QStringList>

class RecordingWaitMessage final : public NFSeWaitMessage {
public:
    void show(QObject*, const QString& message) override { record(message); }
    void showOverActiveWindow(const QString& message) override { record(message); }
    void close() override { m_open = false; }

    bool isOpen() const { return m_open; }
    const QStringList& shown() const { return m_shown; }

private:
    void record(const QString& message)
    {
        m_shown.append(message);
        m_open = true;
    }

    QStringList m_shown;
    bool m_open = false;
};
