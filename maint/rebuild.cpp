// Whole-history rebuilds: old files read record by record, new files made
// by the engine.
#include "maint/rebuild.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

#include "db/access.h"
#include "db/check.h"
#include "db/index_file.h"
#include "db/record_file.h"
#include "maint/quoted.h"
#include "model/history_schema.h"

namespace kv {

namespace {

constexpr int HISTORY_PATH = offsetof(HistoryRecord, path);
constexpr int COMMENT_PATH = offsetof(CommentRecord, path);
constexpr int DATE_WIDTH = field_width(sizeof(HistoryRecord::log_date));
constexpr int TIME_WIDTH = field_width(sizeof(HistoryRecord::log_time));

std::string num(long long v) { return std::to_string(v); }

// A record file of the history, open read-only; MaintError when it cannot
// be read.
void open_records(RecordFileReader& reader, const std::string& path) {
  if (!reader.open(path)) throw MaintError(path + " cannot be read");
}

// The characters of a path field up to its last one that is no space.
int path_length(const std::uint8_t* path, int width) {
  int n = width;
  while (n > 0 && (path[n - 1] == ' ' || path[n - 1] == '\0')) --n;
  return n;
}

// Moves the path of a stored record (`old_record`, its path `old_width`
// characters at `path_at`) into a full-size image at `new_width`: the same
// characters, filled with spaces, NUL at the width. The caller has made
// sure the path fits.
void move_path(const std::uint8_t* old_record, int path_at, int old_width, int new_width, std::uint8_t* image) {
  std::memcpy(image, old_record, static_cast<std::size_t>(path_at));
  const int kept = std::min(old_width, new_width);
  std::memcpy(image + path_at, old_record + path_at, static_cast<std::size_t>(kept));
  std::memset(image + path_at + kept, ' ', static_cast<std::size_t>(new_width - kept));
  image[path_at + new_width] = '\0';
}

// The longest path of the live records of a record file (its path at
// `path_at`), with the record that holds it.
struct LongestPath {
  int length = 0;
  std::string text;
};
void find_longest_path(const RecordFileReader& reader, int path_at, int width, LongestPath& longest) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(reader.header().record_length));
  for (std::int32_t n = 1; n < reader.limit(); ++n) {
    if (!reader.read(n, record.data()) || rec_is_deleted(record.data())) continue;
    const int length = path_length(record.data() + path_at, width);
    if (length > longest.length) {
      longest.length = length;
      longest.text = quoted(record.data() + path_at, length);
    }
  }
}

// The HistoryRecords kept by a prune: logged on or after `before`, or the
// last of their entry in X11 order (the entry's latest state). Entries are
// the runs of X11 keys equal up to the log date.
std::vector<bool> kept_by_date(const std::string& x11, std::int32_t limit, int key_length, const std::string& before) {
  std::vector<bool> kept(static_cast<std::size_t>(std::max(limit, 1)), false);
  const int entry_length = key_length - DATE_WIDTH - TIME_WIDTH;
  std::vector<std::uint8_t> previous;
  std::int32_t previous_record = 0;
  auto keep = [&](std::int32_t n) {
    if (n >= 1 && n < limit) kept[n] = true;
  };
  const bool walked = for_each_index_entry(x11, [&](const IndexEntry& e) {
    if (!previous.empty() && std::memcmp(previous.data(), e.key, static_cast<std::size_t>(entry_length)) != 0)
      keep(previous_record);
    if (std::memcmp(e.key + entry_length, before.data(), static_cast<std::size_t>(DATE_WIDTH)) >= 0) keep(e.record);
    previous.assign(e.key, e.key + key_length);
    previous_record = e.record;
    return true;
  });
  if (!walked) throw MaintError(x11 + " cannot be walked");
  keep(previous_record);
  return kept;
}

// Runs a rebuild. When it leaves by an exception the engine's open files
// are dropped without writing anything more (the staging files are thrown
// away); an engine failure comes back as MaintError that names its cause,
// taken before the drop clears it ("the new files cannot be built: Disk
// i/o error, probably full: cannot write RUN.REBUILD/RUN.D01: No space
// left on device").
template <class Work>
auto engine_work(const std::string& what, Work&& work) {
  try {
    return work();
  } catch (const DbFatal& e) {
    std::string text = what + ": " + e.what();
    if (!db_error_cause().empty()) text += ": " + db_error_cause();
    db_reset_state();
    throw MaintError(text);
  } catch (...) {
    db_reset_state();
    throw;
  }
}

RebuildCounts build_history(const std::string& name, const std::string& staging, const RebuildOptions& options) {
  const DbDictionary files = history_dictionary(name, PATH_WIDTH_MAX);
  const std::string d01_path = files.files[FILE_HISTORY].data_file_name;
  const std::string d02_path = files.files[FILE_COMMENT].data_file_name;
  RecordFileReader d01, d02;
  open_records(d01, d01_path);
  open_records(d02, d02_path);

  RebuildCounts counts;
  counts.old_width = d01.header().record_length - HISTORY_FIXED;
  counts.new_width = options.width ? options.width : counts.old_width;
  const int old_width = counts.old_width, new_width = counts.new_width;
  const DbDictionary old_dictionary = history_dictionary(name, old_width);
  if (d02.header().record_length != old_dictionary.files[FILE_COMMENT].record_length)
    throw MaintError(d02_path + " does not have the record length of path width " + num(old_width));

  if (new_width < old_width) {
    LongestPath longest;
    find_longest_path(d01, HISTORY_PATH, old_width, longest);
    find_longest_path(d02, COMMENT_PATH, old_width, longest);
    if (longest.length > new_width)
      throw MaintError("the path " + longest.text + " has " + num(longest.length) +
                       " characters, more than the width " + num(new_width) + " holds; the narrowest width for " +
                       name + " is " + num(std::max(longest.length, PATH_WIDTH_MIN)));
  }

  // Which records stay.
  std::vector<bool> kept_events;
  if (!options.before.empty()) {
    const DbKeyDef& x11 = old_dictionary.files[FILE_HISTORY].keys[KEY_BY_PATH - 1];
    kept_events = kept_by_date(x11.key_file_name, d01.limit(), x11.key_length, options.before);
  }
  const DbFileDef& old_events = old_dictionary.files[FILE_HISTORY];
  const DbFileDef& old_comments = old_dictionary.files[FILE_COMMENT];
  // The comments' keys; with a prune, crossed off as their events are kept.
  std::map<std::string, bool> comment_kept;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::max(d01.header().record_length, d02.header().record_length)));
  char key[DB_MAX_KEY_LENGTH + 1];
  const auto comment_key_length = static_cast<std::size_t>(old_comments.keys[KEY_COMMENT - 1].key_length);
  for (std::int32_t n = 1; n < d02.limit(); ++n) {
    if (!d02.read(n, record.data()) || rec_is_deleted(record.data())) continue;
    db_build_key_with(old_comments, KEY_COMMENT, record.data(), key);
    comment_kept[std::string(key, comment_key_length)] = options.before.empty();
  }

  // The new history: the engine's files at the new width.
  derive_history_names(name);
  set_path_width(new_width);
  db_create(staging, FILE_HISTORY);
  db_create(staging, FILE_COMMENT);
  static constexpr int FILES[] = {FILE_HISTORY, FILE_COMMENT, -1};
  db_open(staging, FILES);

  HistoryRecord event;
  for (std::int32_t n = 1; n < d01.limit(); ++n) {
    if (!d01.read(n, record.data()) || rec_is_deleted(record.data())) continue;
    ++counts.events_before;
    if (!kept_events.empty() && !kept_events[n]) continue;
    if (!comment_kept.empty() && !options.before.empty()) {
      // A comment's key is the X12 key of its event.
      db_build_key_with(old_events, KEY_BY_FILE, record.data(), key);
      auto c = comment_kept.find(std::string(key, comment_key_length));
      if (c != comment_kept.end()) c->second = true;
    }
    std::memset(&event, 0, sizeof event);
    move_path(record.data(), HISTORY_PATH, old_width, new_width, reinterpret_cast<std::uint8_t*>(&event));
    if (db_add(FILE_HISTORY, &event) != 0)
      throw MaintError(d01_path + ": record " + num(n) + " cannot be added: " + db_error_message(db_error()));
    ++counts.events_after;
  }

  CommentRecord comment;
  for (std::int32_t n = 1; n < d02.limit(); ++n) {
    if (!d02.read(n, record.data()) || rec_is_deleted(record.data())) continue;
    ++counts.comments_before;
    db_build_key_with(old_comments, KEY_COMMENT, record.data(), key);
    if (!comment_kept[std::string(key, comment_key_length)]) continue;
    std::memset(&comment, 0, sizeof comment);
    move_path(record.data(), COMMENT_PATH, old_width, new_width, reinterpret_cast<std::uint8_t*>(&comment));
    if (db_add(FILE_COMMENT, &comment) != 0)
      throw MaintError(d02_path + ": record " + num(n) + " cannot be added: " + db_error_message(db_error()));
    ++counts.comments_after;
  }
  db_close();
  return counts;
}

ReindexCounts build_indexes(const std::string& name, const std::string& staging) {
  const DbDictionary files = history_dictionary(name, PATH_WIDTH_MAX);
  RecordFileReader d01;
  open_records(d01, files.files[FILE_HISTORY].data_file_name);
  const int width = d01.header().record_length - HISTORY_FIXED;
  derive_history_names(name);
  set_path_width(width);
  const DbDictionary dictionary = history_dictionary(name, width);

  ReindexCounts counts;
  int index = 0;
  std::vector<std::uint8_t> record;
  char key[DB_MAX_KEY_LENGTH + 1];
  for (int f : {FILE_HISTORY, FILE_COMMENT, FILE_SPACE}) {
    const DbFileDef& def = dictionary.files[f];
    RecordFileReader records;
    open_records(records, def.data_file_name);
    if (records.header().record_length != def.record_length)
      throw MaintError(def.data_file_name + " does not have the record length of path width " + num(width));
    record.assign(static_cast<std::size_t>(def.record_length), 0);
    for (int k = 1; k <= DB_MAX_KEYS && def.keys[k - 1].key_length != 0; ++k, ++index) {
      const DbKeyDef& key_def = def.keys[k - 1];
      const std::string path = staging + key_def.key_file_name;
      idx_create(path, key_def.key_length);
      const int slot = idx_open(path);
      if (slot < 0) throw MaintError(path + " cannot be opened after it was made");
      for (std::int32_t n = 1; n < records.limit(); ++n) {
        if (!records.read(n, record.data()) || rec_is_deleted(record.data())) continue;
        db_build_key_with(def, k, record.data(), key);
        if (idx_insert(slot, key, n, k == 1) != 0) {
          const std::int32_t other = idx_find(slot, key);
          idx_close(slot);
          throw MaintError(def.data_file_name + ": records " + num(other) + " and " + num(n) + " have the same key " +
                           quoted(key, key_def.key_length) + ", which " + key_def.key_file_name +
                           " holds only once");
        }
        ++counts.entries[index];
      }
      idx_close(slot);
    }
  }
  return counts;
}

}  // namespace

RebuildCounts rebuild_history(const std::string& name, const std::string& staging, const RebuildOptions& options) {
  return engine_work("the new files cannot be built", [&] { return build_history(name, staging, options); });
}

ReindexCounts rebuild_indexes(const std::string& name, const std::string& staging) {
  return engine_work("the new index files cannot be built", [&] { return build_indexes(name, staging); });
}

}  // namespace kv
