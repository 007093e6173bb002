// Builds small help files byte by byte for the help tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

struct HelpTopicFixture {
  int category;
  std::string name;  // written into the 30-byte field, cut, NUL-filled
  std::string text;  // raw text, lines ended by "\n"
};

// "*I\n", the index (offset -1 at the end unless `terminate` is false),
// then the texts in order.
inline std::string build_help(const std::vector<HelpTopicFixture>& topics, bool terminate = true,
                              const std::string& first_line = "*I help\n") {
  auto u16 = [](std::string& out, int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out = first_line;
  std::uint32_t offset = static_cast<std::uint32_t>(
      first_line.size() + (topics.size() + (terminate ? 1 : 0)) * 36);
  for (const auto& t : topics) {
    u16(out, t.category);
    std::string name = t.name;
    name.resize(30, '\0');
    out += name;
    u32(out, offset);
    offset += static_cast<std::uint32_t>(t.text.size());
  }
  if (terminate) {
    u16(out, 0);
    out += std::string(30, '\0');
    u32(out, 0xFFFFFFFFu);
  }
  for (const auto& t : topics) out += t.text;
  return out;
}

}  // namespace kv::test
