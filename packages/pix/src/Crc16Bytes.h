#pragma once
// CRC-16 over bytes, MSB first, no reflection and no final XOR.
#include <cstdint>
#include <string>

namespace pix::detail {

std::uint16_t crc16Bytes(const std::string& bytes, std::uint16_t polynom, std::uint16_t seed);

} // namespace pix::detail
