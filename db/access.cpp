// The access layer: dictionary, open-database state, DbError and the
// db_* operations over record files and index files.
#include "db/access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "db/engine.h"
#include "db/journal.h"

namespace kv {

namespace {

// Messages indexed by error code, in the order of the codes; db_error_message allows indices up to
// DB_DISK_ERROR.
const char* const messages[] = {
    "",
    "Record not found",
    "No prior record",
    "End of file",
    "Beginning of file",
    "Record already exists",
    "Not enough memory",
    "Index corrupted",
    "Disk i/o error, probably full",
};

// The access layer's part of the current engine.
AccessState& db_state() { return engine().access; }

bool file_open(int f) { return f >= 0 && f < DB_MAX_FILES && db_state().rec_slot[f] >= 0; }

// Keys are counted up to the first key with zero length, so any key defined after such a gap is
// never used.
int key_count(int f) {
  const DbFileDef& file = db_state().dictionary.files[f];
  int n = 0;
  while (n < DB_MAX_KEYS && file.keys[n].key_length != 0) ++n;
  return n;
}

// The index slot of key k (1 up) of an open file, -1 when there is none.
int index_slot(int f, int k) {
  // k counts from 1, and the slot table from 0.
  if (!file_open(f) || k < 1 || k > DB_MAX_KEYS) return -1;
  return db_state().idx_slot[f][k - 1];
}

// Stores the code for db_error and returns -1, so a caller can write `return fail(code)`.
int fail(int code) {
  db_state().error = code;
  return -1;
}

// Reads record r found through an index; an index pointing outside the
// record file or at a deleted record is damaged.
void read_indexed(int f, std::int32_t r, void* record) {
  // db_fatal throws, so a damaged index ends the operation instead of handing back a bad record.
  if (rec_read(db_state().rec_slot[f], r, record) != 0 || rec_is_deleted(record)) db_fatal(DB_INDEX_CORRUPT);
}

// Inserts the keys of a record image under r; false (nothing inserted)
// when its first key exists already.
bool insert_keys(int f, const void* record, std::int32_t r) {
  AccessState& state = db_state();
  int n = key_count(f);
  for (int k = 0; k < n; ++k) {
    db_build_key(f, k + 1, record, state.key);
    // A first key that fails to insert is reported as a duplicate before anything else has been
    // inserted. A later key that fails throws as index damage.
    if (idx_insert(state.idx_slot[f][k], state.key, r, k == 0) != 0) {
      if (k == 0) return false;
      db_fatal(DB_INDEX_CORRUPT);
    }
  }
  return true;
}

// Reads the stored record r into old_record and removes its keys.
void remove_keys(int f, std::int32_t r) {
  AccessState& state = db_state();
  // The old image is kept in the engine state so that db_change can put its keys back if the new
  // record is refused.
  state.old_record.resize(static_cast<std::size_t>(state.dictionary.files[f].record_length));
  read_indexed(f, r, state.old_record.data());
  int n = key_count(f);
  for (int k = 0; k < n; ++k) {
    db_build_key(f, k + 1, state.old_record.data(), state.key);
    idx_delete(state.idx_slot[f][k], state.key, r);
  }
}

using IndexMove = std::int32_t (*)(int);

// Shared by db_first, db_last, db_next and db_prev. `move` returns 0 at either end, and current[f]
// is set only when a record has been read.
int read_move(int f, int k, void* record, IndexMove move, int end_code) {
  AccessState& state = db_state();
  int slot = index_slot(f, k);
  if (slot < 0) return fail(DB_NOT_FOUND);
  std::int32_t r = move(slot);
  if (r == 0) return fail(end_code);
  read_indexed(f, r, record);
  state.current[f] = r;
  return 0;
}

// Moves the index and copies out its current key; the record is not read and current[f] is left
// unchanged.
int key_move(int f, int k, void* key, IndexMove move, int end_code) {
  int slot = index_slot(f, k);
  if (slot < 0) return fail(DB_NOT_FOUND);
  if (move(slot) == 0) return fail(end_code);
  idx_current_key(slot, key);
  return 0;
}

// Marks the engine interrupted when an exception leaves a change part way.
class ChangeGuard {
 public:
  // Counts the exceptions in flight at construction. The destructor sees more only when an
  // exception thrown during the change is unwinding it, as db_fatal's throw does; a normal return
  // leaves the flag unchanged.
  ChangeGuard() : unwinding_(std::uncaught_exceptions()) {}
  ~ChangeGuard() {
    if (std::uncaught_exceptions() > unwinding_) db_state().interrupted = true;
  }
  ChangeGuard(const ChangeGuard&) = delete;
  ChangeGuard& operator=(const ChangeGuard&) = delete;

 private:
  int unwinding_;
};

// Drops file f's record file and index files without writing anything.
void drop_file(int f) {
  AccessState& state = db_state();
  rec_drop(state.rec_slot[f]);
  state.rec_slot[f] = -1;
  for (auto& islot : state.idx_slot[f]) {
    idx_drop(islot);
    islot = -1;
  }
}

// Drops every open file without writing anything more.
void abandon_files() {
  // The record and index layers reset their own state wholesale, and the open, closing and
  // interrupted flags are cleared.
  AccessState& state = db_state();
  rec_reset_state();
  idx_reset_state();
  state.mark_closed();
  state.open = false;
  state.closing = false;
  state.interrupted = false;
}

}  // namespace

int db_error() { return db_state().error; }
void set_db_error(int code) { db_state().error = code; }

const char* db_error_message(int code) {
  return code >= 0 && code <= DB_DISK_ERROR ? messages[code] : "";
}
// Only codes from DB_NO_MEMORY through DB_DISK_ERROR count as fatal and reach the system error
// handler.
bool db_error_is_fatal(int code) { return code >= DB_NO_MEMORY && code <= DB_DISK_ERROR; }

void db_set_dictionary(const DbDictionary& dictionary) { db_state().dictionary = dictionary; }
DbDictionary& db_dictionary() { return db_state().dictionary; }

void db_set_system_error_handler(std::function<void()> handler) { db_state().handler = std::move(handler); }

void report_system_error() {
  AccessState& state = db_state();
  if (!db_error_is_fatal(state.error)) return;
  if (state.handler) state.handler();
}

namespace {
// The code and cause are stored before the handler runs, so the handler can read them through
// db_error and db_error_cause.
[[noreturn]] void fatal(int code, std::string cause) {
  AccessState& state = db_state();
  state.error = code;
  state.error_cause = std::move(cause);
  report_system_error();
  throw DbFatal(code);
}
}  // namespace

void db_fatal(int code) { fatal(code, {}); }
void db_fatal_io(int code) { fatal(code, io_failure_text(io_last_failure())); }
const std::string& db_error_cause() { return db_state().error_cause; }

int db_build_key(int f, int k, const void* record, char* key) {
  // The key is emptied first, so an out-of-range file or key number yields an empty key and length
  // 0.
  key[0] = '\0';
  if (f < 0 || f >= DB_MAX_FILES) return 0;
  return db_build_key_with(db_state().dictionary.files[f], k, record, key);
}

int db_build_key_with(const DbFileDef& file, int k, const void* record, char* key) {
  key[0] = '\0';
  if (k < 1 || k > DB_MAX_KEYS) return 0;
  const DbKeyDef& def = file.keys[k - 1];
  const char* image = static_cast<const char*>(record);
  int length = 0;
  // Segments are record offsets, read until a negative entry or DB_MAX_SEGMENTS. Each field is
  // copied up to its NUL and the fields are joined. Example: fields "AB" and "CDE" give "ABCDE"
  // with length 5.
  for (int s = 0; s < DB_MAX_SEGMENTS && def.key_segments[s] >= 0; ++s) {
    int offset = def.key_segments[s];
    // A field is read up to its NUL, but never past the record or the key buffer.
    int room = std::min(file.record_length - offset, DB_MAX_KEY_LENGTH - length);
    // A segment at or past the end of the record, or with the key already full, is skipped.
    if (room <= 0) continue;
    const char* field = image + offset;
    const void* nul = std::memchr(field, '\0', static_cast<std::size_t>(room));
    int n = nul ? static_cast<int>(static_cast<const char*>(nul) - field) : room;
    std::memcpy(key + length, field, static_cast<std::size_t>(n));
    length += n;
  }
  // Zero-fills through index DB_MAX_KEY_LENGTH, so `key` needs DB_MAX_KEY_LENGTH + 1 bytes.
  std::memset(key + length, 0, static_cast<std::size_t>(DB_MAX_KEY_LENGTH + 1 - length));
  return length;
}

void db_set_open_failure_output(std::function<void(const std::string&)> output) {
  db_state().open_failure_output = std::move(output);
}

namespace {
// A line break and the path of the file db_open could not open.
void report_open_failure(const std::string& path) {
  AccessState& state = db_state();
  if (state.open_failure_output) {
    state.open_failure_output("\n" + path);
    return;
  }
  std::printf("\n%s", path.c_str());
  std::fflush(stdout);
}
}  // namespace

int db_open(const std::string& prefix, const int* files, const DbOpenOptions& options) {
  AccessState& state = db_state();
  // Only the first call after a close resets the slots; later calls add files to those already
  // open.
  if (!state.open) {
    state.mark_closed();
    state.open = true;
    state.interrupted = false;
  }
  // First every file is opened and checked, writing nothing; a failure
  // drops what this call opened.
  std::vector<int> opened;  // dictionary file numbers opened by this call
  // `from_io`: the system refused the open or the header read.
  auto refuse = [&](const std::string& path, int code, bool from_io) {
    report_open_failure(path);
    for (int f : opened) drop_file(f);
    if (from_io) db_fatal_io(code);
    db_fatal(code);
  };
  IdxOpenOptions index_options;
  index_options.read_only = options.read_only;
  index_options.leftover_flag_ok = options.leftover_flags_ok;
  // The open marks are written only after every file has passed its checks, at the end of this
  // call.
  index_options.mark_open = false;
  for (; *files != -1; ++files) {
    int f = *files;
    // File numbers out of range, files already open and files with no record length are skipped
    // silently.
    if (f < 0 || f >= DB_MAX_FILES || file_open(f)) continue;
    const DbFileDef& def = state.dictionary.files[f];
    if (def.record_length <= 0) continue;
    std::string path = prefix + def.data_file_name;
    int slot = rec_open(path, options.read_only);
    if (slot < 0) {
      // A bad header counts as index damage. Only a refused open or header read takes the system's
      // failure text as its cause.
      const RecOpenFailure why = rec_table().last_open_failure;
      refuse(path, why == RecOpenFailure::BadHeader ? DB_INDEX_CORRUPT : DB_DISK_ERROR,
             why == RecOpenFailure::CannotOpen || why == RecOpenFailure::CannotRead);
    }
    state.rec_slot[f] = slot;
    if (options.bulk && !options.read_only) rec_set_bulk(slot, true);
    // The file is recorded before its checks, so a refusal below also drops it.
    opened.push_back(f);
    // A record file of another length would overrun the callers' images.
    if (rec_header(slot)->record_length != def.record_length) refuse(path, DB_INDEX_CORRUPT, false);
    int n = key_count(f);
    for (int k = 0; k < n; ++k) {
      path = prefix + def.keys[k].key_file_name;
      int islot = idx_open(path, index_options);
      // The slot is stored before its key length is checked, so refuse drops this index too.
      if (islot >= 0) state.idx_slot[f][k] = islot;
      if (islot < 0 || idx_header(islot)->key_length != def.keys[k].key_length) {
        const IdxOpenFailure why = idx_table().last_open_failure;
        refuse(path, DB_INDEX_CORRUPT,
               islot < 0 && (why == IdxOpenFailure::CannotOpen || why == IdxOpenFailure::CannotRead));
      }
    }
  }
  // A read-only open marks nothing.
  if (!options.read_only)
    for (int f : opened)
      for (int k = 0; k < key_count(f); ++k) idx_mark_open(state.idx_slot[f][k]);
  return 0;
}

void db_close() {
  AccessState& state = db_state();
  if (state.closing) {
    // Called again from the error handler of a failure while closing: end
    // without writing anything more.
    abandon_files();
    return;
  }
  state.closing = true;
  // The loop also stops if a nested db_close, called from the error handler, ran abandon_files and
  // cleared `closing`. Each slot is cleared before it is closed, so no slot is closed twice.
  for (int f = 0; f < DB_MAX_FILES && state.closing; ++f) {
    if (state.rec_slot[f] < 0) continue;
    int slot = state.rec_slot[f];
    state.rec_slot[f] = -1;
    rec_close(slot);
    for (int k = 0; k < DB_MAX_KEYS && state.closing; ++k) {
      int islot = state.idx_slot[f][k];
      state.idx_slot[f][k] = -1;
      if (islot >= 0) idx_close(islot);
    }
  }
  state.open = false;
  // The journal is committed only after every file is closed. If the commit fails, `closing` is
  // still set, so a db_close from the handler ends through abandon_files.
  if (state.closing && !journal_commit()) db_fatal_io(DB_DISK_ERROR);
  state.closing = false;
}

void db_commit() {
  AccessState& state = db_state();
  for (int f = 0; f < DB_MAX_FILES; ++f)
    if (state.rec_slot[f] >= 0) rec_flush(state.rec_slot[f]);
  idx_flush_all();
  if (!journal_commit()) db_fatal_io(DB_DISK_ERROR);
}

void db_abandon() { abandon_files(); }

bool db_interrupted() { return db_state().interrupted; }

bool db_is_open() { return db_state().open; }

int db_create(const std::string& prefix, int f) {
  if (f < 0 || f >= DB_MAX_FILES) return -1;
  const DbFileDef& def = db_state().dictionary.files[f];
  rec_create(prefix + def.data_file_name, def.record_length);
  for (int k = 0; k < key_count(f); ++k) idx_create(prefix + def.keys[k].key_file_name, def.keys[k].key_length);
  return 0;
}

int db_add(int f, const void* record) {
  AccessState& state = db_state();
  if (!file_open(f)) return fail(DB_NOT_FOUND);
  ChangeGuard guard;
  // rec_alloc stores the record and gives its number. If the first key is a duplicate, that number
  // is freed again.
  std::int32_t r = rec_alloc(state.rec_slot[f], record);
  if (!insert_keys(f, record, r)) {
    rec_free(state.rec_slot[f], r);
    return fail(DB_DUPLICATE);
  }
  return 0;
}

int db_find(int f, int k, const void* key, void* record) {
  AccessState& state = db_state();
  int slot = index_slot(f, k);
  if (slot < 0) return fail(DB_NOT_FOUND);
  std::int32_t r = idx_find(slot, key);
  if (r == 0) return fail(DB_NOT_FOUND);
  read_indexed(f, r, record);
  state.current[f] = r;
  return 0;
}

int db_find_key(int f, int k, const void* key) {
  int slot = index_slot(f, k);
  // Only tests whether the key exists; no record is read and current[f] is not set.
  if (slot < 0 || idx_find(slot, key) == 0) return fail(DB_NOT_FOUND);
  return 0;
}

int db_first(int f, int k, void* record) { return read_move(f, k, record, idx_first, DB_END_OF_FILE); }
int db_last(int f, int k, void* record) { return read_move(f, k, record, idx_last, DB_BEGIN_OF_FILE); }
int db_next(int f, int k, void* record) { return read_move(f, k, record, idx_next, DB_END_OF_FILE); }
int db_prev(int f, int k, void* record) { return read_move(f, k, record, idx_prev, DB_BEGIN_OF_FILE); }
int db_first_key(int f, int k, void* key) { return key_move(f, k, key, idx_first, DB_END_OF_FILE); }
int db_last_key(int f, int k, void* key) { return key_move(f, k, key, idx_last, DB_BEGIN_OF_FILE); }
int db_next_key(int f, int k, void* key) { return key_move(f, k, key, idx_next, DB_END_OF_FILE); }
int db_prev_key(int f, int k, void* key) { return key_move(f, k, key, idx_prev, DB_BEGIN_OF_FILE); }

int db_change(int f, const void* record) {
  AccessState& state = db_state();
  if (!file_open(f)) return fail(DB_NO_PRIOR);
  // The record last reached by db_find, a move or db_read_seq; 0 after a delete or a reset.
  std::int32_t r = state.current[f];
  if (r == 0) return fail(DB_NO_PRIOR);
  ChangeGuard guard;
  remove_keys(f, r);
  if (!insert_keys(f, record, r)) {
    // The new first key belongs to another record: put the old keys back.
    insert_keys(f, state.old_record.data(), r);
    return fail(DB_DUPLICATE);
  }
  // The record itself is rewritten only after all its new keys are in place.
  rec_write(state.rec_slot[f], r, record);
  return 0;
}

int db_delete(int f) {
  AccessState& state = db_state();
  if (!file_open(f)) return fail(DB_NO_PRIOR);
  std::int32_t r = state.current[f];
  if (r == 0) return fail(DB_NO_PRIOR);
  ChangeGuard guard;
  remove_keys(f, r);
  rec_free(state.rec_slot[f], r);
  // Cleared so that a second db_change or db_delete without a new find fails with DB_NO_PRIOR.
  state.current[f] = 0;
  return 0;
}

int db_read_seq(int f, void* record) {
  AccessState& state = db_state();
  if (!file_open(f)) return fail(DB_END_OF_FILE);
  int slot = state.rec_slot[f];
  for (;;) {
    // current[f] is the sequential cursor, so a read starts at record 1 after a reset and
    // continues from wherever an indexed move left it. Deleted records are skipped.
    std::int32_t r = ++state.current[f];
    state.error = DB_OK;
    if (r >= rec_header(slot)->next_number) return fail(DB_END_OF_FILE);
    rec_read(slot, r, record);
    if (!rec_is_deleted(record)) return 0;
    state.error = DB_NOT_FOUND;
  }
}

// File numbers out of range give 0.
std::int32_t db_current_record(int f) { return f >= 0 && f < DB_MAX_FILES ? db_state().current[f] : 0; }

void db_reset_state() {
  AccessState& state = db_state();
  // Unlike db_abandon, this also clears every current record, the error code and its cause.
  abandon_files();
  for (auto& c : state.current) c = 0;
  state.error = DB_OK;
  state.error_cause.clear();
}

}  // namespace kv
