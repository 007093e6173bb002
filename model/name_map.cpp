/*
 * Reads a long-name map: one header line, then lines of key, tab, fixed-width stamp, tab, escaped
 * name, where lookups need the lines sorted by key and, within a key, by stamp. open maps the
 * whole file read-only and checks the header's magic, version, entry count, body checksum, final
 * newline and owning history before it answers Opened. The lookups then binary-search the mapped
 * bytes in place. name_of picks one name per key for an event's stamp, real_directory and
 * real_file_name build keys from aliased backslash paths, and event_real_path joins them into a
 * printable real path.
 */
#include "model/name_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "screen/console.h"

namespace kv {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Two uppercase hex digits of the byte: 0x0A becomes "\x0A".
void append_hex_byte(std::string& out, unsigned char c) {
  out += "\\x";
  out += HEX[c >> 4];
  out += HEX[c & 15];
}

// Lowercase is accepted too, though escaping only writes uppercase.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string name_map_file_name(const std::string& history_name) { return history_name + ".LFN"; }

// Trailing blanks of the fixed fields are dropped and a single backslash joins path and name; path
// "DOCS  ", name "READ    ", ext "   " gives "DOCS\READ", with no dot for an empty extension.
std::string name_map_file_key(std::string_view dir_path, std::string_view name,
                              std::string_view ext) {
  dir_path = trim_right(dir_path);
  name = trim_right(name);
  ext = trim_right(ext);
  std::string key(dir_path);
  if (key.empty() || key.back() != '\\') key += '\\';
  key += name;
  if (!ext.empty()) {
    key += '.';
    key += ext;
  }
  return key;
}

// Backslash is doubled and control bytes and DEL become \xHH, so no escaped name holds a tab or
// newline that would break the line format; bytes of 0x80 and above pass unchanged.
std::string escape_map_name(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\')
      out += "\\\\";
    else if (c < 0x20 || c == 0x7F)
      append_hex_byte(out, c);
    else
      out += ch;
  }
  return out;
}

// Rejects a raw control byte, a lone backslash, and an escape that is cut short or not hex, so
// only text escape_map_name could have written comes back.
std::optional<std::string> unescape_map_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
      out += c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      i += 1;
      continue;
    }
    if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    const int high = hex_value(text[i + 2]), low = hex_value(text[i + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return out;
}

// Each UTF-8 sequence that does not decode, or decodes to a C0 or C1 control, is shown as \xHH for
// every byte utf8_decode counted in it; other sequences are copied as they are.
std::string printable_name(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    char32_t code = 0;
    std::size_t length = 0;
    const bool valid = utf8_decode(raw, code, length);
    if (!valid || code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      for (std::size_t i = 0; i < length; ++i) append_hex_byte(out, static_cast<unsigned char>(raw[i]));
    } else {
      out.append(raw.substr(0, length));
    }
    raw.remove_prefix(length);
  }
  return out;
}

std::string name_map_header(std::size_t entries, std::uint64_t checksum,
                            std::string_view history_name) {
  char hex[17];
  // Most significant digit first: i = 0 takes bits 60 to 63, so checksum 0x1F is written
  // "000000000000001F".
  for (int i = 0; i < 16; ++i) hex[i] = HEX[(checksum >> (60 - 4 * i)) & 15];
  hex[16] = '\0';
  std::string header(NAME_MAP_MAGIC);
  header += ' ' + std::to_string(NAME_MAP_VERSION);
  header += " entries=" + std::to_string(entries);
  header += " checksum=";
  header += hex;
  header += " history=" + escape_map_name(history_name);
  return header;
}

NameMap::~NameMap() { close(); }

NameMap::NameMap(NameMap&& other) noexcept { *this = std::move(other); }

NameMap& NameMap::operator=(NameMap&& other) noexcept {
  if (this != &other) {
    close();
    // The source keeps null data and zero size, so its close and destructor unmap nothing.
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    body_ = std::exchange(other.body_, 0);
    entries_ = std::exchange(other.entries_, 0);
  }
  return *this;
}

void NameMap::close() {
  if (data_ != nullptr && size_ > 0) munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = body_ = entries_ = 0;
}

// Missing is returned without touching *problem; every other failure sets it when given and leaves
// the map closed.
NameMap::Status NameMap::open(const std::string& path, std::string_view history_name,
                              std::string* problem) {
  close();
  auto fail = [&](Status status, const std::string& why) {
    if (problem != nullptr) *problem = why;
    close();
    return status;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::Missing;
    return fail(Status::Damaged, path + " cannot be read: " + std::strerror(errno));
  }
  struct stat st {};
  // An empty file is refused here as well, since it cannot be mapped.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(fd);
    return fail(Status::Damaged, path + " is not a long-name map (empty or not a file)");
  }
  void* mapped = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED)
    return fail(Status::Damaged, path + " cannot be read: " + std::strerror(errno));
  data_ = static_cast<const char*>(mapped);
  size_ = static_cast<std::size_t>(st.st_size);

  const void* newline = std::memchr(data_, '\n', size_);
  if (newline == nullptr) return fail(Status::Damaged, path + " is not a long-name map (no header line)");
  body_ = static_cast<std::size_t>(static_cast<const char*>(newline) - data_) + 1;
  const std::string_view header(data_, body_ - 1);

  // "KVNAMEMAP <version> entries=<n> checksum=<hex> history=<name>"
  const std::string magic = std::string(NAME_MAP_MAGIC) + ' ';
  if (header.substr(0, magic.size()) != magic)
    return fail(Status::Damaged, path + " is not a long-name map (its first line is not a map header)");
  std::string_view rest = header.substr(magic.size());
  // Splits off one space-separated word; the rest after "history=" is never split, so an owner
  // name with spaces survives.
  auto take_word = [&rest]() {
    const std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
  };
  const std::string_view version = take_word();
  if (version != std::to_string(NAME_MAP_VERSION))
    return fail(Status::Damaged, path + " is a long-name map of another version (" +
                                     std::string(version) + ")");
  const std::string_view entries_field = take_word();
  const std::string_view checksum_field = take_word();
  std::uint64_t expected_sum = 0;
  std::size_t expected_entries = 0;
  // Each from_chars must consume its whole field, so "entries=12x" fails; the checksum must be
  // exactly 16 hex digits.
  const bool header_ok =
      entries_field.substr(0, 8) == "entries=" && checksum_field.substr(0, 9) == "checksum=" &&
      checksum_field.size() == 9 + 16 && rest.substr(0, 8) == "history=" &&
      std::from_chars(entries_field.data() + 8, entries_field.data() + entries_field.size(),
                      expected_entries)
              .ptr == entries_field.data() + entries_field.size() &&
      std::from_chars(checksum_field.data() + 9, checksum_field.data() + checksum_field.size(),
                      expected_sum, 16)
              .ptr == checksum_field.data() + checksum_field.size();
  if (!header_ok) return fail(Status::Damaged, path + " is damaged: its header line is malformed");

  const std::uint64_t sum = XXH3_64bits(data_ + body_, size_ - body_);
  // The checksum covers only the body, and a non-empty body must end in a newline so that every
  // entry is a whole line.
  if (sum != expected_sum || (size_ > body_ && data_[size_ - 1] != '\n'))
    return fail(Status::Damaged, path + " is damaged: its content does not match its checksum");
  std::size_t lines = 0;
  // Entries are counted as newlines in the body and must match the header count.
  for (const char* p = data_ + body_; (p = static_cast<const char*>(
                                           std::memchr(p, '\n', static_cast<std::size_t>(data_ + size_ - p)))) != nullptr;
       ++p)
    ++lines;
  if (lines != expected_entries)
    return fail(Status::Damaged, path + " is damaged: it holds " + std::to_string(lines) +
                                     " entries, its header says " + std::to_string(expected_entries));

  const std::optional<std::string> owner = unescape_map_name(rest.substr(8));
  if (!owner) return fail(Status::Damaged, path + " is damaged: its header line is malformed");
  // Foreign is kept apart from Damaged, and both names go through printable_name so control bytes
  // in them show escaped.
  if (*owner != history_name)
    return fail(Status::Foreign, path + " belongs to the history " + printable_name(*owner) +
                                     ", not to " + printable_name(history_name));
  entries_ = lines;
  return Status::Opened;
}

// The key runs to the first tab, the stamp is exactly NAME_MAP_STAMP_WIDTH characters and must be
// followed by a tab, and the name is the rest, possibly empty; the views point into the mapping
// and last until close.
bool NameMap::parse_line(std::size_t at, Line& line) const {
  const char* begin = data_ + at;
  const char* end = data_ + size_;
  const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
  if (newline == nullptr) return false;
  const std::string_view text(begin, static_cast<std::size_t>(newline - begin));
  const std::size_t tab1 = text.find('\t');
  if (tab1 == std::string_view::npos || tab1 + 1 + NAME_MAP_STAMP_WIDTH >= text.size() ||
      text[tab1 + 1 + NAME_MAP_STAMP_WIDTH] != '\t')
    return false;
  line.key = text.substr(0, tab1);
  line.stamp = text.substr(tab1 + 1, NAME_MAP_STAMP_WIDTH);
  line.name = text.substr(tab1 + 2 + NAME_MAP_STAMP_WIDTH);
  line.next = static_cast<std::size_t>(newline - data_) + 1;
  return true;
}

std::size_t NameMap::line_start(std::size_t at) const {
  while (at > body_ && data_[at - 1] != '\n') --at;
  return at;
}

// low and high stay line starts: a midpoint is moved back to its line's start, and low jumps past
// a line whose key sorts below. The result is the first line whose key is not below `key`, or
// size_ when there is none or a probed line is malformed.
std::size_t NameMap::first_line_not_below(std::string_view key) const {
  std::size_t low = body_, high = size_;  // both always line starts
  while (low < high) {
    const std::size_t start = line_start(low + (high - low) / 2);
    Line line;
    if (!parse_line(start, line)) return size_;
    if (line.key < key)
      low = line.next;
    else
      high = start;
  }
  return low;
}

// With stamps 2020, 2021 and 2022 for one key and an event in mid-2021, the result is the 2021
// name; an event before 2020 still gets the 2020 name.
std::optional<std::string> NameMap::name_of(std::string_view key, std::string_view stamp) const {
  if (!is_open()) return std::nullopt;
  std::optional<std::string_view> chosen;
  Line line;
  for (std::size_t at = first_line_not_below(key); at < size_ && parse_line(at, line) && line.key == key;
       at = line.next) {
    // Lines of one key come in stamp order: the first is the fallback,
    // a later one wins while its stamp is not after the event's.
    if (!chosen || line.stamp <= stamp) chosen = line.name;
  }
  if (!chosen) return std::nullopt;
  // A stored name that fails to unescape also yields nothing.
  return unescape_map_name(*chosen);
}

// The root, up to and including the first backslash, must have an entry. Each later component is
// looked up by the whole prefix up to it and keeps its aliased text when it has none: for "D\SUB"
// with "D\" mapped to "/mnt/x" and no "D\SUB" entry, the result is "/mnt/x/SUB".
std::optional<std::string> NameMap::real_directory(std::string_view aliased_path,
                                                   std::string_view stamp) const {
  aliased_path = trim_right(aliased_path);
  const std::size_t root_end = aliased_path.find('\\');
  if (root_end == std::string_view::npos) return std::nullopt;
  std::optional<std::string> path = name_of(aliased_path.substr(0, root_end + 1), stamp);
  if (!path) return std::nullopt;
  std::size_t start = root_end + 1;
  while (start < aliased_path.size()) {
    std::size_t end = aliased_path.find('\\', start);
    if (end == std::string_view::npos) end = aliased_path.size();
    const std::optional<std::string> name = name_of(aliased_path.substr(0, end), stamp);
    // Adds a '/' only when the root's real name does not already end in one.
    if (path->empty() || path->back() != '/') *path += '/';
    *path += name ? *name : std::string(aliased_path.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

std::optional<std::string> NameMap::real_file_name(std::string_view aliased_path,
                                                   std::string_view name, std::string_view ext,
                                                   std::string_view stamp) const {
  return name_of(name_map_file_key(aliased_path, name, ext), stamp);
}

std::optional<std::string> event_real_path(const NameMap& map, const HistoryRecord& event,
                                           int path_width) {
  const std::string_view path(event.path, strnlen(event.path, static_cast<std::size_t>(path_width)));
  const std::string stamp = std::string(event.log_date, 8) + std::string(event.log_time, 6);
  std::optional<std::string> real = map.real_directory(path, stamp);
  if (!real) return std::nullopt;
  const std::string_view name = trim_right(std::string_view(event.file_name, strnlen(event.file_name, 8)));
  if (!name.empty()) {
    const std::string_view ext = trim_right(std::string_view(event.file_ext, strnlen(event.file_ext, 3)));
    std::optional<std::string> file = map.real_file_name(path, name, ext, stamp);
    if (!file) file = ext.empty() ? std::string(name) : std::string(name) + '.' + std::string(ext);
    if (real->empty() || real->back() != '/') *real += '/';
    *real += *file;
  }
  return printable_name(*real);
}

}  // namespace kv
