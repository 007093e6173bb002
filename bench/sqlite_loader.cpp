// The reference loader of the apply benchmark: the merge kvapply does,
// into SQLite instead of the seven history files.
//
//   sqlite_loader <database> <listing>
//
// One table holds every logged event (the record file D01 with its
// path-order index X11, as a WITHOUT ROWID table keyed like X11), one
// index orders it by file (X12), a small table holds the drive totals
// (D03 with X31). The listing is read with kvapply's own base file reader.
// The merge is kvapply's: the history is walked in path order beside the
// listing; a group (path, name, extension) absent from the history is
// logged as added, one absent from the listing as deleted (once), a file
// whose size, date, time or check values differ as changed, a deleted one
// that is back as added again. Files of a root directory are not logged.
// Journal off, no syncs, one transaction: SQLite at its fastest. With
// KV_SQLITE_DURABLE=1 in the environment it keeps a rollback journal and
// syncs at commit (journal_mode=DELETE, synchronous=FULL), as kvapply
// does: the same durability, for comparison.
//
// Prints the totals (additions, changes, deletions) so that a benchmark
// can hold them against kvapply's.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "model/base_file.h"

namespace {

using namespace kv::base_cols;

[[noreturn]] void die(sqlite3* db, const char* what) {
  std::fprintf(stderr, "sqlite_loader: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  std::exit(1);
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(db, sql);
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) die(db, sql);
  return s;
}

std::string trimmed(const kv::BaseLine& line, int column, int width) {
  std::string s = line.columns(column, width);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// A group of the history or of the listing and the data compared.
struct Entry {
  std::string path, name, ext;
  bool directory = false;
  std::string event;  // history side: "A", "C" or "D"
  std::string data[5];  // size, date, time, crc1, crc2
};

int compare(const Entry& a, const Entry& b) {
  if (int c = a.path.compare(b.path)) return c;
  if (int c = a.name.compare(b.name)) return c;
  return a.ext.compare(b.ext);
}

class Loader {
 public:
  Loader(sqlite3* db, const std::string& stamp_date, const std::string& stamp_time)
      : db_(db), date_(stamp_date), time_(stamp_time) {
    walk_ = prepare(db, "SELECT path, name, ext, event, size, fdate, ftime, crc1, crc2, log_date, log_time "
                        "FROM history ORDER BY path, name, ext, log_date, log_time");
    insert_ = prepare(db, "INSERT INTO history VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
  }
  ~Loader() {
    sqlite3_finalize(walk_);
    sqlite3_finalize(insert_);
  }

  long additions = 0, changes = 0, deletions = 0;

  // The next group of the history, in `h` (its latest state); false at the end.
  bool next_history(Entry& h) {
    if (!have_row_ && !step_row()) return false;
    h = row_;
    while (step_row()) {
      if (compare(row_, h) != 0) return true;
      h = row_;
    }
    return true;  // the last group; have_row_ is false now
  }

  void log(const Entry& e, const char* event) {
    sqlite3_reset(insert_);
    auto text = [&](int i, const std::string& s) { sqlite3_bind_text(insert_, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC); };
    text(1, e.path);
    text(2, e.name);
    text(3, e.ext);
    text(4, date_);
    text(5, time_);
    sqlite3_bind_text(insert_, 6, e.directory ? "P" : "F", 1, SQLITE_STATIC);
    sqlite3_bind_text(insert_, 7, event, 1, SQLITE_STATIC);
    for (int i = 0; i < 5; ++i) text(8 + i, e.data[i]);
    if (sqlite3_step(insert_) != SQLITE_DONE) die(db_, "insert");
  }

 private:
  // The next row of the walk that this run did not add.
  bool step_row() {
    while (!walk_done_) {
      int rc = sqlite3_step(walk_);
      if (rc == SQLITE_DONE) walk_done_ = true;
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) die(db_, "walk");
      auto col = [&](int i) {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(walk_, i));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(walk_, i)));
      };
      // Rows logged by this run lie after the walk's position in its
      // group: skip them, as kvapply's reposition does.
      if (col(9) == date_ && col(10) == time_) continue;
      row_.path = col(0);
      row_.name = col(1);
      row_.ext = col(2);
      row_.event = col(3);
      for (int i = 0; i < 5; ++i) row_.data[i] = col(4 + i);
      row_.directory = row_.name.empty() && row_.ext.empty();
      return have_row_ = true;
    }
    return have_row_ = false;
  }

  sqlite3* db_;
  std::string date_, time_;
  sqlite3_stmt* walk_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  Entry row_;
  bool have_row_ = false;
  bool walk_done_ = false;  // stepping on would start the walk again
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sqlite_loader <database> <listing>\n");
    return 2;
  }
  kv::BaseFileReader base;
  if (!base.open(argv[2])) {
    std::fprintf(stderr, "sqlite_loader: cannot open %s\n", argv[2]);
    return 1;
  }
  kv::BaseLine line;
  base.read(line);
  if (!line.has_header_text()) base.read(line);
  if (!line.has_header_text()) {
    std::fprintf(stderr, "sqlite_loader: %s is not a listing\n", argv[2]);
    return 1;
  }
  // yyyymmdd and hhmmss of the run, as kvapply stamps its records.
  const std::string date = line.columns(RUN_YEAR, 4) + line.columns(RUN_MONTH, 2) + line.columns(RUN_DAY, 2);
  const std::string time = line.columns(RUN_HOURS, 2) + line.columns(RUN_MINUTES, 2) + line.columns(RUN_SECONDS, 2);

  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) die(db, "open");
  const char* durable = std::getenv("KV_SQLITE_DURABLE");
  if (durable && std::strcmp(durable, "1") == 0)
    exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA locking_mode=EXCLUSIVE; "
             "PRAGMA cache_size=-65536");
  else
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; "
             "PRAGMA cache_size=-65536");
  exec(db, "BEGIN");
  exec(db, "CREATE TABLE IF NOT EXISTS history(path TEXT, name TEXT, ext TEXT, log_date TEXT, log_time TEXT, "
           "kind TEXT, event TEXT, size TEXT, fdate TEXT, ftime TEXT, crc1 TEXT, crc2 TEXT, "
           "PRIMARY KEY(path, name, ext, log_date, log_time)) WITHOUT ROWID");
  exec(db, "CREATE INDEX IF NOT EXISTS by_file ON history(name, ext, path, log_date, log_time)");
  exec(db, "CREATE TABLE IF NOT EXISTS space(log_date TEXT, log_time TEXT, drive TEXT, total INTEGER, "
           "PRIMARY KEY(log_date, log_time, drive)) WITHOUT ROWID");
  sqlite3_stmt* space = prepare(db, "INSERT OR REPLACE INTO space VALUES (?,?,?,?)");

  long long drive_total = 0;
  char drive = 0;
  auto store_drive = [&] {
    if (!drive) return;
    const std::string d(1, drive);
    sqlite3_reset(space);
    sqlite3_bind_text(space, 1, date.data(), static_cast<int>(date.size()), SQLITE_STATIC);
    sqlite3_bind_text(space, 2, time.data(), static_cast<int>(time.size()), SQLITE_STATIC);
    sqlite3_bind_text(space, 3, d.data(), 1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(space, 4, drive_total);
    if (sqlite3_step(space) != SQLITE_DONE) die(db, "space");
  };

  {
    Loader loader(db, date, time);
    Entry listed, history;
    std::string path;  // of the current directory; "" before the first
    bool listed_ok = false, history_ok = loader.next_history(history);
    auto next_listed = [&] {
      while (base.read(line)) {
        if (line.is_directory()) {
          path = trimmed(line, DIR_PATH, line.directory_path_length());
          if (path[0] != drive) {
            store_drive();
            drive = path[0];
            drive_total = 0;
          }
          listed = Entry{path, "", "", true, "", {}};
          return true;
        }
        if (!line.is_file()) continue;
        listed = Entry{path, trimmed(line, FILE_NAME, FILE_NAME_WIDTH), trimmed(line, FILE_EXT, FILE_EXT_WIDTH),
                       false, "", {}};
        listed.data[0] = line.columns(FILE_SIZE, FILE_SIZE_WIDTH);
        listed.data[1] = line.columns(FILE_DATE, FILE_DATE_WIDTH);
        listed.data[2] = line.columns(FILE_TIME, FILE_TIME_WIDTH);
        listed.data[3] = line.columns(FILE_CRC1, FILE_CRC_WIDTH);
        listed.data[4] = line.columns(FILE_CRC2, FILE_CRC_WIDTH);
        drive_total += std::atoll(listed.data[0].c_str());
        return true;
      }
      return false;
    };
    listed_ok = next_listed();
    while (listed_ok || history_ok) {
      const int order = !listed_ok ? -1 : !history_ok ? 1 : compare(history, listed);
      if (order > 0) {  // only in the listing
        if (listed.directory || listed.path.size() > 3) {
          loader.log(listed, "A");
          ++loader.additions;
        }
        listed_ok = next_listed();
      } else if (order < 0) {  // only in the history
        if (history.event != "D") {
          loader.log(history, "D");
          ++loader.deletions;
        }
        history_ok = loader.next_history(history);
      } else {
        const bool was_deleted = history.event == "D";
        bool differ = false;
        for (int i = 0; i < 5 && !listed.directory; ++i) differ = differ || listed.data[i] != history.data[i];
        if (was_deleted) {
          loader.log(listed, "A");
          ++loader.additions;
        } else if (differ) {
          loader.log(listed, "C");
          ++loader.changes;
        }
        listed_ok = next_listed();
        history_ok = loader.next_history(history);
      }
    }
    store_drive();
    std::printf("Additions %ld\nChanges %ld\nDeletions %ld\n", loader.additions, loader.changes, loader.deletions);
  }
  sqlite3_finalize(space);
  exec(db, "COMMIT");
  if (sqlite3_close(db) != SQLITE_OK) die(db, "close");
  return 0;
}
