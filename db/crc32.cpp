/*
 * Passes each CRC-32 update, running value included, straight to ISA-L's gzip routine.
 */
#include "db/crc32.h"

#include <isa-l/crc.h>

namespace kv {

std::uint32_t crc32_update(std::uint32_t crc, const void* bytes, std::size_t n) {
  return ::crc32_gzip_refl(crc, static_cast<const unsigned char*>(bytes), n);
}

}  // namespace kv
