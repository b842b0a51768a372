#pragma once
// The printed notes of a batch, written on worker threads while the next note travels
// to the city: nothing else waits for the file. Drawing a note takes about twice as long
// as issuing it, so a few threads keep up with the batch; the same threads serve the
// whole batch, so the fonts each loaded for its first note (Qt keeps them per thread)
// serve every later one. At most a few notes per thread are pending; a failure surfaces
// at the next wait with the note it belongs to.
#include "NFSeDanfse.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

class NFSePdfWriters {
public:
    NFSePdfWriters();
    // An operation that ends early still lets the pending files finish.
    ~NFSePdfWriters();
    NFSePdfWriters(const NFSePdfWriters&) = delete;
    NFSePdfWriters& operator=(const NFSePdfWriters&) = delete;

    // Queues the note's PDF at path; throws the failure of an earlier note when it must
    // wait for one to make room.
    void write(const TDANFSe& print, const TNFSe& note, const QString& path);
    // Waits for every queued file; throws the first failure.
    void finishAll();

private:
    static constexpr std::size_t pendingPerThread = 2;

    void finishOldest();
    void run();

    std::deque<std::future<void>> m_pending;  // the batch's side
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::packaged_task<void()>> m_queue;  // the worker's side
    bool m_closing = false;
    std::vector<std::thread> m_threads;  // last: start once everything they use exists
};
