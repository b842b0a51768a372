#pragma once
// The memory budget of the listener: the buffers of requests still coming.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pix::listener {

// The bytes of a request as they come. Past 16 KiB they live in pages of their own, grown in
// place and given back to the system with the buffer: the memory budget then counts what the
// process holds. (In the allocator's arenas, a request thread each, the megabytes given back
// stayed resident: 1000 peers each holding an unfinished 1 MB body under a 256 MiB budget
// kept 400 MB.)
class RequestBuffer {
public:
    RequestBuffer() = default;
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;
    ~RequestBuffer() { release(); }

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t capacity() const { return m_capacity; }
    char operator[](size_t index) const { return m_data[index]; }

    void reserve(size_t wanted)
    {
        if (wanted <= m_capacity)
            return;
        if (wanted <= smallMost) {
            auto* grown = static_cast<char*>(std::realloc(m_data, wanted));
            if (!grown)
                throw std::bad_alloc();
            m_data = grown;
            m_capacity = wanted;
            return;
        }
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t bytes = (wanted + page - 1) / page * page;
        void* grown = m_mapped ? ::mremap(m_data, m_capacity, bytes, MREMAP_MAYMOVE)
                               : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        if (!m_mapped) {
            if (m_size)
                std::memcpy(grown, m_data, m_size);
            std::free(m_data);
        }
        m_data = static_cast<char*>(grown);
        m_capacity = bytes;
        m_mapped = true;
    }
    void append(const char* bytes, size_t count)
    {
        reserve(m_size + count);
        std::memcpy(m_data + m_size, bytes, count);
        m_size += count;
    }
    void eraseFront(size_t count)
    {
        count = std::min(count, m_size);
        std::memmove(m_data, m_data + count, m_size - count);
        m_size -= count;
    }
    void release()
    {
        if (m_mapped)
            ::munmap(m_data, m_capacity);
        else
            std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
        m_mapped = false;
    }

private:
    static constexpr size_t smallMost = 16 * 1024;
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_mapped = false;
};

} // namespace pix::listener
