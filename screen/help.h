// Context help: the F1 window over the help file KV.HLP.
//
// KV.HLP: a first line beginning "*I"; 36-byte index entries (16-bit
// category, 30-byte NUL-terminated name, 32-bit offset, little-endian)
// ended by offset -1; category texts at their offsets, pages ended by "*P",
// the category by "*E"; ^name^ is a cross-reference, ^^ a literal caret.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kv {

struct HelpAttributes {
  std::uint8_t window = 0x4E;
  std::uint8_t text = 0x4F;
  std::uint8_t xref = 0x4F;
  std::uint8_t xref_bar = 0x74;
};

// Binds help for the run: file name (upper-cased; looked for in the
// current directory, then beside the running program, then in the
// installed data directory), F1 trapped to the help window, attributes,
// and a routine called each time the window has opened (the shadow).
void help_bind(const std::string& file_name, const HelpAttributes& attrs,
               std::function<void()> on_open);
void help_unbind();
// Pushes the current category (stack of 20) and makes `category` current;
// records it in the current window.
void help_set_category(int category);
int help_category();
// Shows the help window now (what F1 does).
void help_show();

}  // namespace kv
