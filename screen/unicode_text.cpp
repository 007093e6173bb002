// UTF-8 decoding and terminal column widths for the cells' Unicode text.
#include <locale.h>
#include <wchar.h>

#include "screen/console.h"

namespace kv {

// Decodes one UTF-8 sequence from the front of `text`, which must be non-empty because `text[0]`
// is read unchecked. On any failure `length` stays 1, so a caller can skip one byte and go on.
// Lead bytes 0xC0, 0xC1 and those above 0xF4 are rejected at once, since they could only begin
// overlong or out-of-range sequences.
bool utf8_decode(std::string_view text, char32_t& ch, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  length = 1;
  ch = b0;
  if (b0 < 0x80) return true;
  std::size_t need;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, min = 0x80, ch = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, min = 0x800, ch = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, min = 0x10000, ch = b0 & 0x07;
  } else {
    return false;
  }
  if (text.size() < need) return false;
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return false;
    ch = (ch << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates: for example E0 80 80
  // builds 0, below the three-byte minimum 0x800.
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
  length = need;
  return true;
}

// Picks the byte count from the value's range. For example U+00E9 takes the two-byte branch: 0xC0
// | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

int unicode_columns(char32_t ch) {
  // The terminal backend runs in a UTF-8 locale; widths are taken from the
  // same one here, so tests and programs agree whatever LANG says.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without a C.UTF-8 locale, C0 controls and DEL count as -1 column (as wcwidth reports them) and
  // everything else as 1.
  if (utf8 == static_cast<locale_t>(nullptr)) return ch < 0x20 || ch == 0x7F ? -1 : 1;
  // uselocale switches only the calling thread's locale, and the old one is put back before
  // returning, so the caller's locale is unchanged; wcwidth gives -1 for non-printables and 0 for
  // combining marks.
  const locale_t previous = uselocale(utf8);
  const int columns = wcwidth(static_cast<wchar_t>(ch));
  uselocale(previous);
  return columns;
}

}  // namespace kv
