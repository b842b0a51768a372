#pragma once
// Consoles (processes) killed at random moments while they work, each replaced at once
// by a new one, so the newcomer meets what the dead one left in flight.
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

// kills times: waits between minMs and minMs + spreadMs (only the moment is drawn,
// nothing waits for a result), kills one running console and starts another with start.
inline void killAtRandomAndReplace(std::vector<std::unique_ptr<QProcess>>& consoles,
                                   const std::function<std::unique_ptr<QProcess>()>& start, int kills, int minMs,
                                   int spreadMs, QRandomGenerator& random)
{
    for (int kill = 0; kill < kills; ++kill) {
        QThread::msleep(minMs + random.bounded(spreadMs));
        std::vector<QProcess*> running;
        for (auto& console : consoles)
            if (console->state() != QProcess::NotRunning)
                running.push_back(console.get());
        if (running.empty())
            return;
        running[random.bounded(quint32(running.size()))]->kill();
        consoles.push_back(start());
    }
}

} // namespace testsupport
