// The history session: how every program opens a history, and the only way
// any of them does.
//
// A session, for the history whose names recognition derived
// (model/history_schema.h):
//   1. takes the lock NAME.LCK (db/lock.h): exclusive to change the
//      history, shared to read it. A history in use by another program is
//      refused at once: "The history NAME is in use by another program"
//      (with its process id when known), status 1, nothing changed.
//   2. recovers what a program that died left: a switch to rebuilt files
//      that kvmaint had begun (its marker NAME.MNT) is finished
//      (db/file_switch.h); a journal NAME.JNL is rolled back
//      (db/journal.h); a box (stderr without a terminal) says which; an open flag that no
//      live program holds is a leftover, accepted, and cleared at the next
//      clean close of a program that changes the history.
//   3. opens the seven files: to change them with every write through the
//      journal; to read them, read-only, writing nothing (no open flags).
//   4. registers its step of the abort path and closes in its destructor.
//      A clean close (the end of a run, Esc, a refusal message after a
//      step, an exception between engine operations) commits: what was
//      done stays. A fatal engine error (a disk full, an I/O error, a
//      damaged index found part way) or an exception out of the middle of
//      a change rolls the change back, and the cause goes to standard
//      error once the terminal is given back.
// A program that is refused, or fails part way through opening, writes
// nothing to any history file.
//
// Refusals show a box (its text also on stderr without a terminal) and
// end the program through abort_program with status 1:
//   - the history in use; the lock file on a filesystem without locks, or
//     one that cannot be created;
//   - a history file or the lock file that is a symbolic link or no
//     regular file;
//   - a base file that is one of the history's own files;
//   - a journal that is damaged, belongs to other files, or cannot be
//     rolled back (it is left as it is: nothing is lost);
//   - to change a history: files or a directory that cannot be written
//     (the reason named). Edit access reads such a history instead and
//     says why changes are refused (read_only_reason).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/lock.h"
#include "model/base_file.h"

namespace kv {

class AbortStep;

enum class HistoryAccess {
  Read,   // shared lock, read-only files, nothing written (kvreport)
  Write,  // exclusive lock, changes through the journal (kvapply, kvmaint)
  Edit,   // Write when the history can be written, else Read (kvbrowse)
};

// Which of the seven files exist.
enum class HistoryPresence { All, None, Some };

class HistorySession {
 public:
  // `program` names the program in the journal ("kvapply") and in the
  // lines written to standard error.
  HistorySession(HistoryAccess access, std::string program);
  ~HistorySession();
  HistorySession(const HistorySession&) = delete;
  HistorySession& operator=(const HistorySession&) = delete;

  // Recognises the base file (model/base_file.h; `name` is reduced in
  // place) and, when that names a history, takes the lock and recovers
  // before the history's width is read. Returns the recognition result,
  // judged again after recovery. Refusals end the program.
  RecognitionResult recognise(std::string& name);

  // Takes the lock and recovers, for a history whose names are derived
  // (recognise does it). Refusals end the program. A reader finding none
  // of the seven files and no journal takes no lock. A whole-history
  // rebuild (kvmaint) uses Write access and begin() alone: the history is
  // then its own, recovered, and not opened.
  void begin();

  // Existing files among the seven (no link followed).
  HistoryPresence presence() const;
  std::vector<std::string> missing_files() const;
  // Moves the existing files of an incomplete history into a new
  // directory NAME.OLD (NAME.OLD.2, ... when taken); returns its name.
  // Fails: a box, abort.
  std::string move_aside();

  // Creates the seven files of a new history at the current path width,
  // as part of the change that applies the first run (a failure or a kill
  // before the end removes them again). Then open() follows.
  void create();
  // Opens the seven files. Damaged or unopenable: the engine's fatal box.
  void open();
  // Before open(): the record files in bulk mode (db/record_file.h), for a
  // program that walks the history and adds many records (kvapply).
  void bulk() { bulk_ = true; }
  bool is_open() const { return open_; }
  // Edit access fell back to reading: why the history cannot be changed
  // ("" when it can).
  const std::string& read_only_reason() const { return read_only_reason_; }
  bool read_only() const { return access_ == HistoryAccess::Read; }

  // Clean close: headers and nodes written, the change committed, the lock
  // released. A failure: the engine's fatal box, and the change is rolled
  // back on the abort path. Later calls do nothing.
  void close();

 private:
  void refuse(const std::string& text);
  void take_lock();
  void recover();
  void finish_switch();
  void check_files();
  void check_writable();
  void attach_journal();
  void detach_journal();
  void abort_step();
  void roll_back(const std::string& cause);

  HistoryAccess access_;
  std::string program_;
  HistoryLock lock_;
  std::unique_ptr<AbortStep> step_;
  bool begun_ = false;
  bool journal_ = false;  // this session attached the journal
  bool open_ = false;
  bool bulk_ = false;  // open() puts the record files in bulk mode
  std::string read_only_reason_;
};

}  // namespace kv
