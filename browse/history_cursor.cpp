/*
 * Wraps the access layer's first, last, next and prev key calls on one HistoryRecord index. A move
 * counts only when the call returns 0, and took then cuts the key at the index's key length.
 */
#include "browse/history_cursor.h"

#include <cstring>

namespace kv {

HistoryCursor::HistoryCursor(int sequence_key, int path_width)
    : sequence_key_(sequence_key), key_length_(sequence_key_length(path_width)) {}

bool HistoryCursor::took(int result) {
  if (result != 0) return false;
  key_[key_length_] = '\0';
  return true;
}

bool HistoryCursor::first() { return took(db_first_key(FILE_HISTORY, sequence_key_, key_)); }
bool HistoryCursor::last() { return took(db_last_key(FILE_HISTORY, sequence_key_, key_)); }
bool HistoryCursor::next() { return took(db_next_key(FILE_HISTORY, sequence_key_, key_)); }
bool HistoryCursor::prev() { return took(db_prev_key(FILE_HISTORY, sequence_key_, key_)); }

// Copies the caller's key rather than one read back, and only after db_find has found it.
bool HistoryCursor::seek(const char* key) {
  if (db_find(FILE_HISTORY, sequence_key_, key, &found_) != 0) return false;
  std::memcpy(key_, key, static_cast<std::size_t>(key_length_));
  key_[key_length_] = '\0';
  return true;
}

}  // namespace kv
