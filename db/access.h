// The access layer: the only way the programs touch a history.
//
// A static dictionary (DbDictionary) describes every data file: its record
// file, record length and keys. Records are added, found, walked, changed
// and deleted by dictionary file number f (0 up) and key number k (1 up),
// and every index of a file is kept in step with its records.
//
// Return values: 0 success, -1 failure with the reason in db_error(). A
// successful call leaves db_error() as it was. Fatal conditions (codes 6 to
// 8) never return: the engine stores the code and calls the installed
// system-error handler, which in the programs shows the box and ends the
// program (abort_program), and in unit tests throws.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv {

enum DbErrorCode : int {
  DB_OK = 0,
  DB_NOT_FOUND = 1,
  DB_NO_PRIOR = 2,
  DB_END_OF_FILE = 3,
  DB_BEGIN_OF_FILE = 4,
  DB_DUPLICATE = 5,
  DB_NO_MEMORY = 6,
  DB_INDEX_CORRUPT = 7,
  DB_DISK_ERROR = 8,
};

// The last error code (the DbError global).
int db_error();
void set_db_error(int code);
// "Record not found" ... "Disk i/o error, probably full"; "" for 0.
const char* db_error_message(int code);
bool db_error_is_fatal(int code);

constexpr int DB_MAX_FILES = 10;
constexpr int DB_MAX_KEYS = 10;
constexpr int DB_MAX_SEGMENTS = 6;
constexpr int DB_MAX_KEY_LENGTH = 155;

// One dictionary file. Names are templates: "XXXXXXXX" stands for the
// history's base name and is replaced before db_open/db_create.
struct DbKeyDef {
  std::string key_file_name;
  int key_length = 0;                       // 0 ends the file's keys
  int key_segments[DB_MAX_SEGMENTS + 1] = {-1, -1, -1, -1, -1, -1, -1};  // -1 ends
};
struct DbFileDef {
  std::string data_file_name;
  int record_length = 0;  // 0 ends the list of files
  DbKeyDef keys[DB_MAX_KEYS];
};
struct DbDictionary {
  DbFileDef files[DB_MAX_FILES];
};

// The dictionary the layer works from. Programs install the history's
// (model/history_schema.h); tests install their own.
void db_set_dictionary(const DbDictionary& dictionary);
DbDictionary& db_dictionary();

// The handler called right after a fatal code has been stored. Must not
// return for fatal codes (throw or end the program). Without a handler, or
// when it returns, the engine throws DbFatal itself, so a fatal condition
// never returns to the caller. An empty function restores that default.
void db_set_system_error_handler(std::function<void()> handler);
// Calls the handler when db_error() is fatal; returns at once otherwise.
void report_system_error();

struct DbFatal : std::runtime_error {
  int code;
  explicit DbFatal(int c) : std::runtime_error(db_error_message(c)), code(c) {}
};
// Stores a fatal code, calls report_system_error() and, should that
// return, throws DbFatal.
[[noreturn]] void db_fatal(int code);
// The same for a fatal code that the io operation which just failed caused
// (io_last_failure, db/io.h): its description becomes db_error_cause().
[[noreturn]] void db_fatal_io(int code);
// Why the latest fatal error happened when a file operation caused it, as
// one line naming the operation, the file and the system's reason:
// "cannot open RUN1.D01: Permission denied", "cannot write RUN1.X11: No
// space left on device", "cannot read RUN1.D01: the file ends too early".
// Empty for the other fatal errors (a damaged node, a refused file) and
// after db_reset_state. The messages of DbError stay as they are; this is
// the detail behind them.
const std::string& db_error_cause();

// Builds key k (1 up) of file f from a record image into `key`
// (DB_MAX_KEY_LENGTH + 1 bytes): the NUL-terminated strings at the
// segment offsets, joined. Returns the key length.
int db_build_key(int f, int k, const void* record, char* key);
// The same for a file described by `file` rather than by the installed
// dictionary (a checker comparing a history with its indexes).
int db_build_key_with(const DbFileDef& file, int k, const void* record, char* key);

// How db_open treats the files.
struct DbOpenOptions {
  // Open for reading only and write nothing, open flags included (a
  // program that only reads, holding a shared lock on the history).
  bool read_only = false;
  // An index file whose open_flag is set is a leftover of a program that
  // ended without closing it, not a reason to refuse it: the caller holds
  // the history's lock, so no live program has it open.
  bool leftover_flags_ok = false;
  // Record files in bulk mode (rec_set_bulk: appends written in batches,
  // reads ahead), for a program that walks and adds many records.
  bool bulk = false;
};

// files: dictionary file numbers ended by -1. Paths are prefix + name.
// Every file of the list is opened and its header checked before anything
// is written; then, unless read-only, each index file gets open_flag 1.
// A file that cannot be opened: its path is written to standard output
// after a line break, the files this call opened are dropped without
// writing anything, and the error is fatal: DB_INDEX_CORRUPT for an index
// file (missing, open_flag set, damaged header) or a damaged record file
// header, DB_DISK_ERROR for a record file that cannot be opened. When the
// system refused the open or the header read, db_error_cause() tells why.
int db_open(const std::string& prefix, const int* files, const DbOpenOptions& options = {});
// Where db_open writes the line break and path of a file it cannot open:
// standard output by default. A full-screen program holds its text until
// the terminal is given back (an empty function restores the default).
void db_set_open_failure_output(std::function<void(const std::string&)> output);
// Closes everything db_open opened: record headers written, cached nodes
// written back, open flags cleared (nothing written for files opened
// read-only). With a rollback journal attached (db/journal.h) the change
// is then committed. Does nothing when not open. A fatal error while
// closing ends the close: a db_close called again from the error handler
// drops every file without writing anything more.
void db_close();
// Makes every change so far durable and final while the files stay open:
// record headers and dirty nodes written (open flags stay set), then the
// attached journal's change committed. Fails: fatal DB_DISK_ERROR.
void db_commit();
// Drops every open file without writing anything (the error path before a
// rollback: what the files hold on disk is left as it is).
void db_abandon();
// True when an exception left db_add, db_change or db_delete part way
// since the files were opened: the files may hold half a change, so they
// must be rolled back rather than closed.
bool db_interrupted();
bool db_is_open();
int db_create(const std::string& prefix, int f);
int db_add(int f, const void* record);
int db_find(int f, int k, const void* key, void* record);
int db_find_key(int f, int k, const void* key);
int db_first(int f, int k, void* record);
int db_last(int f, int k, void* record);
int db_next(int f, int k, void* record);
int db_prev(int f, int k, void* record);
int db_first_key(int f, int k, void* key);
int db_last_key(int f, int k, void* key);
int db_next_key(int f, int k, void* key);
int db_prev_key(int f, int k, void* key);
// On DB_DUPLICATE (the new first key belongs to another record) the old
// keys are put back: the record and all its indexes are as before.
int db_change(int f, const void* record);
int db_delete(int f);
int db_read_seq(int f, void* record);
// The current record number of file f (0 none).
std::int32_t db_current_record(int f);

// Everything the access layer keeps between calls (part of the engine's
// state, db/engine.h).
struct AccessState {
  DbDictionary dictionary;
  std::function<void()> handler;
  std::function<void(const std::string&)> open_failure_output;
  int error = DB_OK;
  std::string error_cause;  // db_error_cause()
  bool open = false;
  bool closing = false;
  bool interrupted = false;  // an exception left a change part way
  int rec_slot[DB_MAX_FILES];               // record slot of file f; -1: not open
  int idx_slot[DB_MAX_FILES][DB_MAX_KEYS];  // index slot of key k + 1; -1: not open
  std::int32_t current[DB_MAX_FILES] = {};  // current record, 0 none
  std::vector<std::uint8_t> old_record;     // stored image during change/delete
  char key[DB_MAX_KEY_LENGTH + 1] = {};     // key being built

  AccessState() { mark_closed(); }
  void mark_closed() {
    for (auto& r : rec_slot) r = -1;
    for (auto& f : idx_slot)
      for (auto& k : f) k = -1;
  }
};

// Resets the engine's open files (descriptors closed, nothing written),
// current records and DbError (tests; after a fatal error thrown through a
// test handler). The dictionary, the handlers and the test settings stay.
void db_reset_state();

}  // namespace kv
