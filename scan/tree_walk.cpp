/*
 * Lists one drive's tree, one directory per next() call, in ascending order of aliased path.
 * Subdirectories found while reading a directory are pushed on a min-heap of Nodes, and the
 * smallest is popped next. open_ holds descriptors for the chain from the root to the last
 * directory opened, so open_node() reuses the shared prefix and opens only the rest with openat.
 * start() must succeed before next(), which returns nullptr once the heap is empty.
 */
#include "scan/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scan/checksum.h"
#include "scan/short_names.h"

namespace kv::scan {

namespace {

constexpr std::size_t DIRENT_BUFFER = 1 << 16;

bool is_vanished_error(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

const char* special_word(mode_t mode) {
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "SOCKET";
  if (S_ISCHR(mode)) return "CHARDEV";
  if (S_ISBLK(mode)) return "BLOCKDEV";
  return "SPECIAL";
}

// The name and extension of a short name, each filled with spaces (8 + 3),
// which is how the listing's order compares them.
std::string padded_short_name(const std::string& short_name) {
  // Padding changes the order. Unpadded, "A-B" sorts before "A.TXT" because '-' precedes '.'.
  // Padded, "A-B" comes after "A       TXT" because ' ' precedes '-'.
  const std::size_t dot = short_name.find('.');
  std::string key = short_name.substr(0, dot);
  key.resize(8, ' ');
  if (dot != std::string::npos) key += short_name.substr(dot + 1);
  key.resize(11, ' ');
  return key;
}

// Heap order: the smallest aliased path on top.
template <typename NodePtr>
bool visited_later(const NodePtr& a, const NodePtr& b) {
  // Standard heaps keep the greatest element on top, so comparing with > puts the byte-wise
  // smallest path there, e.g. C:\USR before C:\VAR.
  return a->aliased > b->aliased;
}

struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
  struct stat st {};
  int stat_error = 0;
};

}  // namespace

const char* word_for_error(int error_number) {
  return error_number == EACCES || error_number == EPERM ? "DENIED" : "UNREADABLE";
}

struct TreeWalk::Node {
  // Each Node keeps its ancestors alive, so open_node() can rebuild the chain from the root after
  // the parents have left the heap.
  std::shared_ptr<const Node> parent;
  std::string name;        // the real component; for the root, the root as given
  std::string aliased;     // "C:\", "C:\USR"
  std::string real_path;
  bool other_filesystem = false;
};

ScannedDirectory::~ScannedDirectory() {
  if (fd >= 0) close(fd);
}

TreeWalk::TreeWalk(WalkRules rules) : rules_(std::move(rules)), dirents_(DIRENT_BUFFER) {}

TreeWalk::~TreeWalk() { close_above(0); }

void TreeWalk::close_above(std::size_t depth) {
  while (open_.size() > depth) {
    close(open_.back().fd);
    open_.pop_back();
  }
}

bool TreeWalk::start(std::string& error) {
  const int fd = open(rules_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    // The message is built before close(), so errno still holds the open() or fstat() failure.
    error = rules_.root + ": " +
            (errno == ENOTDIR ? std::string("not a directory") : std::string(std::strerror(errno)));
    if (fd >= 0) close(fd);
    return false;
  }
  root_dev_ = st.st_dev;
  auto root = std::make_shared<Node>();
  root->name = rules_.root;
  root->aliased = std::string(1, rules_.drive) + ":\\";
  root->real_path = rules_.root_real_path;
  open_.push_back({root, fd});
  heap_.push_back(std::move(root));
  return true;
}

int TreeWalk::open_node(const std::shared_ptr<const Node>& node, int& error) {
  std::vector<std::shared_ptr<const Node>> chain;
  for (auto n = node; n; n = n->parent) chain.push_back(n);
  std::reverse(chain.begin(), chain.end());
  std::size_t common = 0;
  // Example: with C:\, C:\USR and C:\USR\LIB open, node C:\USR\SHARE shares two of them, so LIB is
  // closed and only SHARE is opened.
  while (common < open_.size() && common < chain.size() && open_[common].node == chain[common])
    ++common;
  close_above(common);
  for (std::size_t i = common; i < chain.size(); ++i) {
    // The root is always open (chain[0]), so every step has a parent.
    const int fd = openat(open_.back().fd, chain[i]->name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW makes a component that has become a symbolic link fail with ELOOP or ENOTDIR,
    // which next() treats as a vanished directory.
    if (fd < 0) {
      error = errno;
      return -1;
    }
    open_.push_back({chain[i], fd});
  }
  return open_.back().fd;
}

bool TreeWalk::excluded(std::string_view name, const std::string& real_path) const {
  for (const std::string& pattern : rules_.excludes) {
    // fnmatch runs without FNM_PATHNAME, so in a whole-path pattern '*' also matches '/'.
    const bool whole_path = pattern.find('/') != std::string::npos;
    const std::string subject = whole_path ? real_path : std::string(name);
    if (fnmatch(pattern.c_str(), subject.c_str(), 0) == 0) return true;
  }
  return false;
}

std::unique_ptr<ScannedDirectory> TreeWalk::next() {
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), visited_later<std::shared_ptr<const Node>>);
    const std::shared_ptr<const Node> node = std::move(heap_.back());
    heap_.pop_back();

    auto dir = std::make_unique<ScannedDirectory>();
    dir->aliased_path = node->aliased;
    dir->real_path = node->real_path;
    // Only the root has no parent; its entry maps "C:\" to the root's real path.
    if (!node->parent) dir->map_names.push_back({node->aliased, rules_.root_real_path});
    // A directory on another filesystem is returned without being opened or read.
    if (node->other_filesystem) {
      dir->state = ScannedDirectory::State::OtherFilesystem;
      return dir;
    }
    int error = 0;
    const int fd = open_node(node, error);
    if (fd < 0) {
      // A directory deleted or replaced since its parent was read is skipped and counted. Any
      // other failure comes back as an unreadable directory.
      if (is_vanished_error(error)) {
        ++vanished_;
        continue;
      }
      dir->state = ScannedDirectory::State::Unreadable;
      dir->word = word_for_error(error);
      dir->reason = std::strerror(error);
      return dir;
    }
    read_directory(node, fd, *dir);
    return dir;
  }
  return nullptr;
}

void TreeWalk::read_directory(const std::shared_ptr<const Node>& node, int fd, ScannedDirectory& dir) {
  std::vector<Entry> entries;
  for (;;) {
    const ssize_t n = getdents64(fd, dirents_.data(), dirents_.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      dir.state = ScannedDirectory::State::Unreadable;
      dir.word = word_for_error(errno);
      dir.reason = std::strerror(errno);
      return;
    }
    // Each record's d_reclen gives the offset of the next record in the reused 64 KiB buffer.
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(dirents_.data() + at);
      at += d->d_reclen;
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      // Exclusion is tested on names before any stat. An excluded subdirectory is therefore never
      // queued, and its subtree goes with it.
      if (!rules_.excludes.empty() && excluded(name, node->real_path + '/' + std::string(name))) continue;
      Entry e;
      e.name = name;
      e.type = d->d_type;
      entries.push_back(std::move(e));
    }
  }
  // Examined after reading, so the directory stream is not held between.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    // AT_SYMLINK_NOFOLLOW stats a link itself. Failures other than vanishing keep the entry with
    // its errno, so it later gets a word.
    if (fstatat(fd, e.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (is_vanished_error(errno)) {
        ++vanished_;
        continue;
      }
      e.stat_error = errno;
    }
    // Compacts in place, so vanished entries take no short name.
    if (kept != i) entries[kept] = std::move(e);
    ++kept;
  }
  entries.resize(kept);

  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const Entry& e : entries) names.push_back(e.name);
  ShortNames short_names = assign_short_names(names);

  const bool is_root = !node->parent;
  bool any_content = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    std::string& short_name = short_names.names[i];
    // When stat failed, the directory-entry type decides, so a directory that cannot be stat'ed is
    // still queued.
    const bool is_dir = e.stat_error == 0 ? S_ISDIR(e.st.st_mode) : e.type == DT_DIR;
    // The root's aliased path already ends in '\': "C:\" + "USR" gives "C:\USR", while deeper keys
    // add one, as in "C:\USR\LIB".
    std::string key = node->aliased + (is_root ? "" : "\\") + short_name;
    // Recorded before the depth check, so a too-deep aliased directory still has its real name in
    // the map.
    if (short_names.aliased[i]) dir.map_names.push_back({key, e.name});
    if (is_dir) {
      std::string real_path = node->real_path + '/' + e.name;
      // max_path bounds the aliased key, not the real path. A longer directory is reported with
      // its key length and never queued.
      if (key.size() > rules_.max_path) {
        dir.too_deep.push_back({std::move(real_path), key.size()});
        continue;
      }
      auto child = std::make_shared<Node>();
      child->parent = node;
      child->name = std::move(e.name);
      child->aliased = std::move(key);
      child->real_path = std::move(real_path);
      child->other_filesystem =
          rules_.one_file_system && e.stat_error == 0 && e.st.st_dev != root_dev_;
      heap_.push_back(std::move(child));
      std::push_heap(heap_.begin(), heap_.end(), visited_later<std::shared_ptr<const Node>>);
      continue;
    }
    ScannedFile f;
    f.real_name = std::move(e.name);
    f.short_name = std::move(short_name);
    if (e.stat_error != 0) {
      f.kind = FileKind::Unreadable;
      f.word = word_for_error(e.stat_error);
      f.reason = std::strerror(e.stat_error);
    } else {
      f.size = static_cast<std::uint64_t>(e.st.st_size);
      f.mtime = e.st.st_mtim;
      f.inode = e.st.st_ino;
      if (S_ISREG(e.st.st_mode)) {
        f.kind = FileKind::Regular;
        // With content reading, the check stays unset here, and any_content makes this function
        // keep a descriptor in dir.fd for the content.
        if (rules_.read_content)
          any_content = true;
        else
          f.check = quick_check(f.size, f.mtime, f.inode);
      } else if (S_ISLNK(e.st.st_mode)) {
        f.kind = FileKind::Symlink;
        if (rules_.read_content) {
          // A link's st_size is the length of its target. Size and check are then taken from what
          // readlinkat actually returned.
          std::vector<char> target(f.size + 1);
          const ssize_t n = readlinkat(fd, f.real_name.c_str(), target.data(), target.size());
          if (n < 0 && is_vanished_error(errno)) {
            ++vanished_;
            continue;
          }
          if (n < 0) {
            f.kind = FileKind::Unreadable;
            f.word = word_for_error(errno);
            f.reason = std::strerror(errno);
          } else {
            f.size = static_cast<std::uint64_t>(n);
            f.check = text_check(std::string_view(target.data(), static_cast<std::size_t>(n)));
          }
        } else {
          f.check = quick_check(f.size, f.mtime, f.inode);
        }
      } else {
        f.kind = FileKind::Special;
        f.word = special_word(e.st.st_mode);
      }
    }
    dir.files.push_back(std::move(f));
  }

  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(dir.files.size());
  for (std::size_t i = 0; i < dir.files.size(); ++i)
    order.emplace_back(padded_short_name(dir.files[i].short_name), i);
  // Files are ordered by padded short name; directories are absent from this list because they
  // went to the heap.
  std::sort(order.begin(), order.end());
  std::vector<ScannedFile> sorted;
  sorted.reserve(dir.files.size());
  for (const auto& [key, index] : order) sorted.push_back(std::move(dir.files[index]));
  dir.files = std::move(sorted);

  if (!any_content) return;
  // The duplicate is closed by ScannedDirectory's destructor. It stays valid after a later
  // open_node() closes this directory's descriptor.
  dir.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dir.fd < 0) {
    const int error = errno;  // out of descriptors: the content cannot be read
    for (ScannedFile& f : dir.files) {
      if (f.kind != FileKind::Regular) continue;
      f.kind = FileKind::Unreadable;
      f.word = word_for_error(error);
      f.reason = std::strerror(error);
    }
  }
}

}  // namespace kv::scan
