// The rollback journal: makes every change to a set of files (a history's
// seven) all or nothing, across kills, crashes and power loss.
//
// While a journal is attached, db/io shows it every write to one of its
// files before the write happens (journal_before_write), and the journal
// keeps what is needed to undo it:
//   - a region below the file's size at the start of the change (its
//     original size) has its original bytes copied into the journal, in
//     4096-byte pages, once per change, and made durable before the
//     region is overwritten;
//   - a region at or past the original size needs nothing: rolling back
//     cuts the file to its original size;
//   - a file that did not exist is removed when rolling back; its creation
//     is recorded (with its inode) and made durable before its first write.
// The journal file and its header are made durable (file and directory)
// before the first write to any file. Commit: every written file synced,
// the journal removed, the directory synced. Rollback: original pages
// written back, files cut to their original sizes, created files removed,
// files and directory synced, journal removed. Both can be repeated after
// a crash in the middle; the next rollback ends the job.
//
// Batches: journal_protect copies the original bytes of a region into the
// journal without syncing; one journal_sync then covers every region
// protected so far, so a caller about to write many regions pays one sync.
// A write to a region whose copy is not yet durable syncs first. Entries
// are gathered in memory and reach the journal file 256 KB at a time,
// or before a sync. A caller that holds a region's bytes as they are on
// disk (the node cache) offers them (journal_offer_original), so the
// journal need not read them back.
//
// JOURNAL FILE (NAME.JNL beside the history), little-endian:
//
//   Header:
//   OFFSET  SIZE  DESCRIPTION
//   0       8     magic "KVJRNL1\n"
//   8       4     header_size  bytes of the header, checksum included
//   12      4     salt         random; part of every entry's checksum, so
//                              bytes of an older journal never pass as entries
//   16      2     file_count   1 to 16
//   18      2     label_length
//   20      L     label        what changed the files ("kvapply RUN1.TXT")
//   ...           per file, file_count times:
//                   2  name_length
//                   N  name (the path as attached; recovery compares
//                      its last component only)
//                   8  inode of the file (0 when it did not exist)
//                   8  original_size (signed; -1: the file did not exist)
//   end-4   4     CRC-32 of every header byte before it
//
//   Entries, from header_size to the end of the file:
//   OFFSET  SIZE  DESCRIPTION
//   0       1     kind   'P' original bytes of a page, 'C' a file created
//   1       1     file   index into the header's file table
//   2       2     0
//   4       8     'P': byte offset of the page in the file
//                 'C': inode of the created file
//   12      4     length of the data (P: 1 to 4096; C: 0)
//   16      4     CRC-32 of the salt, bytes 0-15 and the data
//   20      ...   data
//
//   An entry that runs past the end of the file or fails its checksum ends
//   the journal: it was never synced, so its region was never overwritten.
//
// Recovery (journal_recover) trusts a journal only when its header is
// whole and its file table names exactly the expected files with the
// inodes they have now; otherwise it changes nothing. A journal too short
// for a header, or all zeros, was never synced: no file was changed, and
// it is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/io.h"

namespace kv {

constexpr std::size_t JOURNAL_PAGE = 4096;

// Attaches the journal at `journal_path` for the files at `paths` (as db/io
// will open them). Nothing is written before the first change. false
// (errno set) when a file cannot be examined, or is not a regular file.
bool journal_attach(const std::string& journal_path, const std::vector<std::string>& paths,
                    std::string_view label);
bool journal_attached();
// True once the current change has written its journal file.
bool journal_started();
// Forgets the journal (not the file on disk); the files are no longer watched.
void journal_detach();

// Called by db/io. A descriptor opened for writing on one of the files, or
// the file created at `path`: watched from now on. A closed one: forgotten.
void journal_opened(int fd);
void journal_closed(int fd);
// Before creating an attached file: starts the change. After: records it.
bool journal_before_create(const std::string& path);
bool journal_created(const std::string& path, int fd);
// Before writing `size` bytes at `offset` through `fd`: false (errno set)
// when the journal cannot keep what the write needs; the write must then
// not happen.
bool journal_before_write(int fd, std::int64_t offset, std::size_t size);

// Batch use (see above). journal_covers: true when a write of the region
// needs no further copy (not watched, past the original size, in a created
// file, or every page copied already).
bool journal_covers(int fd, std::int64_t offset, std::size_t size);
bool journal_protect(int fd, std::int64_t offset, std::size_t size);
bool journal_sync();
// The bytes [offset, offset + size) of a watched file exactly as the file
// holds them now (a clean cached copy of a node about to change): kept as
// the original of every whole page among them not copied yet, so that no
// read is needed when the page is first written. Nothing happens before
// the change has started. false (errno set) when the journal cannot be
// written.
bool journal_offer_original(int fd, std::int64_t offset, const void* bytes, std::size_t size);

// Ends the change: files synced, journal removed, directory synced. The
// journal stays attached; the next write starts a new change. True when
// nothing was changed. false (errno set): the change is not committed and
// the journal is still on disk.
bool journal_commit();
// Undoes the change from the journal file. The caller has dropped every
// descriptor of the files without writing (db_abandon). The journal stays
// attached. false (errno set): the journal is left on disk, for the next
// opener to roll back.
bool journal_rollback();

// A journal found on disk when a history is opened.
struct JournalRecovery {
  enum Outcome {
    None,        // no journal
    Discarded,   // a journal that was never synced: removed, nothing changed
    RolledBack,  // the files are back as they were before the change
    Damaged,     // the header is whole but fails its checksum: left alone
    Foreign,     // it names other files, or files with other inodes: left alone
    Failed,      // reading or rolling back failed (error): left on disk
  };
  Outcome outcome = None;
  std::string label;  // the label of the interrupted change (RolledBack)
  int error = 0;
};
// Rolls back a journal left at `journal_path` for the files at `paths`.
// The caller holds the history's lock exclusively and has nothing open.
JournalRecovery journal_recover(const std::string& journal_path,
                                const std::vector<std::string>& paths);

// Statistics of the attached journal since attach (tests and benchmarks).
struct JournalStats {
  long syncs = 0;          // journal syncs (header and batches)
  long pages = 0;          // pages copied
  long commits = 0;
};
JournalStats journal_stats();

// ---- state (part of the engine's state, db/engine.h) ------------------------

// One file of the attached journal.
struct JournalFile {
  std::string path;
  std::uint64_t dev = 0, ino = 0;
  bool exists = false;              // when attached, then when the change started
  std::int64_t original_size = -1;  // at the start of the change; -1: did not exist
  bool created = false;             // created in this change
  bool written = false;             // written in this change (commit syncs it)
  std::vector<std::uint8_t> pages;  // per page below original_size: not copied,
                                    // copied, durable
};

struct JournalState {
  bool attached = false;
  std::string path;
  std::string label;
  std::vector<JournalFile> files;
  std::vector<int> watch;  // descriptor -> file index + 1; 0: not watched
  bool started = false;    // the journal file exists for the current change
  int fd = -1;
  std::int64_t end = 0;    // where the next entry goes
  std::uint32_t salt = 0;
  // Pages copied since the last sync (file, page); durable after it.
  std::vector<std::pair<std::size_t, std::int64_t>> unsynced;
  bool entries_unsynced = false;
  // Entries not yet written to the journal file; they end at `end`.
  std::vector<std::uint8_t> pending;
  AppendWriteback writeback;  // of the entries
  JournalStats stats;
};

}  // namespace kv
