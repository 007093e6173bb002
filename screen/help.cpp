/*
 * Keeps the current help category and a bounded history of earlier ones, and shows a help window
 * for that category on F1. help_bind records the file name and attributes and installs the F1 trap
 * and a window-closed hook. help_set_category pushes the previous category before setting the new
 * one. help_show builds a HelpWindow, whose constructor and destructor set up and undo the window,
 * the trap suspension and the current category; run loads the help file and pages through the
 * category, following cross-references the user picks.
 */
#include "screen/help.h"

#include <cctype>
#include <optional>

#include "screen/console.h"
#include "screen/help_file.h"
#include "screen/window.h"

namespace kv {

namespace {

constexpr int HELP_TOP = 3, HELP_LEFT = 8, HELP_BOTTOM = 21, HELP_RIGHT = 71;
constexpr int PROMPT_OFFSET = 52;
constexpr std::size_t STACK_LIMIT = 20;
constexpr const char* PRESS_A_KEY = "\nPress a key to continue.";

struct HelpState {
  bool bound = false;
  std::string file_name;
  HelpAttributes attrs;
  std::function<void()> on_open;
  int current = 0;
  std::vector<int> stack;  // oldest first
  bool open = false;
};

HelpState& help() {
  static HelpState state;
  return state;
}

// Category 0 is never pushed, so the history holds only real categories. Example: with 20 entries
// a push drops the oldest and the size stays 20.
void push_current(HelpState& s) {
  if (s.current == 0) return;
  if (s.stack.size() == STACK_LIMIT) s.stack.erase(s.stack.begin());
  s.stack.push_back(s.current);
}

// A window closing onto category 0 leaves the current category as it is.
void on_window_closed(int category_beneath) {
  if (category_beneath != 0) help().current = category_beneath;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The help window while it is open: everything that must be undone on the
// way out, a thrown ProgramEnd included.
class HelpWindow {
 public:
  // Setting open first makes help_show refuse a nested request. Traps stay suspended for the
  // window's whole life.
  explicit HelpWindow(HelpState& s) : s_(s), remembered_(s.current) {
    s_.open = true;
    traps_suspend();
    opened_ = win_open(win_placed_row(HELP_TOP), win_placed_col(HELP_LEFT), win_placed_row(HELP_BOTTOM),
                       win_placed_col(HELP_RIGHT), BOX_SINGLE, s.attrs.window, s.attrs.window) != 0;
  }
  ~HelpWindow() {
    if (opened_) {
      cursor_show();
      win_close();
    }
    traps_resume();
    // Undoes any category change made by on_open or window hooks while help was open.
    s_.current = remembered_;
    s_.open = false;
  }
  HelpWindow(const HelpWindow&) = delete;
  HelpWindow& operator=(const HelpWindow&) = delete;

  void run() {
    if (!opened_) return;
    win_border_title("[ Help ]", BorderAlign::Centre, s_.attrs.window);
    if (s_.on_open) s_.on_open();
    cursor_hide();
    int category = s_.current;
    // With no current category, falls back to the most recent one in the history.
    for (auto it = s_.stack.rbegin(); category == 0 && it != s_.stack.rend(); ++it) category = *it;
    if (category == 0) {
      message("No help category defined.");
      return;
    }
    if (!file_.load(help_locate(s_.file_name))) {
      message("Help file not found:  " + s_.file_name);
      return;
    }
    const auto entry = file_.find(category);
    if (!entry) {
      message("Help category not found:  " + std::to_string(category));
      return;
    }
    show_pages(*entry);
  }

 private:
  void message(const std::string& text) {
    win_clear();
    win_set_attr(s_.attrs.text);
    win_goto(0, 0);
    win_print(text + PRESS_A_KEY);
    kbd_read_key();
  }

  std::uint8_t bar_attr() const {
    return kit_console().monochrome ? reverse_attr(mono_attr(s_.attrs.xref)) : s_.attrs.xref_bar;
  }

  void draw_ref(const HelpXref& ref, std::uint8_t attr) { win_print_at(ref.row, ref.col, attr, ref.name); }

  // Draws a page; returns the cross-references that are on the screen.
  std::vector<HelpXref> draw(const HelpPage& page) {
    win_clear();
    for (std::size_t r = 0; r < page.lines.size() && r < static_cast<std::size_t>(HELP_PAGE_ROWS); ++r)
      win_print_at(static_cast<int>(r), 0, s_.attrs.text, page.lines[r]);
    std::vector<HelpXref> refs;
    for (const auto& ref : page.xrefs) {
      // References outside the page area are neither drawn nor selectable.
      if (ref.row >= HELP_PAGE_ROWS || ref.col >= HELP_PAGE_COLS) continue;
      draw_ref(ref, s_.attrs.xref);
      refs.push_back(ref);
    }
    const std::string border(5, '\xC4');
    std::string prompt;
    // Every prompt is nine characters, so each fully covers the last at the same border offset.
    if (page.number == 0 && !page.more) {
      prompt = std::string(9, '\xC4');
    } else if (page.number == 0) {
      prompt = border + "PgDn";
    } else if (!page.more) {
      prompt = border + "PgUp";
    } else {
      prompt = "PgUp/PgDn";
    }
    win_border_text_bottom(PROMPT_OFFSET, prompt, s_.attrs.window);
    return refs;
  }

  // The selection bar over the page's cross-references. Returns the index
  // chosen with Enter, or nullopt with the key that ended the selection.
  std::optional<std::size_t> select(const std::vector<HelpXref>& refs, std::size_t& bar, Key& ended) {
    for (;;) {
      draw_ref(refs[bar], bar_attr());
      const Key key = kbd_read_key();
      draw_ref(refs[bar], s_.attrs.xref);
      const std::size_t n = refs.size();
      switch (key) {
        case keys::ENTER:
          return bar;
        case keys::ESC:
        case keys::PGUP:
        case keys::PGDN:
          ended = key;
          return std::nullopt;
        case keys::UP:
        case keys::LEFT:
          // Wraps: Up at 0 goes to n - 1.
          bar = (bar + n - 1) % n;
          break;
        case keys::DOWN:
        case keys::RIGHT:
          bar = (bar + 1) % n;
          break;
        case keys::HOME:
          bar = 0;
          break;
        case keys::END:
          bar = n - 1;
          break;
        default: {
          const int c = std::toupper(key & 0xFF);
          if (c < 0x21 || c > 0x7E) break;
          // A non-blank printable key jumps, ignoring case, to the next reference starting with
          // it. The search begins after the bar and wraps, and k reaching n tests the bar's own
          // entry last.
          for (std::size_t k = 1; k <= n; ++k) {
            const std::size_t i = (bar + k) % n;
            if (std::toupper(static_cast<unsigned char>(refs[i].name[0])) == c) {
              bar = i;
              break;
            }
          }
        }
      }
    }
  }

  // The outer loop draws a page and resets the bar, and the inner loop reads keys until the page
  // changes or Esc returns. A chosen reference restarts at page 0 of its category, or of the
  // current one if its name is not found.
  void show_pages(const HelpIndexEntry& start) {
    std::uint32_t category_offset = start.offset;
    HelpPage page = file_.page(category_offset, 0);
    for (;;) {
      const auto refs = draw(page);
      std::size_t bar = 0;
      for (;;) {
        Key key = 0;
        if (refs.empty()) {
          key = kbd_read_key();
        } else if (auto chosen = select(refs, bar, key)) {
          if (const auto target = file_.find_name(refs[*chosen].name)) {
            category_offset = target->offset;
          } else {
            message("Help category not found:  " + refs[*chosen].name);
          }
          page = file_.page(category_offset, 0);
          break;
        }
        if (key == keys::ESC) return;
        int want = page.number;
        if (key == keys::PGUP && page.number > 0) want = page.number - 1;
        if (key == keys::PGDN && page.more) want = page.number + 1;
        // PgUp on page 0, PgDn on the last page, or any other key goes back for another key
        // without a redraw.
        if (want == page.number) continue;
        HelpPage next = file_.page(category_offset, want);
        // A request that returns the same page number leaves the page as it is.
        if (next.number != page.number) {
          page = std::move(next);
          break;
        }
      }
    }
  }

  HelpState& s_;
  int remembered_;
  bool opened_ = false;
  HelpFile file_;
};

}  // namespace

void help_bind(const std::string& file_name, const HelpAttributes& attrs, std::function<void()> on_open) {
  HelpState& s = help();
  s.bound = true;
  // Stored upper-cased, which is how the not-found message shows it.
  s.file_name = upper(file_name);
  s.attrs = attrs;
  s.on_open = std::move(on_open);
  key_trap(keys::F1, [] { help_show(); }, 0);
  set_window_closed_hook(on_window_closed);
}

void help_unbind() {
  if (kit_installed()) {
    key_trap(keys::F1, nullptr);
    set_window_closed_hook(nullptr);
  }
  // The state is cleared even when the kit is not installed.
  help() = HelpState{};
}

void help_set_category(int category) {
  HelpState& s = help();
  // The category being replaced goes onto the history first.
  push_current(s);
  s.current = category;
  if (kit_installed()) {
    win_set_help_category(category);
    set_window_closed_hook(on_window_closed);
  }
}

int help_category() { return help().current; }

std::vector<int> help_category_stack() { return help().stack; }

void help_show() {
  HelpState& s = help();
  // Does nothing when unbound, when help is already open, or when the kit is not installed.
  if (!s.bound || s.open || !kit_installed()) return;
  HelpWindow window(s);
  window.run();
}

}  // namespace kv
