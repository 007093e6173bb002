// The walk over one scanned tree (one drive), in listing order.
//
// The listing must come sorted by directory path, compared byte by byte
// (then by file name and extension), which is not the order of a
// recursive walk: "C:\A-B" comes before "C:\A\X" because '-' sorts before
// '\'. The walk therefore keeps the directories still to visit in a heap
// ordered by their aliased path and always visits the smallest. A child's
// path is its parent's path and more, so it sorts after its parent, and
// the visits come out in exactly the listing's order without holding the
// whole tree in memory.
//
// Directories are opened with openat relative to their parent, every
// component with O_NOFOLLOW (a directory replaced by a symbolic link while
// the walk runs is never followed); the descriptors along the current path
// are kept open and reused for the next visit, as the visits move through
// the tree mostly like a depth-first walk. Entries are read with getdents64
// and examined with fstatat (no link is followed).
//
// What the walk leaves out, and why, is reported through the directory it
// returns (the caller names it on standard error in listing order):
//   - entries matching an --exclude pattern (silently);
//   - entries that vanish between being read and being examined (counted);
//   - directories whose aliased path is longer than the path limit, with
//     their subtree (named, counted);
//   - with one_file_system, the contents of directories on another
//     filesystem (the directory itself is listed).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace kv::scan {

enum class FileKind : std::uint8_t {
  Regular,
  Symlink,
  Special,     // FIFO, socket or device: a word in the size column
  Unreadable,  // a word (DENIED or UNREADABLE) and a reason
  Vanished,    // gone before its content was read: not listed
};

struct ScannedFile {
  std::string real_name;
  std::string short_name;   // "NAME" or "NAME.EXT"
  FileKind kind = FileKind::Regular;
  std::uint64_t size = 0;
  struct timespec mtime {};
  ino_t inode = 0;
  std::uint32_t check = 0;
  const char* word = nullptr;  // Special and Unreadable
  std::string reason;          // Unreadable: why, for standard error
};

// A name kept in the long-name map: key (aliased path) and real name.
struct MapName {
  std::string key;
  std::string real_name;
};

// A directory left out with its subtree because its path is too long.
struct TooDeep {
  std::string real_path;
  std::size_t aliased_length = 0;
};

struct ScannedDirectory {
  std::string aliased_path;          // "C:\", "C:\USR\LIB"
  std::string real_path;             // for messages
  enum class State { Listed, Unreadable, OtherFilesystem } state = State::Listed;
  const char* word = nullptr;        // Unreadable: DENIED or UNREADABLE
  std::string reason;                // Unreadable: why
  std::vector<ScannedFile> files;    // in listing order (name, extension)
  std::vector<MapName> map_names;    // aliased children (and the drive root)
  std::vector<TooDeep> too_deep;     // children left out
  // The directory, open, while its files' content is still to be read
  // (closed by the hashing when the last file is done).
  int fd = -1;
  std::atomic<std::size_t> pending{0};

  ScannedDirectory() = default;
  ~ScannedDirectory();
  ScannedDirectory(const ScannedDirectory&) = delete;
  ScannedDirectory& operator=(const ScannedDirectory&) = delete;
};

struct WalkRules {
  char drive = 'C';
  std::string root;                   // the directory as given
  std::string root_real_path;         // absolute, for the map and messages
  bool one_file_system = false;
  std::vector<std::string> excludes;  // fnmatch patterns
  std::size_t max_path = 130;
  // Full mode: regular files are left Regular with their check value to
  // be computed from their content, and ScannedDirectory::fd is set when a
  // directory has any. Otherwise every check value is filled in here.
  bool read_content = false;
};

class TreeWalk {
 public:
  explicit TreeWalk(WalkRules rules);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // Opens the root; false (with the reason in `error`) when it cannot be
  // opened as a directory.
  bool start(std::string& error);
  // The next directory in listing order; nullptr at the end.
  std::unique_ptr<ScannedDirectory> next();
  // Entries and directories that vanished while the walk looked at them.
  std::uint64_t vanished() const { return vanished_; }

 private:
  struct Node;
  struct OpenDir {
    std::shared_ptr<const Node> node;
    int fd;
  };
  int open_node(const std::shared_ptr<const Node>& node, int& error);
  void close_above(std::size_t depth);
  void read_directory(const std::shared_ptr<const Node>& node, int fd, ScannedDirectory& dir);
  bool excluded(std::string_view name, const std::string& real_path) const;

  WalkRules rules_;
  dev_t root_dev_ = 0;
  std::vector<std::shared_ptr<const Node>> heap_;
  std::vector<OpenDir> open_;  // the descriptors along the current path
  std::vector<char> dirents_;
  std::uint64_t vanished_ = 0;
};

// What a file's open or read failure writes in the size column.
const char* word_for_error(int error_number);

}  // namespace kv::scan
