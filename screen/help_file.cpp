#include "screen/help_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#ifndef KV_DATA_DIR
#define KV_DATA_DIR "/usr/local/share/kv"
#endif

namespace kv {

namespace {

// Help files are a few kilobytes; anything far larger is not one.
constexpr off_t MAX_HELP_FILE = 16 * 1024 * 1024;

std::uint32_t load_u32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Only a regular file can be a help file: a FIFO or a device of that name
// is passed over (opening a FIFO would wait for a writer).
bool help_file_at(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

bool HelpFile::load(const std::string& path) {
  // A device or FIFO is never opened; what is opened is opened without
  // waiting (a FIFO put there in between would wait for a writer) and
  // taken only if it is still a regular file.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const auto take = static_cast<std::size_t>(std::min<off_t>(st.st_size, MAX_HELP_FILE));
  std::string bytes(take, '\0');
  std::size_t got = 0;
  ssize_t n = 1;
  while (got < take && n > 0) {
    n = ::read(fd, bytes.data() + got, take - got);
    if (n < 0 && errno == EINTR) n = 1;
    else if (n > 0) got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (n < 0) return false;
  bytes.resize(got);
  load_bytes(std::move(bytes));
  return true;
}

void HelpFile::load_bytes(std::string bytes) {
  bytes_ = std::move(bytes);
  parse_index();
}

bool HelpFile::read_line(std::size_t& pos, std::string& line) const {
  line.clear();
  if (pos >= bytes_.size()) return false;
  const std::size_t limit = pos + HELP_LINE_LIMIT < bytes_.size() ? pos + HELP_LINE_LIMIT
                                                                   : bytes_.size();
  std::size_t end = pos;
  while (end < limit && bytes_[end] != '\n') ++end;
  const bool has_lf = end < limit;
  line.assign(bytes_, pos, end - pos);
  pos = has_lf ? end + 1 : end;
  if (has_lf && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void HelpFile::parse_index() {
  index_.clear();
  header_ok_ = false;
  std::size_t pos = 0;
  std::string first;
  if (!read_line(pos, first)) return;
  header_ok_ = help_line_is_marker(first, 'I');
  if (!header_ok_) return;
  while (pos + HELP_INDEX_ENTRY_SIZE <= bytes_.size()) {
    HelpIndexEntry e;
    e.offset = load_u32(bytes_, pos + 32);
    if (e.offset == HELP_INDEX_END) break;
    e.category = static_cast<unsigned char>(bytes_[pos]) |
                 static_cast<unsigned char>(bytes_[pos + 1]) << 8;
    // A name without its NUL is taken as its 30 bytes, never more.
    const char* name = bytes_.data() + pos + 2;
    std::size_t len = 0;
    while (len < HELP_NAME_SIZE && name[len] != '\0') ++len;
    e.name.assign(name, len);
    index_.push_back(std::move(e));
    pos += HELP_INDEX_ENTRY_SIZE;
  }
}

bool help_line_is_marker(std::string_view line, char letter) {
  return line.size() >= 2 && line[0] == '*' &&
         std::toupper(static_cast<unsigned char>(line[1])) == letter;
}

std::optional<HelpIndexEntry> HelpFile::find(int category) const {
  if (!header_ok_) return std::nullopt;
  for (const auto& e : index_)
    if (e.category == category) return e;
  return std::nullopt;
}

std::optional<HelpIndexEntry> HelpFile::find_name(std::string_view name) const {
  if (!header_ok_) return std::nullopt;
  for (const auto& e : index_)
    if (same_name(e.name, name)) return e;
  return std::nullopt;
}

std::string help_resolve_carets(std::string_view line, int row, std::vector<HelpXref>& xrefs) {
  std::string shown;
  bool open = false;
  HelpXref ref;
  auto close = [&] {
    if (!ref.name.empty()) xrefs.push_back(ref);
    open = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '^' && i + 1 < line.size() && line[i + 1] == '^') {
      shown += '^';
      if (open) ref.name += '^';
      ++i;
    } else if (c == '^') {
      if (open) {
        close();
      } else {
        open = true;
        ref = HelpXref{row, static_cast<int>(shown.size()), {}};
      }
    } else {
      shown += c;
      if (open) ref.name += c;
    }
  }
  if (open) close();  // unmatched caret: the reference ends with the line
  return shown;
}

HelpPage HelpFile::page(std::uint32_t offset, int n) const {
  HelpPage page;
  std::size_t pos = offset;
  std::string line;
  // Skip to page n; a category that ends first leaves the last page reached.
  std::size_t page_start = pos;
  int reached = 0;
  while (reached < n) {
    bool next_page = false;
    while (read_line(pos, line)) {
      if (help_line_is_marker(line, 'P')) {
        next_page = true;
        break;
      }
      if (help_line_is_marker(line, 'E')) break;
    }
    if (!next_page) break;
    ++reached;
    page_start = pos;
  }
  page.number = reached;
  pos = page_start;
  while (read_line(pos, line)) {
    if (help_line_is_marker(line, 'P')) {
      page.more = true;
      break;
    }
    if (help_line_is_marker(line, 'E')) break;
    const int row = static_cast<int>(page.lines.size());
    page.lines.push_back(help_resolve_carets(line, row, page.xrefs));
  }
  return page;
}

std::string help_locate(const std::string& name) {
  if (help_file_at(name) || name.empty() || name.find('/') != std::string::npos) return name;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<std::size_t>(n));
    const auto slash = dir.rfind('/');
    if (slash != std::string::npos) {
      const std::string beside = dir.substr(0, slash + 1) + name;
      if (help_file_at(beside)) return beside;
      // An installed tree moved as a whole (a package, a staging
      // directory): bin/.. is the prefix it was installed under.
      const std::string in_prefix = dir.substr(0, slash + 1) + "../share/kv/" + name;
      if (help_file_at(in_prefix)) return in_prefix;
    }
  }
  const std::string installed = std::string(KV_DATA_DIR) + "/" + name;
  if (help_file_at(installed)) return installed;
  return name;
}

}  // namespace kv
