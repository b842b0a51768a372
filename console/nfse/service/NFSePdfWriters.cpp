/*
 * Draws batch PDFs on a fixed pool of worker threads fed through a mutex-guarded queue of packaged
 * tasks. write queues each note and keeps its future in m_pending, first waiting on the oldest
 * when too many are pending; finishAll waits on all in queue order, and each wait rethrows that
 * note's failure on the caller's thread. The destructor sets m_closing and joins the workers.
 */
#include "NFSePdfWriters.h"

#include "core/Errors.h"

#include <algorithm>

namespace {

// One core stays with the batch itself; three threads draw faster than a city answers.
std::size_t drawingThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // Example: 8 cores give 7, clamped to 3; 2 cores, or an unknown count of 0, give 1.
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 3);
}

} // namespace

NFSePdfWriters::NFSePdfWriters()
{
    const std::size_t threads = drawingThreads();
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { run(); });
}

NFSePdfWriters::~NFSePdfWriters()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_ready.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void NFSePdfWriters::write(const TDANFSe& print, const TNFSe& note, const QString& path)
{
    // With 3 threads the limit is 6 pending: the 7th write waits for the oldest file first.
    if (m_pending.size() >= pendingPerThread * m_threads.size())
        finishOldest();
    std::packaged_task<void()> task([print, note, path] {
        try {
            print.ImprimirPDF(note, path);
        } catch (const Error& e) {
            throw Error(QStringLiteral("A NFS-e do RPS %1 foi autorizada e gravada no banco de dados, mas o PDF "
                                       "não pôde ser gravado: %2")
                            .arg(note.IdentificacaoRps.Numero, e.message()),
                        e.detail());
        }
    });
    m_pending.push_back(task.get_future());
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_ready.notify_one();
}

void NFSePdfWriters::finishAll()
{
    while (!m_pending.empty())
        finishOldest();
}

void NFSePdfWriters::finishOldest()
{
    std::future<void> oldest = std::move(m_pending.front());
    m_pending.pop_front();
    oldest.get();
}

void NFSePdfWriters::run()
{
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_closing || !m_queue.empty(); });
            // Only an empty queue ends a worker, so closing still draws every queued file.
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();  // its failure goes to its future
    }
}
