#include "db/record_file.h"

#include <algorithm>
#include <cstring>

#include "db/engine.h"

namespace kv {

namespace {

RecordSlot* open_slot(int slot) {
  RecordFileTable& table = rec_table();
  if (slot < 0 || slot >= REC_MAX_OPEN || !table.slots[slot].is_open()) return nullptr;
  return &table.slots[slot];
}

// A header is usable when the records it counts fit in the file and the
// free chain starts inside them.
bool header_plausible(const RecordHeader& h, std::int64_t file_size) {
  if (h.record_length <= 0 || h.next_number < 1) return false;
  if (h.free_head < 0 || h.free_head >= h.next_number) return false;
  return file_size >= record_offset(h.next_number, h.record_length);
}

bool write_header(const RecordSlot& s) {
  std::uint8_t bytes[REC_HEADER_SIZE];
  store_record_header(bytes, s.header);
  return io_write_at(s.fd, bytes, sizeof bytes, 0) == REC_HEADER_SIZE;
}

// The place of record n in the append buffer, or nullptr when it is not there.
std::uint8_t* in_append_buffer(RecordSlot& s, std::int32_t n) {
  if (s.appended.empty() || n < s.append_first) return nullptr;
  const auto len = static_cast<std::size_t>(s.header.record_length);
  const auto at = static_cast<std::size_t>(n - s.append_first) * len;
  return at < s.appended.size() ? s.appended.data() + at : nullptr;
}

// Writes the appended records to the file in one write; false when it
// falls short. The buffer is empty afterwards.
bool appended_written(RecordSlot& s) {
  if (s.appended.empty()) return true;
  const long size = static_cast<long>(s.appended.size());
  const std::int64_t at = record_offset(s.append_first, s.header.record_length);
  const long written = io_write_at(s.fd, s.appended.data(), s.appended.size(), at);
  s.appended.clear();
  if (written != size) return false;
  s.writeback.written(s.fd, at + size);
  return true;
}
void write_appended(RecordSlot& s) {
  if (!appended_written(s)) db_fatal_io(DB_DISK_ERROR);
}

// The place of record n in the read window, or nullptr.
std::uint8_t* in_read_window(RecordSlot& s, std::int32_t n) {
  if (s.window.empty() || n < s.window_first) return nullptr;
  const auto at = static_cast<std::size_t>(n - s.window_first) * static_cast<std::size_t>(s.header.record_length);
  return at < s.window.size() ? s.window.data() + at : nullptr;
}

// Reads records n up into the read window: as many as REC_READ_WINDOW
// holds, but only records already in the file. false when the read falls
// short (the caller then reads record n alone, for its exact error).
bool fill_read_window(RecordSlot& s, std::int32_t n) {
  const auto len = static_cast<std::size_t>(s.header.record_length);
  std::int32_t end = s.header.next_number;  // first record not in the file
  if (!s.appended.empty()) end = std::min(end, s.append_first);
  const std::size_t records = std::min<std::size_t>(std::max<std::size_t>(REC_READ_WINDOW / len, 1),
                                                    static_cast<std::size_t>(std::max(end - n, 0)));
  if (records == 0) return false;
  s.window.resize(records * len);
  s.window_first = n;
  if (io_read_at(s.fd, s.window.data(), s.window.size(), record_offset(n, s.header.record_length)) ==
      static_cast<long>(s.window.size()))
    return true;
  s.window.clear();
  return false;
}

void write_record(RecordSlot& s, std::int32_t n, const void* buffer) {
  auto len = static_cast<std::size_t>(s.header.record_length);
  if (std::uint8_t* seen = in_read_window(s, n)) std::memcpy(seen, buffer, len);
  if (std::uint8_t* held = in_append_buffer(s, n)) {
    std::memcpy(held, buffer, len);
    return;
  }
  if (io_write_at(s.fd, buffer, len, record_offset(n, s.header.record_length)) != static_cast<long>(len))
    db_fatal_io(DB_DISK_ERROR);
}

// Appends record n, the next after the buffer's last (or the first of an
// empty buffer), writing the buffer out first when it is full.
void append_record(RecordSlot& s, std::int32_t n, const void* buffer) {
  const auto len = static_cast<std::size_t>(s.header.record_length);
  if (!s.appended.empty() && (s.appended.size() + len > REC_APPEND_BUFFER ||
                              n != s.append_first + static_cast<std::int32_t>(s.appended.size() / len)))
    write_appended(s);
  if (s.appended.empty()) {
    s.appended.reserve(REC_APPEND_BUFFER);
    s.append_first = n;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  s.appended.insert(s.appended.end(), bytes, bytes + len);
}

}  // namespace

RecordFileTable& rec_table() { return engine().records; }

void rec_reset_state() {
  RecordFileTable& table = rec_table();
  for (auto& s : table.slots) {
    io_close(s.fd);
    s = RecordSlot{};
  }
  table.last_open_failure = RecOpenFailure::None;
}

void rec_create(const std::string& path, int record_length) {
  std::uint8_t bytes[REC_HEADER_SIZE];
  store_record_header(bytes, RecordHeader{0, 1, static_cast<std::int16_t>(record_length)});
  if (!io_create_file(path, bytes, sizeof bytes)) db_fatal_io(DB_DISK_ERROR);
}

int rec_open(const std::string& path, bool read_only) {
  RecordFileTable& table = rec_table();
  int slot = 0;
  while (slot < REC_MAX_OPEN && table.slots[slot].is_open()) ++slot;
  if (slot == REC_MAX_OPEN) {
    table.last_open_failure = RecOpenFailure::NoSlot;
    return -1;
  }
  int fd = read_only ? io_open_read_only(path) : io_open(path);
  if (fd < 0) {
    table.last_open_failure = RecOpenFailure::CannotOpen;
    return -1;
  }
  std::uint8_t bytes[REC_HEADER_SIZE];
  long got = io_read_at(fd, bytes, sizeof bytes, 0);
  RecordHeader h = load_record_header(bytes);
  if (got != REC_HEADER_SIZE || !header_plausible(h, io_file_size(fd))) {
    io_close(fd);
    table.last_open_failure = got < 0 ? RecOpenFailure::CannotRead : RecOpenFailure::BadHeader;
    return -1;
  }
  RecordSlot& s = table.slots[slot];
  s.fd = fd;
  s.read_only = read_only;
  s.header = h;
  s.scratch.assign(static_cast<std::size_t>(h.record_length), 0);
  table.last_open_failure = RecOpenFailure::None;
  return slot;
}

int rec_close(int slot) {
  RecordSlot* s = open_slot(slot);
  if (!s) return -1;
  bool written = s->read_only || (appended_written(*s) && write_header(*s));
  io_close(s->fd);
  *s = RecordSlot{};
  if (!written) db_fatal_io(DB_DISK_ERROR);
  return 0;
}

void rec_drop(int slot) {
  if (RecordSlot* s = open_slot(slot)) {
    io_close(s->fd);
    *s = RecordSlot{};
  }
}

void rec_flush(int slot) {
  RecordSlot* s = open_slot(slot);
  if (!s || s->read_only) return;
  write_appended(*s);
  if (!write_header(*s)) db_fatal_io(DB_DISK_ERROR);
}

void rec_set_bulk(int slot, bool on) {
  RecordSlot* s = open_slot(slot);
  if (!s || s->read_only) return;
  s->bulk = on;
  if (on) return;
  s->window.clear();
  write_appended(*s);
}

int rec_read(int slot, std::int32_t n, void* buffer) {
  RecordSlot* s = open_slot(slot);
  if (!s || n < 1 || n >= s->header.next_number) return -1;
  // Every record below next_number is in the file: a read that fails or
  // ends early must not pass zeros off as a record.
  auto len = static_cast<std::size_t>(s->header.record_length);
  if (const std::uint8_t* held = in_append_buffer(*s, n)) {
    std::memcpy(buffer, held, len);
    return 0;
  }
  // A slot opened for reading reads ahead while its reads move forward
  // through the file, as a walk of a history in path order mostly does;
  // reads in no order stay one record each.
  const bool forward = n > s->last_read && static_cast<std::size_t>(n - s->last_read) * len < REC_READ_WINDOW;
  const bool ahead = s->bulk || (s->read_only && forward);
  s->last_read = n;
  if ((s->bulk || s->read_only) && (in_read_window(*s, n) || (ahead && fill_read_window(*s, n)))) {
    std::memcpy(buffer, in_read_window(*s, n), len);
    return 0;
  }
  if (io_read_at(s->fd, buffer, len, record_offset(n, s->header.record_length)) != static_cast<long>(len))
    db_fatal_io(DB_DISK_ERROR);
  return 0;
}

int rec_write(int slot, std::int32_t n, const void* buffer) {
  RecordSlot* s = open_slot(slot);
  if (!s || n < 1 || n > s->header.next_number) return -1;
  write_record(*s, n, buffer);
  return 0;
}

std::int32_t rec_alloc(int slot, const void* buffer) {
  RecordSlot* s = open_slot(slot);
  if (!s) return -1;
  std::int32_t n;
  if (s->header.free_head != 0) {
    n = s->header.free_head;
    // The chain comes from disk: its head must be a deleted record whose
    // link stays inside the file.
    if (rec_read(slot, n, s->scratch.data()) != 0 || s->header.record_length < 8 ||
        load_i32(s->scratch.data()) != -1)
      db_fatal(DB_INDEX_CORRUPT);
    std::int32_t link = load_i32(s->scratch.data() + REC_FREE_LINK);
    if (link < 0 || link >= s->header.next_number || link == n) db_fatal(DB_INDEX_CORRUPT);
    s->header.free_head = link;
    write_record(*s, n, buffer);
  } else {
    n = s->header.next_number++;
    if (s->bulk) {
      append_record(*s, n, buffer);
    } else {
      write_record(*s, n, buffer);
    }
  }
  return n;
}

int rec_free(int slot, std::int32_t n) {
  RecordSlot* s = open_slot(slot);
  if (!s || n < 1 || n >= s->header.next_number) return -1;
  std::fill(s->scratch.begin(), s->scratch.end(), 0);
  // Records shorter than the 8-byte mark and link keep what fits.
  std::uint8_t mark[8];
  store_i32(mark, -1);
  store_i32(mark + REC_FREE_LINK, s->header.free_head);
  std::memcpy(s->scratch.data(), mark, std::min<std::size_t>(sizeof mark, s->scratch.size()));
  write_record(*s, n, s->scratch.data());
  s->header.free_head = n;
  return 0;
}

const RecordHeader* rec_header(int slot) {
  RecordSlot* s = open_slot(slot);
  return s ? &s->header : nullptr;
}

bool rec_peek_header(const std::string& path, RecordHeader& header) {
  int fd = io_open_read_only(path);
  if (fd < 0) return false;
  std::uint8_t bytes[REC_HEADER_SIZE];
  bool ok = io_read_at(fd, bytes, sizeof bytes, 0) == REC_HEADER_SIZE;
  io_close(fd);
  if (ok) header = load_record_header(bytes);
  return ok;
}

}  // namespace kv
