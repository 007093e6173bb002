// Rows of named fields as CSV or JSON Lines, safe for scripts.
//
// CSV (RFC 4180): a header row of the field names, then one row per
// record; rows end with CR LF; a field holding a comma, a double quote, CR
// or LF is put in double quotes with its quotes doubled; an empty field
// and a null are both empty. Other control characters have no escape in
// CSV and pass as they are (the rows kvexport writes hold none but the LF
// between comment lines).
//
// JSON Lines: one object per record and line, the fields in order under
// their names; text as JSON strings with '"', '\' and every control
// character (below 0x20, and 0x7F) escaped, numbers and booleans bare, a
// null as null. No header.
//
// Text given to the writer is UTF-8. A byte that does not belong to a
// valid UTF-8 sequence becomes U+FFFD in both formats, so the output is
// always valid UTF-8 (the history's own text is converted from code page
// 437 before it gets here, see append_cp437; names from the name map come
// as printable_name leaves them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum class ExportFormat { Csv, JsonLines };

class RowWriter {
 public:
  RowWriter(ExportFormat format, std::vector<std::string> names);

  // The CSV header row; nothing for JSON Lines.
  void header(std::string& out) const;

  // The fields of a row, in the order of the names; end_row after the
  // last. Each appends to `out`.
  void text(std::string& out, std::string_view utf8);
  void integer(std::string& out, std::int64_t value);
  void boolean(std::string& out, bool value);
  void null(std::string& out);
  void end_row(std::string& out);

 private:
  void begin_field(std::string& out);

  ExportFormat format_;
  std::vector<std::string> names_;
  std::vector<std::string> json_keys_;  // "\"name\":" with the separator before it
  std::size_t next_ = 0;               // index of the next field in the row
};

// Code page 437 bytes (the history's text) as UTF-8: each byte as the
// character the screen shows for it, control bytes as their graphic forms
// (0x01 a smiling face, 0x1B a left arrow) and 0x00 as a space.
void append_cp437(std::string& out, std::string_view bytes);

}  // namespace kv
