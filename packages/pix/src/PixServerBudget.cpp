/*
 * Accounts for and reclaims the listener's buffered memory. ChunkPool carves mmap'd slabs into
 * fixed-size chunks and recycles them through per-thread caches, a shared idle list, and a
 * discarded list of chunks whose pages went back to the kernel. RequestBuffer holds a request's
 * bytes in a chain of such chunks. The Reactor keeps a charge per connection and sums the charges
 * into m_charged. withinBudget compares that sum plus the idle chunks with maxBufferedBytes, first
 * discarding idle chunks and then shedding the largest holders. trimHeap returns freed heap memory
 * to the system at a limited pace.
 */
#include "PixServerLoop.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace pix::listener {

ChunkPool::~ChunkPool()
{
    // Each slab stays mapped until the pool is destroyed; only then are its pages unmapped.
    for (char* slab : m_slabs)
        ::munmap(slab, slabSize);
}

thread_local ChunkPool* ChunkPool::t_pool = nullptr;
thread_local ChunkPool::ThreadCache* ChunkPool::t_cache = nullptr;

void ChunkPool::beginThreadCache()
{
    std::lock_guard lock(m_mutex);
    // The cache is owned by the pool rather than the thread, so discardIdle can still reach its
    // chunks.
    m_caches.push_back(std::make_unique<ThreadCache>());
    t_cache = m_caches.back().get();
    t_pool = this;
}

void ChunkPool::endThreadCache()
{
    // A thread that never began a cache for this pool does nothing here.
    if (t_pool != this)
        return;
    t_pool = nullptr;
    std::lock_guard lock(m_mutex);
    // Chunks left in the thread's slots move to the shared idle list; the cache itself stays in
    // m_caches.
    for (auto& slot : t_cache->chunks)
        if (char* chunk = slot.exchange(nullptr))
            m_idle.push_back(chunk);
}

char* ChunkPool::take()
{
    if (t_pool == this)
        for (auto& slot : t_cache->chunks)
            if (slot.load(std::memory_order_relaxed))
                if (char* chunk = slot.exchange(nullptr)) {
                    m_idleBytes -= chunkSize;
                    return chunk;
                }
    std::lock_guard lock(m_mutex);
    if (!m_idle.empty()) {
        char* chunk = m_idle.back();
        m_idle.pop_back();
        m_idleBytes -= chunkSize;
        return chunk;
    }
    // Recycled chunks come first; a new slab is mapped only when both the idle and the discarded
    // lists are empty.
    if (m_discarded.empty()) {
        void* slab = ::mmap(nullptr, slabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (slab == MAP_FAILED)
            throw std::bad_alloc();
        m_slabs.push_back(static_cast<char*>(slab));
        // Taken last to first, so that the slab fills from its start.
        for (size_t offset = slabSize; offset > 0; offset -= chunkSize)
            m_discarded.push_back(static_cast<char*>(slab) + offset - chunkSize);
    }
    char* chunk = m_discarded.back();
    m_discarded.pop_back();
    return chunk;
}

void ChunkPool::give(char* chunk)
{
    // Counted before it can be seen, so that a discard taking it at once never makes the
    // count go below zero.
    m_idleBytes += chunkSize;
    // compare_exchange fills only an empty slot; when every slot is full, the chunk goes to the
    // shared list.
    if (t_pool == this)
        for (auto& slot : t_cache->chunks) {
            char* empty = nullptr;
            if (slot.compare_exchange_strong(empty, chunk))
                return;
        }
    std::lock_guard lock(m_mutex);
    m_idle.push_back(chunk);
}

size_t ChunkPool::discardIdle(size_t bytes)
{
    std::vector<char*> going;
    {
        std::lock_guard lock(m_mutex);
        // The longest idle first: the last given back are taken first.
        const size_t wanted = (bytes + chunkSize - 1) / chunkSize;
        const size_t count = std::min(m_idle.size(), wanted);
        going.assign(m_idle.begin(), m_idle.begin() + static_cast<std::ptrdiff_t>(count));
        m_idle.erase(m_idle.begin(), m_idle.begin() + static_cast<std::ptrdiff_t>(count));
        // Then those the request threads keep.
        for (auto& cache : m_caches)
            for (auto& slot : cache->chunks)
                if (going.size() < wanted)
                    if (char* chunk = slot.exchange(nullptr))
                        going.push_back(chunk);
        m_idleBytes -= going.size() * chunkSize;
    }
    // Outside the lock: the pages are only unused chunks, and the call takes a while.
    for (char* chunk : going)
        ::madvise(chunk, chunkSize, MADV_DONTNEED);
    std::lock_guard lock(m_mutex);
    // Discarded chunks are no longer counted in m_idleBytes; they become live again only through
    // take.
    m_discarded.insert(m_discarded.end(), going.begin(), going.end());
    return going.size() * chunkSize;
}

size_t ChunkPool::mappedBytes() const
{
    std::lock_guard lock(m_mutex);
    // Counts whole slabs, including discarded chunks whose pages were returned.
    return m_slabs.size() * slabSize;
}

std::pair<char*, size_t> RequestBuffer::room()
{
    const size_t end = m_start + m_size;
    // A chunk is added only when the data reaches the end of the last one, and the returned span
    // runs to that chunk's end. With a chunkSize of 4096, m_start 100 and m_size 4000, end is
    // 4100, giving offset 4 in the second chunk and 4092 bytes of room.
    if (end == m_chunks.size() * ChunkPool::chunkSize)
        m_chunks.push_back(m_pool->take());
    return {m_chunks[end / ChunkPool::chunkSize] + end % ChunkPool::chunkSize,
            ChunkPool::chunkSize - end % ChunkPool::chunkSize};
}

void RequestBuffer::copyOut(size_t from, char* to, size_t count) const
{
    pieces(from, from + count, [&](const char* data, size_t length, size_t) {
        std::memcpy(to, data, length);
        to += length;
        return true;
    });
}

void RequestBuffer::eraseFront(size_t count)
{
    // count is clamped to what is held, so erasing more than m_size empties the buffer.
    count = std::min(count, m_size);
    m_start += count;
    m_size -= count;
    if (m_size == 0) {
        release();
        return;
    }
    // Whole chunks before the new start go back to the pool, and m_start is shifted into the first
    // chunk that remains.
    size_t spent = m_start / ChunkPool::chunkSize;
    for (size_t i = 0; i < spent; ++i)
        m_pool->give(m_chunks[i]);
    m_chunks.erase(m_chunks.begin(), m_chunks.begin() + static_cast<std::ptrdiff_t>(spent));
    m_start -= spent * ChunkPool::chunkSize;
}

void RequestBuffer::release()
{
    for (char* chunk : m_chunks)
        m_pool->give(chunk);
    // Swapping with an empty vector frees the vector's own storage as well.
    std::vector<char*>().swap(m_chunks);
    m_start = m_size = 0;
}

void Reactor::heapFreed(size_t bytes)
{
    m_heapFreed += bytes;
}

void Reactor::trimHeap()
{
    const int64_t now = steadyMs(Clock::now());
    int64_t last = m_lastTrim.load();
    // Trims only after heapTrimBytes have been freed and heapTrimPaceMs have passed;
    // compare_exchange lets only one of several racing threads win a pace window.
    if (m_heapFreed.load() < heapTrimBytes || now - last < heapTrimPaceMs ||
        !m_lastTrim.compare_exchange_strong(last, now))
        return;
    m_heapFreed = 0;
    ::malloc_trim(0);
}

size_t Reactor::chargeOf(const Connection& connection) const
{
    // An empty answer's capacity is inside the record.
    const size_t answer = connection.out.empty() ? 0 : connection.out.capacity();
    // The sum of a fixed record cost, the input bytes held, the body copy and the answer's
    // capacity; TLS adds the handshake or session cost.
    size_t bytes = recordCharge + connection.in.held() + connection.bodyCopy + answer;
    if (connection.ssl) {
        bytes += connection.phase == Connection::Phase::Handshake ? handshakeCharge : sessionCharge;
        // OpenSSL keeps a record's buffer while a request comes, or an answer waits to go.
        if (!connection.in.empty() || !connection.out.empty())
            bytes += recordBufferCharge;
    }
    return bytes;
}

void Reactor::recharge(Connection& connection)
{
    const size_t bytes = chargeOf(connection);
    // exchange returns the old charge, so m_charged moves by the difference: going from 300 to 500
    // adds 200. The two branches keep the unsigned arithmetic from wrapping.
    const size_t before = connection.charge.exchange(bytes);
    if (bytes >= before)
        m_charged += bytes - before;
    else
        m_charged -= before - bytes;
}

bool Reactor::withinBudget(Connection& connection)
{
    // What shed connections hold counts until their owners have freed it; the readers
    // meanwhile take at most one read each (see receive).
    auto over = [this] {
        const size_t held = m_charged.load() + m_pool.idleBytes();
        const size_t going = m_shedding.load();
        // Bytes already being shed are subtracted: with 10 MB held, 3 MB shedding and an 8 MB
        // limit, 7 MB remain and nothing more is done.
        return held > going && held - going > m_limits.maxBufferedBytes;
    };
    if (!over())
        return true;
    // Idle chunks go before any caller does.
    const size_t held = m_charged.load() + m_pool.idleBytes();
    // Asks only for the excess over the limit, without counting what is already being shed.
    if (held > m_limits.maxBufferedBytes)
        m_pool.discardIdle(held - m_limits.maxBufferedBytes);
    if (!over())
        return true;
    std::lock_guard lock(m_mutex);
    // Charges change as their owners read: sorted as they were when looked at.
    std::vector<std::pair<size_t, Connection*>> holders;
    for (Connection* holder : m_connections)
        if (const size_t charge = holder->charge.load(); charge > 0 && !holder->shed)
            holders.emplace_back(charge, holder);
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) {
        // Largest charge first; among equal charges, the smaller accepted value goes first.
        return a.first != b.first ? a.first > b.first : a.second->accepted < b.second->accepted;
    });
    for (const auto& [charge, holder] : holders) {
        if (!over())
            break;
        // shedCharge records the amount added to m_shedding, so the same amount can be taken back
        // later.
        holder->shed = true;
        holder->shedCharge = charge;
        m_shedding += holder->shedCharge;
        // Other connections are expired and shut down so that their own threads notice. The
        // calling connection is only marked, and the false return tells the caller it was shed.
        if (holder != &connection) {
            holder->expired = true;
            ::shutdown(holder->fd, SHUT_RDWR);
        }
    }
    return !connection.shed;
}

} // namespace pix::listener
