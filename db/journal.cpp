/*
 * Keeps a rollback journal so that a change to an attached set of files can be undone after a
 * crash, and replays it on recovery. The public hooks are called around file creation and writes
 * through db/io; they start a change lazily, which makes the journal file and its header durable
 * first. They then append page copies and creation records to an in-memory buffer that is flushed
 * and synced before any covered region is overwritten. All of this shares the engine-wide
 * JournalState. Commit syncs the written files and removes the journal. Rollback and recovery
 * parse the journal back into a JournalImage, check it against the files, write the saved pages
 * back, cut the files to size and remove created ones.
 */
#include "db/journal.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "db/crc32.h"
#include "db/engine.h"
#include "db/format.h"
#include "db/io.h"

namespace kv {

namespace {

constexpr char MAGIC[8] = {'K', 'V', 'J', 'R', 'N', 'L', '1', '\n'};
// Magic (8), header_size (4), salt (4), file count (2) and label length (2): 20 bytes before the
// label.
constexpr std::size_t FIXED_HEADER = 20;  // magic .. label_length
// Kind (1), file (1), zero padding (2), offset or inode (8), length (4) and checksum (4).
constexpr std::size_t ENTRY_HEADER = 20;
// The file index of an entry is stored in one byte, and read_header rejects counts above this.
constexpr std::size_t MAX_FILES = 16;
// Upper bound read_header accepts for header_size, so a garbled size field cannot drive a huge
// allocation.
constexpr std::size_t MAX_HEADER = 64 * 1024;
// A file created in a change holds at most one fresh index block before
// its creation is recorded.
constexpr std::int64_t FRESH_FILE_MAX = 4096;

// A page moves UNCOPIED -> COPIED when its entry is appended (possibly still only in `pending`)
// and COPIED -> DURABLE after the next successful sync_journal.
enum PageState : std::uint8_t { UNCOPIED = 0, COPIED = 1, DURABLE = 2 };

JournalState& state() { return engine().journal; }

// The seed lets one checksum span several separate buffers, as append_entry and read_entries do
// for salt, entry header and data.
std::uint32_t crc(std::uint32_t seed, const void* bytes, std::size_t n) {
  return crc32_update(seed, bytes, n);
}

// Little-endian, matching the on-disk format described in the header.
void store_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void store_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Lets callers set errno and fail in one `return fail(E...)`.
bool fail(int error) {
  errno = error;
  return false;
}

// `watch` holds a file index plus one, so 0 means the descriptor is not watched.
JournalFile* watched(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= state().watch.size() || state().watch[static_cast<std::size_t>(fd)] == 0)
    return nullptr;
  return &state().files[state().watch[static_cast<std::size_t>(fd)] - 1];
}

// Examines the file at f.path: false (errno) when it cannot be, or is not
// a regular file.
bool examine(JournalFile& f) {
  // lstat, so a symlink is reported (ELOOP) instead of being followed. Any lstat error other than
  // ENOENT is returned with lstat's errno.
  struct stat st;
  if (::lstat(f.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    f.exists = false;
    f.dev = 0;
    f.ino = 0;
    f.original_size = -1;
    return true;
  }
  if (!S_ISREG(st.st_mode)) return fail(S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
  f.exists = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.original_size = st.st_size;
  return true;
}

// Fields are laid out as in the header file. header_size at offset 8 is filled only after the
// table is known: with one file "A.D01" and no label the bytes are 20 + 2 + 5 + 16 = 43, so
// header_size is 47 with the checksum. The CRC is computed after that, so it covers header_size
// too.
std::vector<std::uint8_t> build_header() {
  std::vector<std::uint8_t> h(FIXED_HEADER);
  std::memcpy(h.data(), MAGIC, sizeof MAGIC);
  store_u32(h.data() + 12, state().salt);
  store_u16(h.data() + 16, static_cast<std::uint16_t>(state().files.size()));
  store_u16(h.data() + 18, static_cast<std::uint16_t>(state().label.size()));
  h.insert(h.end(), state().label.begin(), state().label.end());
  for (const JournalFile& f : state().files) {
    std::uint8_t field[18];
    store_u16(field, static_cast<std::uint16_t>(f.path.size()));
    h.insert(h.end(), field, field + 2);
    h.insert(h.end(), f.path.begin(), f.path.end());
    // original_size -1 is stored as all ones, and read_header casts it back to -1.
    store_u64(field, f.exists ? static_cast<std::uint64_t>(f.ino) : 0);
    store_u64(field + 8, static_cast<std::uint64_t>(f.original_size));
    h.insert(h.end(), field, field + 16);
  }
  store_u32(h.data() + 8, static_cast<std::uint32_t>(h.size() + 4));
  std::uint8_t sum[4];
  store_u32(sum, crc(0, h.data(), h.size()));
  h.insert(h.end(), sum, sum + 4);
  return h;
}

// Writes the entries gathered in `pending` to the journal file.
bool write_pending() {
  // `pending` always ends at `end`, so its first byte goes at end - n. For example, with end 1000
  // and 300 pending bytes it is written at 700. On a short write the buffer is kept, so a later
  // call retries the same bytes.
  JournalState& j = state();
  if (j.pending.empty()) return true;
  const auto n = static_cast<std::int64_t>(j.pending.size());
  if (io_write_at(j.fd, j.pending.data(), j.pending.size(), j.end - n) != static_cast<long>(n)) return false;
  j.pending.clear();
  j.writeback.written(j.fd, j.end);
  return true;
}

// Pages become DURABLE only here, after both the write and the fsync succeed. A failure leaves
// them COPIED, so later writes still try to sync.
bool sync_journal() {
  if (!state().entries_unsynced) return true;
  if (!write_pending() || !io_sync(state().fd)) return false;
  ++state().stats.syncs;
  for (auto [file, page] : state().unsynced) state().files[file].pages[static_cast<std::size_t>(page)] = DURABLE;
  state().unsynced.clear();
  state().entries_unsynced = false;
  return true;
}

// Starts a change: the files' sizes now are their original sizes, and the
// journal file with its header is durable before anything else happens.
bool start() {
  // Returns true at once if the change is already started. Each file is re-examined so that its
  // size now becomes its original size. Every page below it starts UNCOPIED: a 10000-byte file
  // gets 3 pages.
  if (state().started) return true;
  for (JournalFile& f : state().files) {
    if (!examine(f)) return false;
    f.created = false;
    f.written = false;
    std::int64_t pages = f.exists ? (f.original_size + JOURNAL_PAGE - 1) / static_cast<std::int64_t>(JOURNAL_PAGE) : 0;
    f.pages.assign(static_cast<std::size_t>(pages), UNCOPIED);
  }
  // If getrandom cannot fill the salt, the old salt is mixed with a constant and the commit count,
  // so it still differs from the previous change's salt.
  if (::getrandom(&state().salt, sizeof state().salt, 0) != sizeof state().salt) state().salt ^= 0x9E3779B9u + static_cast<std::uint32_t>(state().stats.commits);
  std::vector<std::uint8_t> header = build_header();
  int fd = io_create_new(state().path);
  if (fd < 0) return false;
  state().fd = fd;
  state().started = true;
  state().end = static_cast<std::int64_t>(header.size());
  state().unsynced.clear();
  if (io_write_at(fd, header.data(), header.size(), 0) != static_cast<long>(header.size())) return false;
  // Forces sync_journal to fsync even with no entries, so the header itself becomes durable. The
  // directory sync then makes the journal's name durable.
  state().entries_unsynced = true;
  return sync_journal() && io_sync_directory(state().path);
}

// Entries are gathered in memory and written PENDING_LIMIT bytes at a
// time, or when a sync needs them: one write for dozens of pages.
constexpr std::size_t PENDING_LIMIT = 256 << 10;

// The pending buffer is flushed first if this entry would push it past PENDING_LIMIT. Since n is
// at most one page, a single entry always fits in an empty buffer. `end` advances at once, even
// while the bytes are still only in memory.
bool append_entry(char kind, std::size_t file, std::uint64_t where, const std::uint8_t* data, std::size_t n) {
  JournalState& j = state();
  if (j.pending.size() + ENTRY_HEADER + n > PENDING_LIMIT && !write_pending()) return false;
  const std::size_t at = j.pending.size();
  j.pending.resize(at + ENTRY_HEADER + n);
  std::uint8_t* e = j.pending.data() + at;
  e[0] = static_cast<std::uint8_t>(kind);
  e[1] = static_cast<std::uint8_t>(file);
  e[2] = e[3] = 0;
  store_u64(e + 4, where);
  store_u32(e + 12, static_cast<std::uint32_t>(n));
  if (n) std::memcpy(e + ENTRY_HEADER, data, n);
  std::uint8_t salt[4];
  store_u32(salt, state().salt);
  // The checksum covers the salt, bytes 0-15 (kind through length) and the data, but not the
  // checksum field itself.
  std::uint32_t sum = crc(crc(crc(0, salt, 4), e, 16), e + ENTRY_HEADER, n);
  store_u32(e + 16, sum);
  j.end += static_cast<std::int64_t>(ENTRY_HEADER + n);
  j.entries_unsynced = true;
  return true;
}

// Keeps `n` original bytes of page p of file `index` (not copied before).
bool keep_page(std::size_t index, std::int64_t p, const std::uint8_t* original, std::size_t n) {
  // 'P' entries store the byte offset of the page, p * JOURNAL_PAGE. Listing the page in
  // `unsynced` lets sync_journal mark it DURABLE later.
  if (!append_entry('P', index, static_cast<std::uint64_t>(p) * JOURNAL_PAGE, original, n)) return false;
  state().files[index].pages[static_cast<std::size_t>(p)] = COPIED;
  state().unsynced.emplace_back(index, p);
  ++state().stats.pages;
  return true;
}

// Copies the original bytes of the pages under [offset, offset + size)
// that are not copied yet. `needs_sync` is set when a page of the range is
// copied but not durable.
bool copy_pages(int fd, JournalFile& f, std::int64_t offset, std::size_t size, bool& needs_sync) {
  // Bytes at or past the original size need no copy, because rollback truncates them away. So the
  // range is clipped to original_size.
  std::int64_t stop = std::min(offset + static_cast<std::int64_t>(size), f.original_size);
  if (offset >= stop) return true;
  const auto page_size = static_cast<std::int64_t>(JOURNAL_PAGE);
  const std::size_t index = static_cast<std::size_t>(&f - state().files.data());
  std::uint8_t original[JOURNAL_PAGE];
  // The last page may be short: with original_size 10000, page 2 starts at 8192 and holds 1808
  // bytes. The original is read through the same descriptor, before the pending write changes it.
  for (std::int64_t p = offset / page_size; p * page_size < stop; ++p) {
    std::uint8_t& page = f.pages[static_cast<std::size_t>(p)];
    if (page == UNCOPIED) {
      std::int64_t from = p * page_size;
      auto n = static_cast<std::size_t>(std::min(page_size, f.original_size - from));
      if (io_read_at(fd, original, n, from) != static_cast<long>(n)) return fail(EIO);
      if (!keep_page(index, p, original, n)) return false;
    }
    // Not an else: a page copied just above is now COPIED and also needs a sync. DURABLE pages
    // need neither.
    if (page == COPIED) needs_sync = true;
  }
  return true;
}

// Drops all per-change state but keeps the attachment, file list and watched descriptors. Files
// are not re-examined here.
void reset_change() {
  if (state().fd >= 0) io_close(state().fd);
  state().fd = -1;
  state().started = false;
  state().end = 0;
  state().pending.clear();
  state().writeback = AppendWriteback{};
  state().unsynced.clear();
  state().entries_unsynced = false;
  for (JournalFile& f : state().files) {
    f.pages.clear();
    f.created = false;
    f.written = false;
  }
}

// ---- reading a journal from disk -------------------------------------------

struct JournalImage {
  std::uint32_t salt = 0;
  std::string label;
  struct File {
    std::string name;
    std::uint64_t ino = 0;
    std::int64_t original_size = -1;
    std::uint64_t created_ino = 0;  // from a 'C' entry; 0 none
  };
  std::vector<File> files;
  std::int64_t header_size = 0;
  struct Page {
    std::size_t file;
    std::int64_t offset;
    std::int64_t at;  // where its data lies in the journal
    std::uint32_t length;
  };
  std::vector<Page> pages;
};

// An empty range counts as all zero.
bool all_zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// Reads the header. Returns None when it is good; Discarded, Damaged or
// Foreign as the header says; Failed on a read error.
JournalRecovery::Outcome read_header(int fd, std::int64_t size, JournalImage& image) {
  // Zero-initialized, so bytes past a short file read as zero. `present` below limits comparisons
  // to the bytes that really exist.
  std::uint8_t fixed[FIXED_HEADER] = {};
  long got = io_read_at(fd, fixed, sizeof fixed, 0);
  if (got < 0) return JournalRecovery::Failed;
  const auto present = static_cast<std::size_t>(std::min<std::int64_t>(size, FIXED_HEADER));
  // A file too short for the whole magic passes if its bytes are a prefix of the magic, and is
  // then discarded as torn. An empty or all-zero file is discarded. Anything else is foreign.
  if (std::memcmp(fixed, MAGIC, std::min(present, sizeof MAGIC)) != 0)
    return all_zero(fixed, present) ? JournalRecovery::Discarded : JournalRecovery::Foreign;
  if (present < FIXED_HEADER) return JournalRecovery::Discarded;  // torn before its first sync
  const std::int64_t header_size = load_u32(fixed + 8);
  if (header_size < static_cast<std::int64_t>(FIXED_HEADER + 4) || header_size > static_cast<std::int64_t>(MAX_HEADER))
    return JournalRecovery::Damaged;
  // The header is longer than the file, so it was torn before the sync that start() waits for.
  if (size < header_size) return JournalRecovery::Discarded;
  std::vector<std::uint8_t> h(static_cast<std::size_t>(header_size));
  if (io_read_at(fd, h.data(), h.size(), 0) != header_size) return JournalRecovery::Failed;
  if (crc(0, h.data(), h.size() - 4) != load_u32(h.data() + h.size() - 4))
    // Nothing after a bad header: it was never synced, so no file was
    // written. Entries after it: a synced header damaged since.
    return size > header_size ? JournalRecovery::Damaged : JournalRecovery::Discarded;
  image.header_size = header_size;
  image.salt = load_u32(h.data() + 12);
  const std::size_t count = load_u16(h.data() + 16);
  const std::size_t label_length = load_u16(h.data() + 18);
  std::size_t at = FIXED_HEADER;
  const std::size_t stop = h.size() - 4;
  // At least one file, at most MAX_FILES, and the label must lie before the checksum.
  if (count == 0 || count > MAX_FILES || at + label_length > stop) return JournalRecovery::Damaged;
  image.label.assign(reinterpret_cast<const char*>(h.data() + at), label_length);
  at += label_length;
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 2 > stop) return JournalRecovery::Damaged;
    std::size_t n = load_u16(h.data() + at);
    at += 2;
    if (at + n + 16 > stop) return JournalRecovery::Damaged;
    JournalImage::File f;
    f.name.assign(reinterpret_cast<const char*>(h.data() + at), n);
    at += n;
    f.ino = load_u64(h.data() + at);
    f.original_size = static_cast<std::int64_t>(load_u64(h.data() + at + 8));
    at += 16;
    if (f.original_size < -1) return JournalRecovery::Damaged;
    image.files.push_back(std::move(f));
  }
  // The file table must end exactly at the checksum; leftover bytes mean the header is damaged.
  return at == stop ? JournalRecovery::None : JournalRecovery::Damaged;
}

// Reads the entries up to the first one that is torn or fails its checksum.
bool read_entries(int fd, std::int64_t size, JournalImage& image) {
  std::vector<std::uint8_t> data(JOURNAL_PAGE);
  std::uint8_t salt[4];
  store_u32(salt, image.salt);
  // The first torn, mismatched or malformed entry ends the scan with true, keeping the entries
  // before it. Only read errors return false.
  for (std::int64_t at = image.header_size; at + static_cast<std::int64_t>(ENTRY_HEADER) <= size;) {
    std::uint8_t e[ENTRY_HEADER];
    if (io_read_at(fd, e, sizeof e, at) != static_cast<long>(sizeof e)) return false;
    const std::size_t file = e[1];
    const std::uint64_t where = load_u64(e + 4);
    const std::uint32_t length = load_u32(e + 12);
    if (length > JOURNAL_PAGE || at + static_cast<std::int64_t>(ENTRY_HEADER + length) > size) break;
    if (io_read_at(fd, data.data(), length, at + static_cast<std::int64_t>(ENTRY_HEADER)) != static_cast<long>(length))
      return false;
    // The salt comes from this header, so entries left from an older journal with another salt
    // fail here.
    if (crc(crc(crc(0, salt, 4), e, 16), data.data(), length) != load_u32(e + 16)) break;
    if (file >= image.files.size()) break;
    JournalImage::File& f = image.files[file];
    if (e[0] == 'P') {
      const auto offset = static_cast<std::int64_t>(where);
      // A page must be non-empty and lie within the file's original size. For a file that did not
      // exist, original_size is -1, so any 'P' entry ends the scan.
      if (length == 0 || offset < 0 || offset + static_cast<std::int64_t>(length) > f.original_size) break;
      image.pages.push_back({file, offset, at + static_cast<std::int64_t>(ENTRY_HEADER), length});
    } else if (e[0] == 'C') {
      // A creation record is valid only for a file that did not exist before the change, and
      // carries no data.
      if (f.original_size != -1 || length != 0) break;
      f.created_ino = where;
    } else {
      break;
    }
    at += static_cast<std::int64_t>(ENTRY_HEADER + length);
  }
  return true;
}

// Whether the journal belongs to the files at `paths` as they are now;
// sets `remove` for each file that did not exist before the change and
// must go. Names are compared by their last component: the journal lies
// beside its files, and a program may reach them through another path
// ("RUN1.D01" from their directory, "/srv/scans/RUN1.D01" from elsewhere);
// the inodes tell the files apart.
std::string_view last_component(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

bool belongs(const JournalImage& image, const std::vector<std::string>& paths, std::vector<bool>& remove) {
  if (image.files.size() != paths.size()) return false;
  remove.assign(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const JournalImage::File& f = image.files[i];
    if (last_component(f.name) != last_component(paths[i])) return false;
    struct stat st;
    bool exists = ::lstat(paths[i].c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;
    // A file that existed must still exist with the same inode. A file that did not exist and is
    // still absent needs nothing.
    if (f.original_size >= 0) {
      if (!exists || static_cast<std::uint64_t>(st.st_ino) != f.ino) return false;
    } else if (exists) {
      // Created by the interrupted change: its recorded inode, or, when the
      // record was not synced yet, a file still as fresh as creation left it.
      bool ours = f.created_ino != 0 ? static_cast<std::uint64_t>(st.st_ino) == f.created_ino
                                     : st.st_size <= FRESH_FILE_MAX;
      if (!ours) return false;
      remove[i] = true;
    }
  }
  return true;
}

bool roll_back(int journal_fd, const JournalImage& image, const std::vector<std::string>& paths,
               const std::vector<bool>& remove) {
  // Only files that existed are opened. Created files are just removed at the end.
  std::vector<int> fds(paths.size(), -1);
  auto close_all = [&] {
    for (int fd : fds) io_close(fd);
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (image.files[i].original_size < 0) continue;
    fds[i] = io_open(paths[i]);
    if (fds[i] < 0) {
      int error = errno;
      close_all();
      return fail(error);
    }
  }
  std::vector<std::uint8_t> data(JOURNAL_PAGE);
  bool ok = true;
  // Pages are written back in journal order. Writing the same original bytes again is harmless, so
  // a rollback cut short can simply be run again.
  for (const JournalImage::Page& p : image.pages) {
    ok = io_read_at(journal_fd, data.data(), p.length, p.at) == static_cast<long>(p.length) &&
         io_write_at(fds[p.file], data.data(), p.length, p.offset) == static_cast<long>(p.length);
    if (!ok) break;
  }
  for (std::size_t i = 0; ok && i < paths.size(); ++i) {
    if (fds[i] < 0) continue;
    ok = io_truncate(fds[i], image.files[i].original_size) && io_sync(fds[i]);
  }
  // Saved before closing, so closing cannot overwrite the error being reported.
  int error = errno;
  close_all();
  if (!ok) return fail(error);
  bool removed = false;
  // Created files are removed only after every existing file is restored and synced. One directory
  // sync on the first path covers all removals, because the files lie in one directory.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!remove[i]) continue;
    if (!io_remove(paths[i])) return false;
    removed = true;
  }
  return !removed || io_sync_directory(paths.front());
}

}  // namespace

// ---- attaching and watching ------------------------------------------------

bool journal_attach(const std::string& journal_path, const std::vector<std::string>& paths,
                    std::string_view label) {
  // The old state is dropped first, so a failed attach leaves nothing attached. The new state is
  // built aside and installed only when every file examines cleanly.
  journal_detach();
  if (paths.empty() || paths.size() > MAX_FILES) return fail(EINVAL);
  JournalState fresh;
  fresh.path = journal_path;
  // The label is clipped to 200 bytes, keeping it well within the u16 length field and MAX_HEADER.
  fresh.label = std::string(label.substr(0, 200));
  for (const std::string& p : paths) {
    JournalFile f;
    f.path = p;
    if (!examine(f)) return false;
    fresh.files.push_back(std::move(f));
  }
  fresh.attached = true;
  state() = std::move(fresh);
  return true;
}

bool journal_attached() { return state().attached; }
bool journal_started() { return state().started; }

void journal_detach() {
  if (state().fd >= 0) io_close(state().fd);
  // Also clears the statistics and the watch table.
  state() = JournalState{};
}

// Descriptors are matched by device and inode, not by path, so any path reaching an attached file
// is watched. A file that does not exist never matches.
void journal_opened(int fd) {
  if (!state().attached || fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  for (std::size_t i = 0; i < state().files.size(); ++i) {
    const JournalFile& f = state().files[i];
    if (f.exists && f.dev == st.st_dev && f.ino == st.st_ino) {
      if (state().watch.size() <= static_cast<std::size_t>(fd)) state().watch.resize(static_cast<std::size_t>(fd) + 1, 0);
      state().watch[static_cast<std::size_t>(fd)] = static_cast<int>(i + 1);
      return;
    }
  }
}

void journal_closed(int fd) {
  if (fd >= 0 && static_cast<std::size_t>(fd) < state().watch.size()) state().watch[static_cast<std::size_t>(fd)] = 0;
}

// The change is started (journal durable) before the file exists. A crash after creation then
// leaves a journal listing the file as absent, and recovery removes it.
bool journal_before_create(const std::string& path) {
  if (!state().attached) return true;
  for (const JournalFile& f : state().files)
    if (f.path == path) return start();
  return true;
}

bool journal_created(const std::string& path, int fd) {
  if (!state().attached) return true;
  for (std::size_t i = 0; i < state().files.size(); ++i) {
    JournalFile& f = state().files[i];
    if (f.path != path) continue;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    // A file replaced by creation is no file that existed: its original
    // bytes would be lost. Only new files may be created in a change.
    if (f.original_size >= 0) return fail(EEXIST);
    f.exists = true;
    f.created = true;
    f.written = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    journal_opened(fd);
    // The record is not synced here. journal_before_write syncs it before the file's first write.
    return append_entry('C', i, static_cast<std::uint64_t>(st.st_ino), nullptr, 0);
  }
  return true;
}

// The first watched write starts the change. `written` marks the file for syncing at commit.
bool journal_before_write(int fd, std::int64_t offset, std::size_t size) {
  JournalFile* f = watched(fd);
  if (!f) return true;
  if (!state().started && !start()) return false;
  f->written = true;
  // A created file: its creation record must be durable before its data.
  if (f->created) return sync_journal();
  // A region wholly at or past the original size is undone by truncation. A region that straddles
  // it is clipped by copy_pages.
  if (offset >= f->original_size) return true;
  bool needs_sync = false;
  return copy_pages(fd, *f, offset, size, needs_sync) && (!needs_sync || sync_journal());
}

bool journal_covers(int fd, std::int64_t offset, std::size_t size) {
  const JournalFile* f = watched(fd);
  if (!f) return true;
  // Before the change starts even the header is not durable, so no region is covered.
  if (!state().started) return false;
  if (f->created || offset >= f->original_size) return true;
  const auto page_size = static_cast<std::int64_t>(JOURNAL_PAGE);
  const std::int64_t stop = std::min(offset + static_cast<std::int64_t>(size), f->original_size);
  // COPIED but not yet durable still counts as covered: journal_before_write syncs such pages
  // before writing them.
  for (std::int64_t p = offset / page_size; p * page_size < stop; ++p)
    if (f->pages[static_cast<std::size_t>(p)] == UNCOPIED) return false;
  return true;
}

bool journal_protect(int fd, std::int64_t offset, std::size_t size) {
  JournalFile* f = watched(fd);
  if (!f) return true;
  if (!state().started && !start()) return false;
  // Copies without syncing. The caller's journal_sync, or the next journal_before_write, makes the
  // copies durable.
  if (f->created || offset >= f->original_size) return true;
  bool needs_sync = false;
  return copy_pages(fd, *f, offset, size, needs_sync);
}

bool journal_offer_original(int fd, std::int64_t offset, const void* bytes, std::size_t size) {
  JournalFile* f = watched(fd);
  if (!f || !state().started || f->created) return true;
  const auto page_size = static_cast<std::int64_t>(JOURNAL_PAGE);
  const std::size_t index = static_cast<std::size_t>(f - state().files.data());
  const std::int64_t stop = offset + static_cast<std::int64_t>(size);
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  // Only pages wholly inside the offer are kept, so the first index rounds up. With offset 4096,
  // size 8192 and original_size 10000, page 1 (4096 bytes) and page 2 (short, 1808 bytes ending at
  // 10000) are kept.
  for (std::int64_t p = (offset + page_size - 1) / page_size; p * page_size < std::min(stop, f->original_size); ++p) {
    const std::int64_t from = p * page_size;
    const std::int64_t n = std::min(page_size, f->original_size - from);
    if (from + n > stop) break;  // the offer ends inside this page
    if (f->pages[static_cast<std::size_t>(p)] != UNCOPIED) continue;
    // Pages are only marked COPIED here. A later journal_before_write syncs them before they are
    // overwritten.
    if (!keep_page(index, p, data + (from - offset), static_cast<std::size_t>(n))) return false;
  }
  return true;
}

// Nothing to sync when no change has started.
bool journal_sync() { return !state().started || sync_journal(); }

bool journal_commit() {
  if (!state().attached || !state().started) return true;
  bool created = false;
  for (const JournalFile& f : state().files) {
    if (!f.written) continue;
    // Every written file is made durable before the journal goes. If the journal were removed
    // first, a crash could leave partly written files with nothing to undo them.
    if (!io_sync_file(f.path)) return false;
    created = created || f.created;
  }
  // New files' names must be durable before the journal that removes them goes.
  if (created && !io_sync_directory(state().path)) return false;
  io_close(state().fd);
  state().fd = -1;
  // The directory sync after removal makes the removal durable, and that is the point at which the
  // change is committed.
  if (!io_remove(state().path) || !io_sync_directory(state().path)) return false;
  ++state().stats.commits;
  reset_change();
  // Re-examining makes the committed sizes and inodes the starting point of the next change.
  for (JournalFile& f : state().files) examine(f);
  return true;
}

bool journal_rollback() {
  if (!state().attached || !state().started) return true;
  // Closes the journal and drops pending entries. Those entries are for pages not yet overwritten,
  // since journal_before_write syncs a copied page before writing it.
  reset_change();
  std::vector<std::string> paths;
  for (const JournalFile& f : state().files) paths.push_back(f.path);
  // The rollback's own writes are not to be watched.
  state().attached = false;
  JournalRecovery r = journal_recover(state().path, paths);
  state().attached = true;
  for (JournalFile& f : state().files) examine(f);
  if (r.outcome == JournalRecovery::Failed) return fail(r.error);
  // A journal of this very change that is not accepted cannot be undone.
  if (r.outcome == JournalRecovery::Damaged || r.outcome == JournalRecovery::Foreign) return fail(EIO);
  return true;
}

JournalRecovery journal_recover(const std::string& journal_path, const std::vector<std::string>& paths) {
  JournalRecovery r;
  struct stat st;
  // No journal at all is outcome None: there is nothing to undo.
  if (::lstat(journal_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return r;
    r.outcome = JournalRecovery::Failed;
    r.error = errno;
    return r;
  }
  // A directory, symlink or other non-regular entry is left untouched.
  if (!S_ISREG(st.st_mode)) {
    r.outcome = JournalRecovery::Foreign;
    return r;
  }
  int fd = io_open_read_only(journal_path);
  if (fd < 0) {
    r.outcome = JournalRecovery::Failed;
    r.error = errno;
    return r;
  }
  const std::int64_t size = io_file_size(fd);
  JournalImage image;
  r.outcome = read_header(fd, size, image);
  std::vector<bool> remove;
  if (r.outcome == JournalRecovery::None) {
    r.label = image.label;
    if (!read_entries(fd, size, image)) {
      r.outcome = JournalRecovery::Failed;
    } else if (!belongs(image, paths, remove)) {
      r.outcome = JournalRecovery::Foreign;
    } else if (!roll_back(fd, image, paths, remove)) {
      r.outcome = JournalRecovery::Failed;
    } else {
      r.outcome = JournalRecovery::RolledBack;
    }
  }
  // Uses whatever errno the failing step left, or EIO if it left none.
  if (r.outcome == JournalRecovery::Failed) r.error = errno ? errno : EIO;
  io_close(fd);
  // Only a journal that was rolled back or never synced is removed. Damaged and foreign journals
  // stay for inspection.
  if (r.outcome == JournalRecovery::RolledBack || r.outcome == JournalRecovery::Discarded) {
    if (!io_remove(journal_path) || !io_sync_directory(journal_path)) {
      r.outcome = JournalRecovery::Failed;
      r.error = io_last_failure().error;
    }
  }
  return r;
}

// A copy of the counters since attach.
JournalStats journal_stats() { return state().stats; }

}  // namespace kv
