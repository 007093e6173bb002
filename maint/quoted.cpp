/*
 * Renders field or key bytes as quoted text, trimming trailing spaces and NULs and escaping
 * unprintable bytes and quotes.
 */
#include "maint/quoted.h"

#include <cstdint>
#include <cstdio>

namespace kv {

std::string quoted(const void* bytes, int length) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  while (length > 0 && (b[length - 1] == ' ' || b[length - 1] == '\0')) --length;
  std::string out = "\"";
  for (int i = 0; i < length; ++i) {
    if (b[i] >= 0x20 && b[i] < 0x7F && b[i] != '"') {
      out += static_cast<char>(b[i]);
    } else {
      // Five bytes hold backslash, x, two hex digits and the terminator.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b[i]);
      out += hex;
    }
  }
  return out + "\"";
}

}  // namespace kv
