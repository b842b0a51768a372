#pragma once
// Byte streams as the package's routines take and give them: a size and a position;
// reading and writing happen at the position and move it.
#include "PixExport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pix {

class PIX_API TStream {
public:
    virtual ~TStream();
    virtual std::size_t Size() const = 0;
    virtual void SetSize(std::size_t size) = 0;
    virtual std::size_t Position() const = 0;
    virtual void SetPosition(std::size_t position) = 0;
    // Returns the number of bytes read (fewer at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    virtual void Write(const void* buffer, std::size_t count) = 0;
};

class PIX_API TMemoryStream : public TStream {
public:
    TMemoryStream();
    explicit TMemoryStream(std::string bytes);  // positioned at its start
    ~TMemoryStream() override;
    std::size_t Size() const override { return m_data.size(); }
    void SetSize(std::size_t size) override;
    std::size_t Position() const override { return m_position; }
    void SetPosition(std::size_t position) override { m_position = position; }
    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    void Clear() { SetSize(0); }

    const std::string& Bytes() const { return m_data; }

private:
    std::string m_data;
    std::size_t m_position = 0;
};

} // namespace pix
