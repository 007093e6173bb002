// The engine's state in one value.
//
// Everything the engine keeps between calls lives in an Engine: the record
// file slots, the index file slots with the node cache and the work and
// side nodes of the tree operations, the access layer's dictionary, open
// files, DbError and handlers, the rollback journal, and the io layer's
// fault counters. No engine module keeps a variable of its own outside it.
//
// Every db_*, rec_*, idx_* and cache_* operation works on the current
// engine, reached through one pointer. A process starts with an engine of
// its own as the current one; a test may install another (for instance to
// run two engines side by side, or to start from a fresh value) and must
// put the previous one back before that engine is destroyed. The engine
// is not thread-safe: one thread uses it at a time.
//
// db_reset_state() (db/access.h) resets the current engine's files and
// errors; rec_table(), idx_table() and cache_state() are views of its
// parts.
#pragma once

#include "db/access.h"
#include "db/index_file.h"
#include "db/io.h"
#include "db/journal.h"
#include "db/record_file.h"

namespace kv {

struct Engine {
  IoState io;
  JournalState journal;
  RecordFileTable records;
  IndexTable indexes;
  AccessState access;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

namespace engine_detail {
// The current engine; changed only through engine_install.
extern Engine* current;
}  // namespace engine_detail

// The current engine.
inline Engine& engine() { return *engine_detail::current; }
// Makes `e` the current engine (nullptr: the process's own engine) and
// returns the one that was current. Open files stay with their engine.
Engine* engine_install(Engine* e);

}  // namespace kv
