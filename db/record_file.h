// Record files: fixed-length records addressed by a 32-bit record number
// (1 up). Deleted records stay in the file on a last-in first-out free
// chain and are reused; the file never shrinks. Byte layout: db/format.h.
//
// Up to 10 record files are open at once, each in a slot 0 to 9. A slot
// keeps the file's descriptor and its 10-byte header; while the file is
// open the in-memory header is authoritative and only rec_close writes it
// back. Records are not cached: every record access is one positioned
// read or write of record_length bytes, except on a slot in bulk mode
// (rec_set_bulk, for a program that walks and adds many records):
//   - new records appended at the end of the file (rec_alloc with an empty
//     free chain) are gathered in a buffer of about REC_APPEND_BUFFER bytes
//     and reach the file in one write when it is full, at rec_flush and at
//     rec_close; a failed write of the buffer is the fatal DB_DISK_ERROR of
//     the call that wrote it;
//   - a read of a record not held reads REC_READ_WINDOW bytes of records
//     from it on (never past the records in the file), so that a walk in
//     record order reads each stretch of the file once;
// reads and rewrites of a record held in either buffer use the buffer, so
// callers see the same records as without bulk mode. A slot opened for
// reading (nothing changes its file while it is open) reads ahead the same
// way while its reads move forward by less than a window at a time.
//
// Fatal conditions store their code and call report_system_error()
// (db/access.h), which never returns for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/format.h"
#include "db/io.h"

namespace kv {

constexpr int REC_MAX_OPEN = 10;
constexpr std::size_t REC_APPEND_BUFFER = 256 << 10;
constexpr std::size_t REC_READ_WINDOW = 64 << 10;

struct RecordSlot {
  int fd = -1;  // -1: slot free
  bool read_only = false;  // opened for reading: nothing is ever written
  RecordHeader header;
  std::vector<std::uint8_t> scratch;  // one record, for alloc and free
  bool bulk = false;
  // Records read ahead: records window_first up, back to back (bulk mode,
  // and read-only slots read in record order).
  std::vector<std::uint8_t> window;
  std::int32_t window_first = 0;
  std::int32_t last_read = 0;  // the record read last
  // Appended records not yet written: records append_first up, back to back.
  std::vector<std::uint8_t> appended;
  std::int32_t append_first = 0;
  AppendWriteback writeback;  // of the appended records
  bool is_open() const { return fd >= 0; }
};

// Why the last rec_open returned -1.
enum class RecOpenFailure { None, NoSlot, CannotOpen, CannotRead, BadHeader };

// All record-file state of the engine (db/engine.h).
struct RecordFileTable {
  RecordSlot slots[REC_MAX_OPEN];
  RecOpenFailure last_open_failure = RecOpenFailure::None;
};
RecordFileTable& rec_table();
// Closes every open descriptor without writing anything and frees all
// slots (tests, and the last resort after a failure while closing).
void rec_reset_state();

// Creates an empty record file (header {0, 1, record_length}, 10 bytes),
// replacing any file of the name. Takes no slot, leaves the file closed.
// Cannot create, reopen or write: fatal DB_DISK_ERROR.
void rec_create(const std::string& path, int record_length);

// Opens a record file in the lowest free slot and loads its header.
// Returns the slot, or -1 (DbError untouched) when all slots are taken,
// the file cannot be opened, reading its header fails, or the header is
// impossible (shorter than 10 bytes, record_length <= 0, next_number < 1,
// free_head outside 0..next_number-1, or a file shorter than the records
// the header counts); see last_open_failure. `read_only`: the file is
// opened for reading only, and rec_close writes nothing.
int rec_open(const std::string& path, bool read_only = false);

// Writes the appended records and the header back and frees the slot. Returns 0, or -1 for a slot
// out of range or not open. Header write fails: fatal DB_DISK_ERROR.
int rec_close(int slot);
// Closes the file without writing anything (appended records not yet
// written are dropped) and frees the slot.
void rec_drop(int slot);
// Writes the appended records and the header of an open, writable slot (a
// commit while it stays open). A write fails: fatal DB_DISK_ERROR.
void rec_flush(int slot);

// Bulk mode of an open, writable slot from now on (on), or (off) the
// appended records written and one read or write per record again. A
// write fails: fatal DB_DISK_ERROR.
void rec_set_bulk(int slot, bool on);

// Reads record n (live or deleted) into buffer (record_length bytes).
// -1 without reading when the slot is bad or n is not in 1..next_number-1.
// A read that fails, or a file that ends inside the record: fatal
// DB_DISK_ERROR.
int rec_read(int slot, std::int32_t n, void* buffer);

// Writes record n from buffer. -1 without writing when the slot is bad or
// n is not in 1..next_number. Nothing transferred: fatal DB_DISK_ERROR.
int rec_write(int slot, std::int32_t n, const void* buffer);

// Stores buffer as a new record: the head of the free chain if there is
// one, else next_number (which grows by 1). Returns the record number.
// A free head that is not a deleted record inside the file: fatal
// DB_INDEX_CORRUPT. -1 for a bad slot.
std::int32_t rec_alloc(int slot, const void* buffer);

// Puts record n on the free chain: writes {-1, old free_head, zeros} as
// record n and makes n the free head. -1 for a bad slot or n not in
// 1..next_number-1.
int rec_free(int slot, std::int32_t n);

// The in-memory header of an open slot (nullptr for a bad slot).
const RecordHeader* rec_header(int slot);

// Reads the header of a closed record file without opening a slot (e.g. to
// learn a history's record length). false when it cannot be read.
bool rec_peek_header(const std::string& path, RecordHeader& header);

// True when a record image is a deleted one (first byte 0xFF).
inline bool rec_is_deleted(const void* record) {
  return *static_cast<const std::uint8_t*>(record) == REC_DELETED_BYTE;
}

}  // namespace kv
