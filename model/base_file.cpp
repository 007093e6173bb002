#include "model/base_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/io.h"
#include "model/history_schema.h"

namespace kv {

namespace {
// The reader's buffer: large enough that a listing of a million lines costs
// a few hundred reads rather than one per line.
constexpr std::size_t READ_BUFFER = 256 << 10;
}  // namespace

std::string BaseLine::columns(int column, int width) const {
  std::string out(static_cast<std::size_t>(width), ' ');
  for (int i = 0; i < width; ++i) out[static_cast<std::size_t>(i)] = at(column + i);
  return out;
}

bool BaseLine::has_header_text() const {
  return length >= base_cols::HEADER_TEXT_LENGTH &&
         std::memcmp(text, HEADER_TEXT.data(), HEADER_TEXT.size()) == 0;
}

bool BaseLine::is_header() const {
  using namespace base_cols;
  if (!has_header_text()) return false;
  return at(RUN_TIME_COLON1) == ':' && at(RUN_TIME_COLON2) == ':' &&
         at(RUN_DATE_SLASH1) == '/' && at(RUN_DATE_SLASH2) == '/' && at(HEADER_DOT) == '.';
}

BaseFileReader::~BaseFileReader() { close(); }

bool BaseFileReader::open(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  // A directory opens here but cannot be read as a file: it counts as a
  // base file that cannot be opened, not as one without a header.
  struct stat info;
  if (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
    close();
    return false;
  }
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(READ_BUFFER);
  begin_ = end_ = 0;
  at_end_ = false;
  error_ = 0;
  return true;
}

void BaseFileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void BaseFileReader::fill() {
  std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  while (!at_end_ && end_ < READ_BUFFER) {
    const long got = io_read_some(fd_, buffer_.get() + end_, READ_BUFFER - end_);
    // A failed read ends what can be read, but is no end of the listing:
    // error() tells the caller, who must not take the rest as missing.
    if (got < 0) error_ = errno != 0 ? errno : EIO;
    if (got <= 0) at_end_ = true;
    else end_ += static_cast<std::size_t>(got);
  }
}

// A piece holds at most 255 characters, its newline included: a longer
// line is cut and its rest read as the next piece. A carriage return right
// before the newline is dropped first, as a text-mode read does. The text
// ends at the first NUL byte, as it would for any string-based reader, so
// every later column of such a line reads as a space.
bool BaseFileReader::read(BaseLine& line) {
  line.length = 0;
  line.text[0] = '\0';
  if (fd_ < 0) return false;
  // A piece and the newline of a CR LF at its end lie in the buffer whole.
  if (end_ - begin_ <= static_cast<std::size_t>(BASE_LINE_MAX) && !at_end_) fill();
  const char* p = buffer_.get() + begin_;
  const std::size_t available = end_ - begin_;
  if (available == 0) return false;
  // The usual line: a newline (LF or CR LF) within the piece, no other CR
  // and no NUL before it.
  const std::size_t window = std::min(available, static_cast<std::size_t>(BASE_LINE_MAX));
  const auto* newline = static_cast<const char*>(std::memchr(p, '\n', window));
  const std::size_t before_newline = newline ? static_cast<std::size_t>(newline - p) : window;
  const std::size_t text = newline && before_newline > 0 && p[before_newline - 1] == '\r'
                               ? before_newline - 1 : before_newline;
  if (!std::memchr(p, '\r', text) && !std::memchr(p, '\0', text)) {
    std::memcpy(line.text, p, text);
    line.text[text] = '\0';
    line.length = static_cast<int>(text);
    begin_ += before_newline + (newline ? 1 : 0);
    return true;
  }
  std::size_t taken = 0;
  int count = 0;  // characters taken into this piece, newline included
  int stored = 0;
  bool nul_seen = false;
  while (count < BASE_LINE_MAX && taken < available) {
    char c = p[taken++];
    if (c == '\r' && taken < available && p[taken] == '\n') {
      c = '\n';
      ++taken;
    }
    ++count;
    if (c == '\n') break;
    if (c == '\0') nul_seen = true;
    if (!nul_seen) line.text[stored++] = c;
  }
  begin_ += taken;
  line.text[stored] = '\0';
  line.length = stored;
  return true;
}

std::string base_directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
void reduce_base_name(std::string& name) {
  name.erase(0, base_directory_of(name).size());
  // What is left may be a DOS path; a backslash in the first position alone
  // keeps the name as it is.
  const std::size_t last = name.find_last_of('\\');
  if (last == std::string::npos || last == 0) return;
  name.erase(0, last + 1);
}
std::string history_name_of(const std::string& reduced_name) {
  return reduced_name.substr(0, reduced_name.find('.'));
}
RecognitionResult recognise_base_file(std::string& name) {
  set_path_width(PATH_WIDTH_MAX);
  const std::string directory = base_directory_of(name);
  reduce_base_name(name);
  const bool no_history_name = history_name_of(name).empty();
  name.insert(0, directory);
  BaseFileReader reader;
  if (name.size() == directory.size() || !reader.open(name)) return BASE_CANNOT_OPEN;
  BaseLine line;
  bool found = false;
  for (int i = 0; i < 2 && !found; ++i) {
    if (!reader.read(line)) break;
    found = line.is_header();
  }
  reader.close();
  if (!found) return BASE_NO_HEADER;
  if (no_history_name) return BASE_NO_HISTORY_NAME;
  derive_history_names(name);
  return adopt_path_width() ? BASE_RECOGNISED : BASE_HISTORY_DAMAGED;
}

}  // namespace kv
