#pragma once
// The wait message the NFS-e service shows while it talks to the city. The console
// lays its wait overlay over a window (NFSeWaitOverlay, among the windows); the service
// itself draws nothing, so it builds without widgets. Every show is followed by a close,
// also when the operation fails.
#include <QString>

class QObject;

class NFSeWaitMessage {
public:
    virtual ~NFSeWaitMessage() = default;
    // Over window; none: on its own in the middle of the screen.
    virtual void show(QObject* window, const QString& message) = 0;
    // Over the window the user works in at the moment.
    virtual void showOverActiveWindow(const QString& message) = 0;
    // Nothing when none is shown.
    virtual void close() = 0;
    // How far a long operation is, shown beside the message; nothing by default.
    virtual void progress(int /*done*/, int /*total*/) {}

    // Shows nothing: what a service runs with until it is given the console's overlay
    // (tools, benchmarks, the rules' tests).
    static NFSeWaitMessage& none();
};
