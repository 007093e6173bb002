// Field and key bytes as text for kvcheck's and kvmaint's messages.
#pragma once

#include <string>

namespace kv {

// In double quotes: printable ASCII as it is, other bytes and the quote
// as \xNN; trailing spaces and NULs left off.
std::string quoted(const void* bytes, int length);

}  // namespace kv
