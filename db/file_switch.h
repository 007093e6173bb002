// Switching a set of complete new files into place at once, across kills,
// crashes and power loss: a whole-history rewrite (kvmaint) builds its new
// files beside the old ones, then switches them in.
//
// A switch is a list of moves. A move renames `from` over `to`; with an
// `aside` path, the file at `to` is first renamed to `aside` (kept, not
// replaced). Before the first rename the list is written to a marker file
// and made durable (file and directory): from that moment the switch is
// decided, and whoever finds the marker finishes it (rolls forward) before
// using the files. Every step can be repeated after a crash in the middle:
// a move whose `from` is gone is done; a `to` already moved aside is not
// moved again. When every move is done and durable (each directory
// involved synced), the `cleanup` directory is removed when empty, then
// the marker, and the marker's directory is synced.
//
// A crash before the marker is durable leaves the old files as they were
// (the caller's new files lie unused beside them); one after it leaves the
// new files once the switch is finished. A marker that is torn (shorter
// than it says, or failing its checksum) was never durable, so no move
// was made: it is removed and the old files stay. A file of the marker's
// name that does not begin as a marker is not touched.
//
// Every change goes through db/io, so its fault layer sees each one.
//
// MARKER FILE (NAME.MNT beside a history), little-endian:
//   OFFSET  SIZE  DESCRIPTION
//   0       8     magic "KVSWTCH1"
//   8       4     size   bytes of the whole marker, checksum included
//   12      2     move_count
//   14      ...   strings, each a 2-byte length then its bytes: the label
//                 (what switched the files, "kvmaint --width 40 RUN"), the
//                 cleanup directory ("" none), then per move from, to,
//                 aside ("" none); a path not beginning with '/' is
//                 relative to the marker's directory
//   size-4  4     CRC-32 of every byte before it
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct FileMove {
  std::string from;
  std::string to;
  std::string aside;  // "" replaces `to`
};

struct FileSwitch {
  std::string label;
  std::vector<FileMove> moves;
  std::string cleanup;  // directory removed (when empty) at the end; "" none
};

// Writes the marker at `marker` (which must not exist), makes it durable
// and carries the switch out. false (io_last_failure() tells why) when the
// marker cannot be written (nothing moved: the marker is removed again) or
// a move fails (the marker stays, and the next switch_recover finishes it).
bool switch_files(const std::string& marker, const FileSwitch& change);

// A marker found when a history is opened.
struct SwitchRecovery {
  enum Outcome {
    None,      // no marker
    Discarded, // a torn marker, never durable: removed, nothing moved
    Foreign,   // a file of the marker's name that is no marker: left alone
    Finished,  // the switch is carried out to its end
    Failed,    // a move or the marker's removal failed (error): left to try again
  };
  Outcome outcome = None;
  std::string label;
  int error = 0;
};
// Finishes the switch a marker at `marker` describes. The caller holds
// the files' lock exclusively and has none of them open.
SwitchRecovery switch_recover(const std::string& marker);

}  // namespace kv
