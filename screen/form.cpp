/*
 * Turns format strings into cell layouts, holds the one form being built by form_begin and
 * form_field, and runs the keyboard loop that edits it. parse_format yields the shown cells and
 * the input positions. Each Field pairs that layout with a working value of one character per
 * input, the caller's buffer and the value it started from. form_read wraps the shared FormState
 * in a FormReader, whose act handles one key and returns a result only when the form is accepted
 * or cancelled. The state is reset after every read, and buffers are written only by accept and by
 * form_field in Clear mode.
 */
#include "screen/form.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "screen/help.h"
#include "screen/window.h"

namespace kv {

namespace {

// The kinds match the format elements '#', '*', 'W' and '<...>'; literals get no position.
enum class PosKind { Digit, Any, FileChar, List };

// One editable cell of a field; offset skips any literal cells before it.
struct InputPos {
  PosKind kind = PosKind::Any;
  std::string list;  // PosKind::List: the characters accepted
  int offset = 0;    // cell of the field, from its first cell
};

// A parsed format: the cells as shown (literals filled in, input cells
// blank) and the input positions.
struct Layout {
  // Each input element adds one blank cell and a literal adds its text, so cells.size() is the
  // field's width on screen and can exceed inputs.size().
  std::string cells;
  std::vector<InputPos> inputs;

  // The cells with `value` in the input positions (a short value, or one
  // ended by a NUL, leaves blanks).
  std::string shown(std::string_view value) const {
    std::string s = cells;
    // Example: cells "  -  " with offsets 0, 1, 3, 4 and value "12" give "12-  ".
    for (std::size_t i = 0; i < inputs.size() && i < value.size() && value[i] != '\0'; ++i)
      s[static_cast<std::size_t>(inputs[i].offset)] = value[i];
    return s;
  }
};

// Scans once, appending to cells, so each input's offset is the cell count before its blank.
// Example: "##'-'##" gives cells "  -  " and offsets 0, 1, 3, 4. Any bad element returns nullopt
// and nothing is kept.
std::optional<Layout> parse_format(std::string_view format) {
  Layout out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    InputPos pos;
    pos.offset = static_cast<int>(out.cells.size());
    if (c == '#') {
      pos.kind = PosKind::Digit;
    } else if (c == '*') {
      pos.kind = PosKind::Any;
    } else if (c == 'W') {
      pos.kind = PosKind::FileChar;
    } else if (c == '<') {
      // A list runs to the first '>' after '<', so it can never contain '>'; "<>" is an empty list
      // and invalid.
      const auto close = format.find('>', i + 1);
      if (close == std::string_view::npos || close == i + 1) return std::nullopt;
      pos.kind = PosKind::List;
      pos.list = std::string(format.substr(i + 1, close - i - 1));
      // Leaves i on the '>' so the loop increment resumes after it.
      i = close;
    } else if (c == '\'') {
      // An empty literal '' is valid and adds no cells.
      const auto close = format.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out.cells += format.substr(i + 1, close - i - 1);
      i = close;
      // A literal is not an input, so the blank cell and the push below are skipped.
      continue;
    } else {
      return std::nullopt;
    }
    out.cells += ' ';
    out.inputs.push_back(std::move(pos));
  }
  // A format of only literals fails, so every field has at least one input; the clamps to length()
  // - 1 rely on that.
  if (out.inputs.empty()) return std::nullopt;
  return out;
}

// The blank is included, so '*' and 'W' positions take a blank.
bool printable(int c) { return c >= 0x20 && c <= 0x7E; }

// Whether a position takes the character (a blank is judged by the caller).
bool accepts(const InputPos& pos, char c) {
  switch (pos.kind) {
    case PosKind::Digit:
      return c >= '0' && c <= '9';
    case PosKind::Any:
      return printable(static_cast<unsigned char>(c));
    case PosKind::FileChar:
      return printable(static_cast<unsigned char>(c)) &&
             std::strchr(";,=+<>/[]|\"", c) == nullptr;
    case PosKind::List:
      // A list takes a blank only if it names one.
      return c != '\0' && pos.list.find(c) != std::string::npos;
  }
  return false;
}

struct Field {
  int row = 0;
  int col = 0;
  char* buffer = nullptr;
  Layout layout;
  Conversion conversion = Conversion::None;
  int help_category = 0;
  std::string value;     // the working copy, one character per input
  std::string original;  // the value when defined: Esc and Ctrl-R restore it

  // value keeps the input count through every edit: erase pads with blanks, and insertion in type
  // drops the last character.
  int length() const { return static_cast<int>(value.size()); }
  int width() const { return static_cast<int>(layout.cells.size()); }
  // First position that fails the whole-field check, or -1.
  int first_failing() const {
    // An all-blank field passes before any position is tested, so an empty '#' field is accepted.
    if (value.find_first_not_of(' ') == std::string::npos) return -1;
    for (int i = 0; i < length(); ++i) {
      // A blank passes where the position takes a blank: '*', 'W', or a
      // list that names it; never '#'.
      if (!accepts(layout.inputs[static_cast<std::size_t>(i)], value[static_cast<std::size_t>(i)]))
        return i;
    }
    return -1;
  }
  // Just after the last non-blank character, or the last position.
  int end_position() const {
    const auto last = value.find_last_not_of(' ');
    if (last == std::string::npos) return 0;
    // Capped so the cursor stays on an input. Example: "ab  " gives 2, "abcd" gives 3 rather than
    // 4, all blanks give 0.
    return std::min(static_cast<int>(last) + 1, length() - 1);
  }
  // Removes n characters at p; blanks enter at the end.
  void erase(int p, int n) {
    // Example: value "abcd" with erase(1, 2) gives "ad  ".
    if (n <= 0) return;
    value.erase(static_cast<std::size_t>(p), static_cast<std::size_t>(n));
    value.append(static_cast<std::size_t>(n), ' ');
  }
  void blank_from(int p) {
    for (int i = p; i < length(); ++i) value[static_cast<std::size_t>(i)] = ' ';
  }
};

// The one form in progress. form_begin and form_read replace it with a fresh FormState, and begun
// keeps form_field out until form_begin.
struct FormState {
  bool begun = false;
  std::uint8_t inactive_attr = ATTR_FIELD;
  std::uint8_t active_attr = ATTR_FIELD_ACTIVE;
  // Replaced at form_begin by the window's text area; place_cursor adds its top and left to
  // window-relative positions to reach screen coordinates.
  WindowArea area{0, 0, SCREEN_ROWS - 1, SCREEN_COLS - 1};
  std::vector<Field> fields;
  std::function<Key(Key)> filter;
  Key* terminating_key = nullptr;
};

FormState& form() {
  static FormState state;
  return state;
}

void draw_field(const Field& f, std::uint8_t attr) {
  win_print_at(f.row, f.col, attr, f.layout.shown(f.value));
}

// One reading of a form: the current field, position and mode.
class FormReader {
 public:
  explicit FormReader(FormState& s) : s_(s) {}

  // Starts in overtype at field 0, position 0. A filter returning 0 accepts with the unfiltered
  // key and skips the whole-field check, so a failing field can be accepted that way.
  int run() {
    cursor_show();
    set_insert(false);
    enter(0, 0);
    for (;;) {
      place_cursor();
      const Key read = kbd_read_key();
      Key key = read;
      if (s_.filter) {
        key = s_.filter(read);
        if (key == 0) return *accept(read, false);
      }
      if (auto done = act(key)) return *done;
    }
  }

 private:
  Field& cur() { return s_.fields[static_cast<std::size_t>(f_)]; }
  int last() const { return static_cast<int>(s_.fields.size()) - 1; }

  void set_insert(bool on) {
    insert_ = on;
    cursor_set_shape(on ? CursorShape::Large : CursorShape::Small);
  }

  void place_cursor() {
    const Field& fld = cur();
    // p_ counts inputs, not cells; the offset lookup skips literals.
    cursor_goto_screen(s_.area.top + fld.row,
                       s_.area.left + fld.col + fld.layout.inputs[static_cast<std::size_t>(p_)].offset);
  }

  void enter(int field, int pos) {
    f_ = field;
    // A position past the end lands on the last input.
    p_ = std::clamp(pos, 0, cur().length() - 1);
    draw_field(cur(), s_.active_attr);
    help_set_category(cur().help_category);
  }

  // Moves to another field (or within this one). Leaving a field checks it
  // first; a failing field keeps the cursor at its first failing position.
  bool move_to(int field, int pos) {
    // Moves within a field never run the check.
    if (field == f_) {
      p_ = std::clamp(pos, 0, cur().length() - 1);
      return true;
    }
    // On failure check_current has set p_ to the failing position, and this field stays active.
    if (!check_current()) return false;
    draw_field(cur(), s_.inactive_attr);
    enter(field, pos);
    return true;
  }

  bool check_current() {
    const int bad = cur().first_failing();
    if (bad < 0) return true;
    p_ = bad;
    return false;
  }

  // Copies every field, so edits to earlier fields reach their buffers together. Each buffer gets
  // value.size() characters and a NUL. check is false only for the filter path.
  std::optional<int> accept(Key key, bool check) {
    if (check && !check_current()) return std::nullopt;
    for (Field& fld : s_.fields) {
      std::memcpy(fld.buffer, fld.value.data(), fld.value.size());
      fld.buffer[fld.value.size()] = '\0';
    }
    draw_field(cur(), s_.inactive_attr);
    if (s_.terminating_key) *s_.terminating_key = key;
    return 0;
  }

  // Restores working values only. Buffers are left as they are, which for Clear fields means the
  // blanks written at definition.
  std::optional<int> cancel(Key key) {
    for (Field& fld : s_.fields) {
      fld.value = fld.original;
      draw_field(fld, s_.inactive_attr);
    }
    if (s_.terminating_key) *s_.terminating_key = key;
    return 1;
  }

  // Conversion comes before the test, so a 'U' field takes 'a' into a list naming only 'A'. A
  // blank skips the test, and other rejected characters are dropped silently.
  void type(char c) {
    Field& fld = cur();
    if (fld.conversion == Conversion::Upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c != ' ' && !accepts(fld.layout.inputs[static_cast<std::size_t>(p_)], c)) return;
    // Insert shifts the rest right and drops the last character. Shifted characters are not
    // retested here, only by the check when the field is left.
    if (insert_) {
      fld.value.insert(static_cast<std::size_t>(p_), 1, c);
      fld.value.pop_back();
    } else {
      fld.value[static_cast<std::size_t>(p_)] = c;
    }
    draw_field(fld, s_.active_attr);
    // Typing into the last position moves on through the usual check; in the last field the cursor
    // stays.
    if (p_ < fld.length() - 1) {
      ++p_;
    } else if (f_ < last()) {
      move_to(f_ + 1, 0);
    }
  }

  // Up or Down: the field on the nearest row above (below) whose cells come
  // closest to the cursor's column, at its position nearest that column.
  void vertical(bool up) {
    const Field& here = cur();
    const int row = here.row;
    const int col = here.col + here.layout.inputs[static_cast<std::size_t>(p_)].offset;
    int best = -1, best_row = 0, best_dist = 0;
    for (int i = 0; i <= last(); ++i) {
      const Field& fld = s_.fields[static_cast<std::size_t>(i)];
      // Only fields strictly above (below) are candidates, so Up and Down never reach a field on
      // the same row.
      if (up ? fld.row >= row : fld.row <= row) continue;
      // The gap between the cursor column and the field's cells is 0 inside them. Example: for
      // cursor column 10, a field at 12 of width 5 gives 2, and one at 2 of width 5 (cells 2 to 6)
      // gives 4.
      const int dist = col < fld.col ? fld.col - col
                       : col > fld.col + fld.width() - 1 ? col - (fld.col + fld.width() - 1)
                                                          : 0;
      const bool nearer_row = best < 0 || (up ? fld.row > best_row : fld.row < best_row);
      // A nearer row always wins. On the same row only a strictly smaller gap replaces, so ties
      // keep the earlier-defined field.
      if (nearer_row || (fld.row == best_row && dist < best_dist)) {
        best = i;
        best_row = fld.row;
        best_dist = dist;
      }
    }
    if (best < 0) return;
    const Field& target = s_.fields[static_cast<std::size_t>(best)];
    int pos = 0, pos_dist = -1;
    // Ties go to the lower position, and literal cells are never chosen.
    for (int i = 0; i < target.length(); ++i) {
      const int d = std::abs(target.col + target.layout.inputs[static_cast<std::size_t>(i)].offset - col);
      if (pos_dist < 0 || d < pos_dist) {
        pos = i;
        pos_dist = d;
      }
    }
    move_to(best, pos);
  }

  // Skips blanks, then the word before them. Example: "ab  cd" with p 5 returns 4, and with p 4
  // returns 0.
  int word_left(int p) const {
    const std::string& v = s_.fields[static_cast<std::size_t>(f_)].value;
    while (p > 0 && v[static_cast<std::size_t>(p - 1)] == ' ') --p;
    while (p > 0 && v[static_cast<std::size_t>(p - 1)] != ' ') --p;
    return p;
  }
  // Start of the next word, or the field's length when there is none.
  int next_word(int p) const {
    const std::string& v = s_.fields[static_cast<std::size_t>(f_)].value;
    const int n = static_cast<int>(v.size());
    while (p < n && v[static_cast<std::size_t>(p)] != ' ') ++p;
    while (p < n && v[static_cast<std::size_t>(p)] == ' ') ++p;
    return p;
  }

  // One key; a value when the form ends with it.
  std::optional<int> act(Key key) {
    Field& fld = cur();
    switch (key) {
      case keys::ENTER:
        if (f_ == last()) return accept(key, true);
        move_to(f_ + 1, 0);
        return std::nullopt;
      case keys::CTRL_ENTER:
        return accept(key, true);
      case keys::ESC:
        return cancel(key);
      case keys::TAB:
        move_to(f_ == last() ? 0 : f_ + 1, 0);
        return std::nullopt;
      case keys::SHIFT_TAB:
        move_to(f_ == 0 ? last() : f_ - 1, 0);
        return std::nullopt;
      case keys::UP:
      case keys::DOWN:
        vertical(key == keys::UP);
        return std::nullopt;
      case keys::CTRL_HOME:
        move_to(0, 0);
        return std::nullopt;
      case keys::CTRL_END:
        move_to(last(), s_.fields.back().length() - 1);
        return std::nullopt;
      // Cursor-only keys change p_ without a redraw; run places the cursor each time round.
      case keys::HOME:
        p_ = 0;
        return std::nullopt;
      case keys::END:
        p_ = fld.end_position();
        return std::nullopt;
      case keys::LEFT:
        if (p_ > 0) {
          --p_;
        } else if (f_ > 0) {
          move_to(f_ - 1, s_.fields[static_cast<std::size_t>(f_ - 1)].length() - 1);
        }
        return std::nullopt;
      case keys::RIGHT:
        if (p_ < fld.length() - 1) {
          ++p_;
        } else if (f_ < last()) {
          move_to(f_ + 1, 0);
        }
        return std::nullopt;
      case keys::CTRL_LEFT:
        p_ = word_left(p_);
        return std::nullopt;
      // Example: "ab   " at p 0 has no next word, so p goes to end_position 2; max stops a move
      // left when already past it.
      case keys::CTRL_RIGHT: {
        const int q = next_word(p_);
        if (q < fld.length()) {
          p_ = q;
        } else {
          p_ = std::max(p_, fld.end_position());
        }
        return std::nullopt;
      }
      case keys::INS:
        set_insert(!insert_);
        return std::nullopt;
      case keys::DEL:
        fld.erase(p_, 1);
        break;
      case keys::BACKSPACE:
        // At position 0 this lands on the previous field's end_position, but only if the current
        // field passes its check; in field 0 nothing happens.
        if (p_ > 0) {
          --p_;
        } else if (f_ == 0 || !move_to(f_ - 1, s_.fields[static_cast<std::size_t>(f_ - 1)].end_position())) {
          return std::nullopt;
        }
        // cur() rather than fld, because the move may have changed field.
        if (insert_) {
          cur().erase(p_, 1);
        } else {
          cur().value[static_cast<std::size_t>(p_)] = ' ';
        }
        break;
      case keys::CTRL_BACKSPACE: {
        // Removes the blanks before the cursor and the word before them, pulling the rest left.
        const int start = word_left(p_);
        fld.erase(start, p_ - start);
        p_ = start;
        break;
      }
      case keys::CTRL_T:
        // Up to the next word's start, or to the end when there is none.
        fld.erase(p_, next_word(p_) - p_);
        break;
      case keys::CTRL_U:
        fld.blank_from(p_);
        break;
      case keys::CTRL_Y:
        // Blanks the rest of this field and every later field; earlier fields are untouched.
        fld.blank_from(p_);
        for (int i = f_ + 1; i <= last(); ++i) {
          Field& later = s_.fields[static_cast<std::size_t>(i)];
          later.blank_from(0);
          draw_field(later, s_.inactive_attr);
        }
        break;
      case keys::CTRL_R:
        fld.value = fld.original;
        break;
      default:
        // Only the low byte is tested; type redraws itself, hence the early return.
        if (printable(key & 0xFF)) type(static_cast<char>(key & 0xFF));
        return std::nullopt;
    }
    draw_field(cur(), s_.active_attr);
    return std::nullopt;
  }

  FormState& s_;
  int f_ = 0;
  int p_ = 0;
  bool insert_ = false;
};

}  // namespace

// Also drops an earlier filter and terminating key.
void form_begin(std::uint8_t inactive_attr, std::uint8_t active_attr) {
  FormState& s = form();
  s = FormState{};
  s.begun = true;
  s.active_attr = active_attr;
  // The field being edited bright, the others in reverse video.
  s.inactive_attr = kit_console().monochrome ? reverse_attr(mono_attr(active_attr)) : inactive_attr;
  s.area = win_text_area();
}

int form_field(int row, int col, char* buffer, std::string_view format, Conversion conversion,
               FieldMode mode, int help_category) {
  FormState& s = form();
  // Fails without a form_begin since the last read, or with a null buffer.
  if (!s.begun || buffer == nullptr) return -1;
  auto layout = parse_format(format);
  if (!layout) return -1;
  Field f;
  f.row = row;
  f.col = col;
  f.buffer = buffer;
  f.conversion = conversion;
  f.help_category = help_category;
  const std::size_t length = layout->inputs.size();
  f.layout = std::move(*layout);
  if (mode == FieldMode::Clear) {
    // Clear writes length blanks and a NUL now, so the buffer needs length + 1 bytes, and it stays
    // blanked even if the form is cancelled.
    std::memset(buffer, ' ', length);
    buffer[length] = '\0';
    f.value.assign(length, ' ');
  } else {
    // Reads up to length bytes, stopping at a NUL, then pads. Example: "ab" in four positions
    // gives "ab  ".
    f.value.assign(buffer, ::strnlen(buffer, length));
    f.value.resize(length, ' ');
  }
  f.original = f.value;
  draw_field(f, s.inactive_attr);
  s.fields.push_back(std::move(f));
  return 0;
}

// Call between form_begin and form_read, since both reset it.
void form_key_filter(std::function<Key(Key)> filter, Key* terminating_key) {
  FormState& s = form();
  s.filter = std::move(filter);
  s.terminating_key = terminating_key;
}

int form_read() {
  FormState& s = form();
  // The form ends however reading ends, a thrown ProgramEnd included.
  struct End {
    FormState& s;
    ~End() { s = FormState{}; }
  } end{s};
  // With no fields this returns 0 without touching any buffer; End still resets the state.
  if (!s.begun || s.fields.empty()) return 0;
  return FormReader(s).run();
}

void print_formatted(int row, int col, std::uint8_t attr, std::string_view format,
                     std::string_view value) {
  // A value longer than the inputs is cut.
  if (auto layout = parse_format(format)) win_print_at(row, col, attr, layout->shown(value));
}

}  // namespace kv
