/*
 * An in-memory byte stream over a std::string with one read/write position. Reads stop at the end,
 * and writes overwrite the existing bytes and then grow the string.
 */
#include "PixStreams.h"

#include <algorithm>
#include <cstring>

namespace pix {

TStream::~TStream() = default;

TMemoryStream::TMemoryStream() = default;
TMemoryStream::TMemoryStream(std::string bytes) : m_data(std::move(bytes)) {}
TMemoryStream::~TMemoryStream() = default;

void TMemoryStream::SetSize(std::size_t size)
{
    m_data.resize(size);
    // Shrinking never leaves the position past the end.
    m_position = std::min(m_position, size);
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count)
{
    if (m_position >= m_data.size())
        return 0;
    const std::size_t n = std::min(count, m_data.size() - m_position);
    std::memcpy(buffer, m_data.data() + m_position, n);
    m_position += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count)
{
    if (count == 0)
        return;
    // resize fills any gap between the old end and the position with zero bytes.
    if (m_position + count > m_data.size())
        m_data.resize(m_position + count);
    std::memcpy(m_data.data() + m_position, buffer, count);
    m_position += count;
}

} // namespace pix
