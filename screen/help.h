// Context help: the F1 window over the help file KV.HLP.
//
// KV.HLP: a first line beginning "*I"; 36-byte index entries (16-bit
// category, 30-byte NUL-terminated name, 32-bit offset, little-endian)
// ended by offset -1; category texts at their offsets, pages ended by "*P",
// the category by "*E"; ^name^ is a cross-reference, ^^ a literal caret.
// The layout in full and the reader: screen/help_file.h.
//
// The help window: rows 3-21, columns 8-71, BOX_SINGLE in the window
// attribute, "[ Help ]" centred on the top border, the opening routine
// called once it is open, text in the text attribute (17 rows of 62
// characters), cross-references in the cross-reference attribute with the
// bar on one of them (on a monochrome screen the bar is the reverse of the
// cross-reference attribute). The page prompt, nine characters on the
// bottom border 52 columns right of the window's left edge, says which
// way more pages lie. Keys inside: PgUp, PgDn; arrows, Home, End and
// initial letters move the bar, Enter follows it; Esc closes help. Key
// traps are suspended while the window is open (Esc and Ctrl-C do not end
// the program there) and restored when it closes.
//
// Messages shown in the window, each followed by a wait for a key:
//   "No help category defined.\nPress a key to continue."
//   "Help file not found:  KV.HLP\nPress a key to continue."
//   "Help category not found:  <number or name>\nPress a key to continue."
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
// Removes the F1 trap and forgets the binding, the current category and
// the stack (tests start from here).
void help_unbind();
// Pushes the current category (stack of 20) and makes `category` current;
// records it in the current window. Closing a window makes the category
// recorded in the window beneath current again. A form makes its field's
// category current while the field is current.
//
// Only non-zero categories are pushed, and when the stack is full its
// oldest entry goes: the most recent non-zero category, which F1 shows
// when the current one is 0, is therefore always kept.
void help_set_category(int category);
int help_category();
// The stack, oldest first (at most 20 entries).
std::vector<int> help_category_stack();
// Shows the help window now (what F1 does). Does nothing while help is
// not bound or the window is already open.
void help_show();

}  // namespace kv
