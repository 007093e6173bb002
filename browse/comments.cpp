// The comments editor "[ Enter/Change comments below ]": up to ten lines of
// comment on the event under the cursor, stored as its CommentRecord.
#include <algorithm>
#include <cstring>
#include <string>

#include "browse/browser.h"
#include "db/access.h"
#include "screen/form.h"
#include "screen/help.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {
namespace {

constexpr std::uint8_t ATTR_EDIT_LABEL = 0x47;
constexpr std::uint8_t ATTR_EDIT_VALUE = 0x4F;
constexpr std::uint8_t ATTR_MARK = 0x4E;
constexpr int PATH_SHOWN = 64;
constexpr int REAL_NAME_ROW = 16;

void leave_editor() {
  win_close();
  cursor_hide();
  key_trap(keys::ESC, [] { abort_program(); });
  help_set_category(HELP_LIST_SCREEN);
}

void set_mark(int cursor_line, const char* mark) {
  win_print_at(LIST_FIRST_ROW + cursor_line, 4, ATTR_MARK, mark);
}

// The end of UTF-8 `text` that fits `cells`, after "..." when the front
// had to go (the end of a path tells most).
std::string tail_fitting(std::string_view text, int cells) {
  if (utf8_cells(text) <= cells) return std::string(text);
  while (!text.empty() && utf8_cells(text) > cells - 3) {
    char32_t ch;
    std::size_t length;
    utf8_decode(text, ch, length);
    text.remove_prefix(length);
  }
  return "..." + std::string(text);
}

// Row 16: the event's real path and name from the long-name map, or why
// the map cannot tell them; nothing without a map.
void show_real_names(const Browser& b, const HistoryRecord& event) {
  std::string text = b.names_problem;
  if (text.empty()) {
    if (!b.names.is_open()) return;
    const std::optional<std::string> real = event_real_path(b.names, event, b.path_width);
    if (!real) return;
    text = *real;
  }
  win_print_at(REAL_NAME_ROW, 1, ATTR_EDIT_LABEL, "Real:");
  win_print_utf8(REAL_NAME_ROW, 9, ATTR_EDIT_VALUE, tail_fitting(text, PATH_SHOWN), PATH_SHOWN);
}

}  // namespace

void comments_editor() {
  Browser& b = browser();
  const int cursor_line = b.page.cursor_line;
  const HistoryRecord& event = b.page.lines[cursor_line].record;
  const int w = b.path_width;

  key_trap(keys::ESC, {});
  CommentRecord comment{};
  char key[DB_MAX_KEY_LENGTH + 1];
  key_x21(event, w, key);
  const bool comment_existed = db_find(FILE_COMMENT, KEY_COMMENT, key, &comment) == 0;
  if (!comment_existed) {
    comment = CommentRecord{};
    for (auto& text : comment.comment) set_field(text, COMMENT_WIDTH, "");
  }
  // A stored line may have lost its NUL on disk; the form needs one.
  for (auto& text : comment.comment) text[COMMENT_WIDTH] = '\0';
  std::memcpy(comment.log_date, event.log_date, sizeof comment.log_date);
  std::memcpy(comment.log_time, event.log_time, sizeof comment.log_time);
  std::memcpy(comment.path, event.path, sizeof comment.path);
  std::memcpy(comment.file_name, event.file_name, sizeof comment.file_name);
  std::memcpy(comment.file_ext, event.file_ext, sizeof comment.file_ext);
  std::memset(comment.reserved, 0, sizeof comment.reserved);

  // The path up to its first space, over two lines of 64.
  std::string path(field_word(event.path, std::min(w, 2 * PATH_SHOWN)));
  path.resize(2 * PATH_SHOWN, ' ');
  const std::string path_lines[2] = {path.substr(0, PATH_SHOWN), path.substr(PATH_SHOWN)};

  if (win_open(win_placed_row(3), win_placed_col(2), win_placed_row(21), win_placed_col(77), BOX_DOUBLE, 0x4B,
               0x4E) == 0)
    abort_program();
  win_border_title("[ Enter/Change comments below ]", BorderAlign::Left, 0x70);
  win_border_text_bottom(5, " [F5]=Delete ", 0x70);
  win_border_text_bottom(32, " [F10]=Update ", 0x70);
  win_border_text_bottom(59, " [Esc]=Exit ", 0x70);

  const std::string date(event.log_date, 8);
  const std::string logged = date.substr(4, 2) + "/" + date.substr(6, 2) + "/" + date.substr(0, 4);
  const char* how = event.event[0] == 'C'   ? "as a change"
                    : event.event[0] == 'D' ? "as a delete"
                                            : "as an add";

  for (;;) {
    help_set_category(HELP_COMMENTS);
    form_begin(ATTR_FIELD, ATTR_FIELD_ACTIVE);
    win_print_at(1, 1, ATTR_EDIT_LABEL, "Logged:  ");
    win_print_at(1, 9, ATTR_EDIT_VALUE, logged);
    win_print_at(1, 19, ATTR_EDIT_LABEL, "  at  ");
    print_formatted(1, 25, ATTR_EDIT_VALUE, "**':'**':'**", std::string_view(event.log_time, 6));
    win_print_at(1, 35, ATTR_EDIT_LABEL, how);
    win_print_at(2, 1, ATTR_EDIT_LABEL, "Path:");
    win_print_at(2, 9, ATTR_EDIT_VALUE, path_lines[0]);
    win_print_at(3, 9, ATTR_EDIT_VALUE, path_lines[1]);
    win_print_at(4, 1, ATTR_EDIT_LABEL, "File:");
    win_print_at(4, 9, ATTR_EDIT_VALUE, std::string_view(event.file_name, 8));
    win_print_at(4, 17, ATTR_EDIT_VALUE, ".");
    win_print_at(4, 18, ATTR_EDIT_VALUE, std::string_view(event.file_ext, 3));
    win_print_at(5, 1, ATTR_EDIT_LABEL, "Comments:");
    show_real_names(b, event);
    const std::string text_format(COMMENT_WIDTH, '*');
    for (int i = 0; i < COMMENT_LINES; ++i) {
      form_field(6 + i, 2, comment.comment[i], text_format, Conversion::None, FieldMode::Keep, 0);
    }
    // The last key the form was handed tells how it ended.
    Key last = 0;
    Key terminating = 0;
    form_key_filter(
        [&last](Key k) -> Key {
          if (k == keys::F10) k = keys::CTRL_ENTER;
          last = k;
          return k == keys::F5 ? Key{0} : k;
        },
        &terminating);
    const int result = form_read();

    if (result != 0) {  // Esc: nothing stored
      leave_editor();
      return;
    }
    if (last == keys::F5 || terminating == keys::F5) {
      leave_editor();
      if (comment_existed) {
        db_delete(FILE_COMMENT);
        db_commit();  // a deleted comment stays deleted whatever happens next
        set_mark(cursor_line, " ");
      }
      return;
    }
    if (last == keys::CTRL_ENTER) {
      leave_editor();
      if (comment_existed) {
        db_change(FILE_COMMENT, &comment);
      } else {
        db_add(FILE_COMMENT, &comment);
      }
      db_commit();  // a stored comment survives whatever happens next
      set_mark(cursor_line, "*");
      return;
    }
    // Enter on the last line: the form again, with the lines as typed.
  }
}

}  // namespace kv
