// A cursor over one index of the HistoryRecord file (X11 in path sequence,
// X12 in file sequence), in the manner of an LMDB cursor: first, last,
// next, prev and seek move it and say whether there was a key to move to;
// current() is the key it stands on.
//
// The access layer keeps one position per index, so a cursor is a handle
// to that position, not a second one: the list page makes one for each
// movement and hands it down the walk, instead of leaving the line to fill
// and a "key already read" flag in the page for the walk to pick up.
#pragma once

#include "db/access.h"
#include "model/history_schema.h"

namespace kv {

class HistoryCursor {
 public:
  // The index of `sequence_key` (KEY_BY_PATH or KEY_BY_FILE) of a history
  // of `path_width`.
  HistoryCursor(int sequence_key, int path_width);

  // Each returns false when there is no such key (current() is then
  // undefined); true with current() holding the key moved to.
  bool first();
  bool last();
  bool next();
  bool prev();
  // Positions on `key` itself (its record is read, as a lookup does); false
  // when the index has no such key.
  bool seek(const char* key);

  // The key the cursor stands on: key_length() characters and a NUL.
  const char* current() const { return key_; }
  int key_length() const { return key_length_; }
  int sequence_key() const { return sequence_key_; }

 private:
  bool took(int result);

  int sequence_key_;
  int key_length_;
  char key_[DB_MAX_KEY_LENGTH + 1] = {};
  HistoryRecord found_{};  // the record a seek reads
};

}  // namespace kv
