// CSV and JSON Lines rows.
#include "export/row_writer.h"

#include <charconv>
#include <utility>

#include "screen/console.h"

namespace kv {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
constexpr char HEX[] = "0123456789abcdef";

// The cast makes bytes 0x80 and above count as non-ASCII even where char is signed, since a
// negative char would otherwise pass the test.
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Appends `text` with every invalid byte replaced. ASCII characters for
// which `special` is false go in runs as they are; `escape` appends each
// special one.
template <typename Special, typename Escape>
void append_valid(std::string& out, std::string_view text, Special&& special, Escape&& escape) {
  while (!text.empty()) {
    // Length of the leading run of ASCII bytes that need no escape, appended with a single call.
    std::size_t plain = 0;
    while (plain < text.size() && is_ascii(text[plain]) && !special(text[plain])) ++plain;
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    // An ASCII byte that stopped the run is special, so it is escaped and cannot start a UTF-8
    // sequence.
    if (is_ascii(text.front())) {
      escape(out, text.front());
      text.remove_prefix(1);
      continue;
    }
    char32_t decoded = 0;
    std::size_t length = 0;
    // On a failed decode only the first byte is replaced, and decoding resumes at the next byte. A
    // valid sequence is copied unchanged, all `length` bytes of it.
    if (!utf8_decode(text, decoded, length)) {
      out += REPLACEMENT;
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
}

// Only comma, double quote, CR and LF force quoting. For example, a,b is written as "a,b", and an
// empty text stays empty, so in CSV it looks the same as a null.
bool csv_needs_quotes(std::string_view text) {
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void append_csv(std::string& out, std::string_view text) {
  const bool quoted = csv_needs_quotes(text);
  if (quoted) out += '"';
  // A double quote is itself a quoting trigger, so doubling only happens inside quotes. For
  // example, x"y becomes "x""y".
  append_valid(
      out, text, [](char c) { return c == '"'; }, [](std::string& o, char) { o += "\"\""; });
  if (quoted) out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const auto special = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // 0x7F is escaped along with the C0 controls, even though JSON would allow it raw.
    return c == '"' || c == '\\' || u < 0x20 || u == 0x7F;
  };
  append_valid(out, text, special, [](std::string& o, char c) {
    switch (c) {
      case '"': o += "\\\""; return;
      case '\\': o += "\\\\"; return;
      case '\n': o += "\\n"; return;
      case '\r': o += "\\r"; return;
      case '\t': o += "\\t"; return;
      default: break;
    }
    const auto u = static_cast<unsigned char>(c);
    o += "\\u00";
    o += HEX[u >> 4];
    o += HEX[u & 15];
  });
  out += '"';
}

}  // namespace

// Each key is built once, with its separator in front. For names a and b the keys are {"a": and
// ,"b":, so the first field opens the object.
RowWriter::RowWriter(ExportFormat format, std::vector<std::string> names)
    : format_(format), names_(std::move(names)) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    std::string key = i == 0 ? "{" : ",";
    append_json_string(key, names_[i]);
    key += ':';
    json_keys_.push_back(std::move(key));
  }
}

void RowWriter::header(std::string& out) const {
  if (format_ != ExportFormat::Csv) return;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) out += ',';
    append_csv(out, names_[i]);
  }
  out += "\r\n";
}

// next_ picks the separator or key for the field, so fields must come in the order of the names.
void RowWriter::begin_field(std::string& out) {
  if (format_ == ExportFormat::Csv) {
    if (next_ > 0) out += ',';
  } else {
    out += json_keys_[next_];
  }
  ++next_;
}

void RowWriter::text(std::string& out, std::string_view utf8) {
  begin_field(out);
  if (format_ == ExportFormat::Csv) {
    append_csv(out, utf8);
  } else {
    append_json_string(out, utf8);
  }
}

void RowWriter::integer(std::string& out, std::int64_t value) {
  begin_field(out);
  char digits[24];
  // 24 bytes hold any int64, since the longest is INT64_MIN at 20 characters with its sign.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void RowWriter::boolean(std::string& out, bool value) {
  begin_field(out);
  out += value ? "true" : "false";
}

void RowWriter::null(std::string& out) {
  begin_field(out);
  // In CSV a null writes nothing after its comma.
  if (format_ == ExportFormat::JsonLines) out += "null";
}

void RowWriter::end_row(std::string& out) {
  if (format_ == ExportFormat::Csv) {
    out += "\r\n";
  } else {
    // With no names no field ever wrote the opening brace, so the whole empty object is written
    // here.
    out += names_.empty() ? "{}\n" : "}\n";
  }
  // Resetting next_ lets the next row start with the first name again.
  next_ = 0;
}

void append_cp437(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    // Printable ASCII is the same in both, and goes in runs.
    std::size_t plain = 0;
    while (plain < bytes.size() && bytes[plain] >= 0x20 && bytes[plain] < 0x7F) ++plain;
    out.append(bytes.substr(0, plain));
    bytes.remove_prefix(plain);
    if (bytes.empty()) break;
    // Control bytes, 0x7F and bytes 0x80 and above each go through cp437_to_unicode one at a time.
    append_utf8(out, cp437_to_unicode(static_cast<unsigned char>(bytes.front())));
    bytes.remove_prefix(1);
  }
}

}  // namespace kv
