#pragma once
// The memory of the listener's callers: the chunks their request bytes are kept in, and
// what the memory budget counts of each connection (PixServerBudget.cpp).
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pix::listener {

// Fixed-size chunks for request bytes, cut from slabs mapped once and reused for the life
// of the listener. A chunk given back stays resident and is counted by the budget as idle
// memory until taken again or discarded; none is mapped, moved or unmapped per request.
// (Buffers of their own pages, grown with mremap and unmapped per request, made every core
// stop for each move: 256 peers pipelining 1 MB requests kept a fresh caller waiting 3 s.
// On the allocator's heap, the megabytes given back stayed resident out of sight, one
// arena per request thread.) Thread-safe.
class ChunkPool {
public:
    static constexpr size_t chunkSize = 16 * 1024;

    ChunkPool() = default;
    ~ChunkPool();
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // Throws std::bad_alloc when no slab can be mapped.
    char* take();
    void give(char* chunk);
    // Between these, on a request thread, the last few chunks the thread gave back are kept
    // for its next takes, out of the lock: every request takes and gives a chunk, and 64
    // threads on one lock queued behind a holder the scheduler had set aside (the slowest
    // answers took 2.5 times the bare server's). They count as idle, and discardIdle takes
    // them too. endThreadCache, before the thread ends, hands them back to the pool.
    void beginThreadCache();
    void endThreadCache();
    // Chunks given back and still resident.
    size_t idleBytes() const { return m_idleBytes.load(std::memory_order_relaxed); }
    // Hands the pages of up to `bytes` of idle chunks back to the system (they stay mapped,
    // to be filled again on their next use); returns how many bytes went.
    size_t discardIdle(size_t bytes);
    // Whole slabs mapped so far (what the pool can ever hold resident).
    size_t mappedBytes() const;

private:
    static constexpr size_t slabSize = 64 * chunkSize;
    static constexpr size_t threadCached = 2;
    // A thread's kept chunks: taken by exchange, by the thread or by discardIdle.
    struct ThreadCache {
        std::atomic<char*> chunks[threadCached]{};
    };
    static thread_local ChunkPool* t_pool;
    static thread_local ThreadCache* t_cache;

    mutable std::mutex m_mutex;
    std::vector<char*> m_idle;       // given back, resident; the last given is taken first
    std::vector<char*> m_discarded;  // never used, or their pages handed back
    std::vector<char*> m_slabs;
    std::vector<std::unique_ptr<ThreadCache>> m_caches;
    std::atomic<size_t> m_idleBytes{0};
};

// The bytes of a request as they come, in chunks of the pool: appended in place, read
// from any offset, consumed from the front. Not thread-safe: its connection's owner alone
// touches it.
class RequestBuffer {
public:
    explicit RequestBuffer(ChunkPool& pool) : m_pool(&pool) {}
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;
    ~RequestBuffer() { release(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // What it holds of the pool, charged to the budget.
    size_t held() const { return m_chunks.size() * ChunkPool::chunkSize; }
    char operator[](size_t index) const
    {
        const size_t at = m_start + index;
        return m_chunks[at / ChunkPool::chunkSize][at % ChunkPool::chunkSize];
    }

    // Room at the end, in one piece (a chunk is taken when the last one is full); what was
    // written there is added with grew().
    std::pair<char*, size_t> room();
    void grew(size_t count) { m_size += count; }
    // True when the next byte needs a chunk of its own.
    bool tailFull() const { return m_start + m_size == held(); }
    void copyOut(size_t from, char* to, size_t count) const;
    // Calls visit(data, length, offset) for each piece of [from, to) in order; stops when
    // it returns false.
    template <class Visit>
    void pieces(size_t from, size_t to, Visit visit) const
    {
        while (from < to) {
            const size_t at = m_start + from;
            const size_t inChunk = at % ChunkPool::chunkSize;
            const size_t length = std::min(to - from, ChunkPool::chunkSize - inChunk);
            if (!visit(m_chunks[at / ChunkPool::chunkSize] + inChunk, length, from))
                return;
            from += length;
        }
    }
    void eraseFront(size_t count);
    void release();

private:
    ChunkPool* m_pool;
    std::vector<char*> m_chunks;
    size_t m_start = 0;  // offset of the first byte in the first chunk
    size_t m_size = 0;
};

} // namespace pix::listener
