#include "scan/name_map_writer.h"

#include <xxhash.h>

#include <algorithm>
#include <memory>

namespace kv::scan {

namespace {

struct StateFree {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

void append_line(std::string& out, std::string_view key, std::string_view stamp,
                 std::string_view escaped) {
  out.append(key);
  out += '\t';
  out.append(stamp);
  out += '\t';
  out.append(escaped);
  out += '\n';
}

}  // namespace

void NameMapWriter::add(std::string key, std::string real_name) {
  names_.push_back({std::move(key), escape_map_name(real_name)});
}

bool NameMapWriter::write(const NameMap& old, std::string_view stamp, std::string_view history_name,
                          OutputFile& out) {
  std::sort(names_.begin(), names_.end(),
            [](const Name& a, const Name& b) { return a.key < b.key; });

  // The merged lines, produced twice: once to count and checksum them for
  // the header, once to write them.
  auto merge = [&](auto&& emit) {
    std::string line;
    auto next_new = names_.begin();
    // New names whose keys sort before `key` (none of them in the old map).
    auto emit_new_before = [&](std::string_view key, bool inclusive) {
      while (next_new != names_.end() && (next_new->key < key || (inclusive && next_new->key == key))) {
        line.clear();
        append_line(line, next_new->key, stamp, next_new->escaped);
        emit(line);
        ++next_new;
      }
    };
    std::string_view group_key;
    bool group_has_new_name = false;
    auto close_group = [&]() {
      // The new name of the group just ended comes after its old lines
      // unless one of them already holds it.
      if (next_new != names_.end() && next_new->key == group_key) {
        if (!group_has_new_name) emit_new_before(group_key, true);
        else ++next_new;
      }
    };
    old.for_each_line([&](std::string_view key, std::string_view old_stamp, std::string_view escaped) {
      if (key != group_key) {
        close_group();
        group_key = key;
        group_has_new_name = false;
        emit_new_before(key, false);
      }
      if (next_new != names_.end() && next_new->key == key && next_new->escaped == escaped)
        group_has_new_name = true;
      line.clear();
      append_line(line, key, old_stamp, escaped);
      emit(line);
    });
    close_group();
    while (next_new != names_.end()) {
      line.clear();
      append_line(line, next_new->key, stamp, next_new->escaped);
      emit(line);
      ++next_new;
    }
  };

  std::unique_ptr<XXH3_state_t, StateFree> state(XXH3_createState());
  XXH3_64bits_reset(state.get());
  std::size_t lines = 0;
  merge([&](const std::string& line) {
    XXH3_64bits_update(state.get(), line.data(), line.size());
    ++lines;
  });
  out.write(name_map_header(lines, XXH3_64bits_digest(state.get()), history_name) + '\n');
  merge([&](const std::string& line) { out.write(line); });
  return !out.failed();
}

}  // namespace kv::scan
