// CRC-32 with the polynomial of gzip and zlib (reflected 0xEDB88320), as the
// journal and the file switch store it.
//
// ISA-L computes it with carry-less multiplication, about six times as fast
// as zlib's tables on the journal's pages, and gives the same values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// The CRC-32 of the n bytes after those that gave `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, const void* bytes, std::size_t n);

}  // namespace kv
