#include "apply/history_create.h"

#include <algorithm>
#include <string>

#include "apply/merge.h"
#include "apply/question.h"
#include "apply/screen_layout.h"
#include "db/access.h"
#include "model/abort_messages.h"
#include "model/history_schema.h"
#include "model/session.h"
#include "screen/skeleton.h"
#include "screen/window.h"

namespace kv {

namespace {

constexpr int WIDTH_ROW = 14, WIDTH_COLUMN = 25;
constexpr int LARGEST_ROW = 2, LARGEST_COLUMN = 25;

bool ask_build() {
  return ask_yes_no(15, 21, 18, 59,
                    " History file(s) do not exists..."
                    "\n        Do you want to build them? ",
                    'Y');
}

// Building a new history over some of the old one's files needs a person's
// yes: without one, the run stops and says why.
void refuse_rebuild_unattended(const HistorySession& history) {
  if (kit_console().interactive()) return;
  std::string missing;
  for (const std::string& name : history.missing_files()) missing += (missing.empty() ? "" : ", ") + name;
  show_message_box(12, 9, 18, 70, 5,
                   " The history " + history_schema().history_name + " is incomplete: " + missing +
                       "\n missing. No new history is built without a person to"
                       "\n answer: run kvapply at a terminal to build one (the old"
                       "\n files are then moved aside), or restore the files.");
  screen_clear();
  cursor_show();
  abort_program();
}

// Says where the old history's files went, in a box and, once the
// terminal is given back, on standard error.
void tell_moved_aside(const std::string& directory) {
  const std::string text = " The files of the old history were moved to " + directory + "/.";
  show_message_box(12, 9, 16, 70, 3, text);
  current_run().deferred_errors += "kvapply: the files of the old history were moved to " + directory + "/\n";
}

void show_largest(int largest) {
  win_goto(LARGEST_ROW, LARGEST_COLUMN);
  win_printf("%d", largest);
}

// A trailing blank clears the last digit when the number gets shorter.
void show_width(int width) {
  win_goto(WIDTH_ROW, WIDTH_COLUMN);
  win_printf("%d%s", width, " ");
}

}  // namespace

int choose_path_width(Loader& loader) {
  open_question_window(3, 10, 20, 70);
  win_print(" Finding largest path name in Base file...");
  win_print("\n\n       Largest path:");

  BaseFileReader reader;
  if (!reader.open(loader.base_name)) fail_with_message(loader, MSG_BASE_UNREADABLE);
  int largest = PATH_WIDTH_MIN;
  show_largest(largest);
  BaseLine line;
  while (reader.read(line)) {
    if (!line.is_directory()) continue;
    const int length = line.directory_path_length();
    if (length > largest) {
      largest = length;
      show_largest(largest);
    }
  }
  if (reader.error() != 0) fail_reading_base(loader, reader);
  reader.close();

  win_goto(4, 0);
  win_print("   The largest path stated above is the minimum size that");
  win_print("\n   the database can be created as.  You can change this");
  win_print("\n   size by using the up and down arrows.  Making it");
  win_print("\n   larger will provide for future expansion at the");
  win_print("\n   expense of disk space and performance.  Once created");
  win_print("\n   it can only be changed by using the 'Delete old");
  win_print("\n   records' option from the main menu.");
  win_print("\n\n   Use up/down arrows to adjust and ENTER when done.");

  // A width from the command line starts the choice; without a person it
  // is the choice, 130 included (the arrows stop at 129).
  int chosen = std::max(loader.requested_width, largest);
  const bool taken_as_given = loader.requested_width != 0 && !kit_console().interactive();
  if (taken_as_given) show_width(chosen);
  while (!taken_as_given) {
    // 129 is the most the arrows reach; only a longer path gives 130.
    if (chosen >= PATH_WIDTH_MAX) chosen = PATH_WIDTH_MAX - 1;
    if (chosen < largest) chosen = largest;
    show_width(chosen);
    // Waits for the key (the number stands until one arrives).
    const Key key = kbd_read_key();
    if (key == keys::UP) {
      ++chosen;
    } else if (key == keys::DOWN) {
      --chosen;
    } else if (key == keys::ESC || key == keys::CTRL_C) {
      abort_quietly(loader);
    } else if (key == keys::ENTER) {
      break;
    }
  }
  win_close();
  tell_maintenance_command();
  const int width = std::min(chosen, PATH_WIDTH_MAX);
  log_unattended(" Finding largest path name in Base file...\n Largest path: " +
                 std::to_string(largest) + "\n No person at a terminal: the path width taken is " +
                 std::to_string(width) + ".");
  return width;
}

int open_or_create_history(Loader& loader) {
  HistorySession& history = loader.history;
  const HistoryPresence presence = history.presence();
  if (presence != HistoryPresence::All) {
    if (presence == HistoryPresence::Some) refuse_rebuild_unattended(history);
    if (!ask_build()) return 1;
    if (presence == HistoryPresence::Some) tell_moved_aside(history.move_aside());
    win_print_at(apply_screen::RUN_ROW_LAST, apply_screen::NONE_COLUMN, apply_screen::ATTR_VALUE,
                 "**none**");
    const int width = choose_path_width(loader);
    set_path_width(width);
    history.create();
    loader.new_history = true;
  }
  history.bulk();
  history.open();
  cursor_hide();
  apply_run(loader);
  shut_down(loader);
  return 0;
}

}  // namespace kv
