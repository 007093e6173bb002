// The terminal backend: the only module that talks to ncurses. The cells
// are shown as wide characters (code page 437 -> Unicode) in colour pairs;
// terminal keys are decoded into PC key codes.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "screen/terminal_console.h"
#include "screen/terminfo.h"

namespace kv {

namespace {

// What a fatal signal needs to give the terminal back: prepared while the
// terminal is set up, used only through async-signal-safe calls.
struct EmergencyRestore {
  bool armed = false;
  termios saved{};
  char reset[256] = {};
  std::size_t reset_length = 0;
  struct sigaction previous[5];
};
EmergencyRestore emergency;
const int FATAL_SIGNALS[5] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

extern "C" void on_fatal_signal(int sig) {
  if (emergency.armed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &emergency.saved);
    ssize_t ignored = write(STDOUT_FILENO, emergency.reset, emergency.reset_length);
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// A terminfo string capability, or nullptr when the terminal has none.
const char* capability(const char* name) {
  const char* value = tigetstr(name);
  return value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

void add_capability(std::string& reset, const char* name) {
  if (const char* value = capability(name)) reset += value;
}

// PC colour number -> curses colour number (curses swaps blue and red,
// cyan and brown).
constexpr short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Escape sequences terminals send that their terminfo entry may not name.
struct KeySequence {
  const char* sequence;
  Key key;
};
constexpr KeySequence EXTRA_SEQUENCES[] = {
    {"\033[A", keys::UP},          {"\033[B", keys::DOWN},        {"\033[C", keys::RIGHT},
    {"\033[D", keys::LEFT},        {"\033OA", keys::UP},          {"\033OB", keys::DOWN},
    {"\033OC", keys::RIGHT},       {"\033OD", keys::LEFT},        {"\033[H", keys::HOME},
    {"\033[F", keys::END},         {"\033OH", keys::HOME},        {"\033OF", keys::END},
    {"\033[1~", keys::HOME},       {"\033[4~", keys::END},        {"\033[7~", keys::HOME},
    {"\033[8~", keys::END},        {"\033[2~", keys::INS},        {"\033[3~", keys::DEL},
    {"\033[5~", keys::PGUP},       {"\033[6~", keys::PGDN},       {"\033[Z", keys::SHIFT_TAB},
    {"\033[1;5A", keys::CTRL_UP},  {"\033[1;5B", keys::CTRL_DOWN}, {"\033[1;5C", keys::CTRL_RIGHT},
    {"\033[1;5D", keys::CTRL_LEFT}, {"\033[1;5H", keys::CTRL_HOME}, {"\033[1;5F", keys::CTRL_END},
    {"\033[5;5~", keys::CTRL_PGUP}, {"\033[6;5~", keys::CTRL_PGDN}, {"\033Oa", keys::CTRL_UP},
    {"\033Ob", keys::CTRL_DOWN},   {"\033Oc", keys::CTRL_RIGHT},  {"\033Od", keys::CTRL_LEFT},
    {"\033OP", keys::F1},          {"\033OQ", keys::F2},          {"\033OR", keys::F3},
    {"\033OS", keys::F4},          {"\033[11~", keys::F1},        {"\033[12~", keys::F2},
    {"\033[13~", keys::F3},        {"\033[14~", keys::F4},        {"\033[15~", keys::F5},
    {"\033[17~", keys::F6},        {"\033[18~", keys::F7},        {"\033[19~", keys::F8},
    {"\033[20~", keys::F9},        {"\033[21~", keys::F10},
};
constexpr int FIRST_OWN_KEYCODE = 0x6000;

enum class Colours { Mono, Eight, Sixteen };

class TerminalConsole : public Console {
 public:
  ~TerminalConsole() override { shutdown(); }

  // Sets the terminal up; returns an error line, empty on success.
  std::string start() {
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    if (tcgetattr(STDIN_FILENO, &emergency.saved) != 0) return "Cannot read the terminal settings.";
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) return unusable_type();
    active_ = true;
    if (LINES < SCREEN_ROWS || COLS < SCREEN_COLS) {
      std::string error = too_small(COLS, LINES);
      shutdown();
      return error;
    }
    raw();
    noecho();
    nonl();
    set_escdelay(25);
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    choose_colours();
    define_keys();
    const char* kbs = capability("kbs");
    backspace_is_ctrl_h_ = kbs != nullptr && std::strcmp(kbs, "\b") == 0;
    arm_emergency_restore();
    ::clear();
    drawn_valid_ = false;
    flush();
    return {};
  }

  static std::string unusable_type() {
    const char* term = std::getenv("TERM");
    return std::string("Cannot use the terminal type \"") + (term ? term : "") +
           "\": it must be known and able to place the cursor.";
  }

  static std::string too_small(int cols, int rows) {
    return "The terminal must be at least 80 columns wide and 25 rows high (it is " +
           std::to_string(cols) + " x " + std::to_string(rows) + ").";
  }

  bool key_waiting() override {
    if (!active_) return false;
    if (pending_ != 0) return true;
    // A key typed is noticed at most KEY_POLL late; a program that polls
    // between units of work pays a system call per poll no more often.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_key_poll_ < KEY_POLL) return false;
    last_key_poll_ = now;
    wtimeout(stdscr, 0);
    pending_ = next_key();
    return pending_ != 0;
  }

  Key read_key() override {
    if (!active_) return keys::ENTER;
    if (frame_owed_) draw_frame();
    if (pending_ != 0) {
      Key k = pending_;
      pending_ = 0;
      return k;
    }
    // Wait in short steps so that a break signal ends the wait.
    wtimeout(stdscr, 100);
    for (;;) {
      if (break_flag_raised()) return 0;
      if (hung_up_) return keys::ESC;
      Key k = next_key();
      if (k != 0) return k;
      if (resize_event_) {
        resize_event_ = false;
        return 0;  // the kit gives the resize to the program
      }
      if (input_hung_up()) {
        // The terminal's other end has closed: ncurses now returns "no key"
        // at once, every time, so this wait would spin for ever holding
        // the history's lock. Taken as SIGHUP: the break flag ends the
        // program through its abort path, and every later wait for a key
        // (a box on that path) gets Esc at once.
        hung_up_ = true;
        break_flag_raise();
      }
    }
  }

  bool frame_due() const override {
    return !active_ || std::chrono::steady_clock::now() - last_frame_ >= FRAME;
  }

  ScreenSize terminal_size() const override {
    if (!active_) return cells.size();
    return {std::max(LINES, SCREEN_ROWS), std::max(COLS, SCREEN_COLS)};
  }

  static bool input_hung_up() {
    pollfd input{fileno(stdin), POLLIN, 0};
    return poll(&input, 1, 0) == 1 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  void drop_type_ahead() override {
    pending_ = 0;
    if (active_) flushinp();
  }

  void beep() override {
    if (active_) ::beep();
  }

  // A program that polls the keyboard between units of work (kvapply's
  // merge, kvreport's print loop) flushes on every poll, up to a million
  // times a run; drawing each would make a run at a terminal many times
  // slower than one without. A flush within FRAME of the last drawing only
  // marks the frame owed: it is drawn by the next flush after FRAME,
  // before every wait for a key, and at shutdown.
  void flush() override {
    if (!active_) return;
    if (drawn_valid_ && std::chrono::steady_clock::now() - last_frame_ < FRAME) {
      frame_owed_ = true;
      return;
    }
    draw_frame();
  }

  void shutdown() override {
    if (!active_) return;
    if (frame_owed_) draw_frame();
    active_ = false;
    disarm_emergency_restore();
    curs_set(1);
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }

 private:
  static constexpr auto FRAME = std::chrono::milliseconds(40);
  static constexpr auto KEY_POLL = std::chrono::milliseconds(10);

  // Shows the cells and the cursor: only the cells that changed since the
  // last frame.
  void draw_frame() {
    frame_owed_ = false;
    last_frame_ = std::chrono::steady_clock::now();
    if (drawn_.size() != cells.size()) {
      drawn_.resize(cells.size());
      drawn_valid_ = false;
    }
    bool changed = !drawn_valid_;
    for (int r = 0; r < rows(); ++r) {
      // In a row with a double-width character a change to one half
      // changes how the other shows: such a row is drawn whole.
      bool row_changed = !drawn_valid_, row_wide = false;
      for (int c = 0; c < cols(); ++c) {
        const Cell& cell = cells[r][c];
        const Cell& old = drawn_[r][c];
        row_changed |= cell.ch != old.ch || cell.attr != old.attr || cell.wide != old.wide;
        row_wide |= cell.wide != 0 || old.wide != 0;
      }
      if (!row_changed) continue;
      for (int c = 0; c < cols(); ++c) {
        const Cell& cell = cells[r][c];
        Cell& old = drawn_[r][c];
        if (drawn_valid_ && !row_wide && cell.ch == old.ch && cell.attr == old.attr) continue;
        draw_cell(r, c, cell);
        old = cell;
      }
      changed = true;
    }
    drawn_valid_ = true;
    int visibility = !cursor_visible ? 0 : cursor_shape == CursorShape::Large ? 2 : 1;
    if (visibility != drawn_visibility_) {
      curs_set(visibility);
      drawn_visibility_ = visibility;
      changed = true;
    }
    if (cursor_row != drawn_row_ || cursor_col != drawn_col_) {
      drawn_row_ = cursor_row;
      drawn_col_ = cursor_col;
      changed = true;
    }
    if (!changed) return;
    move(cursor_row, cursor_col);
    refresh();
  }

  void choose_colours() {
    const char* no_color = std::getenv("NO_COLOR");
    colours_ = Colours::Mono;
    if ((no_color == nullptr || *no_color == '\0') && has_colors() && start_color() == OK) {
      if (COLORS >= 16 && COLOR_PAIRS >= 128) colours_ = Colours::Sixteen;
      else if (COLORS >= 8 && COLOR_PAIRS >= 64) colours_ = Colours::Eight;
    }
    monochrome = colours_ == Colours::Mono;
    if (monochrome) return;
    // Pair n = foreground * 8 + background; pair 0 (black on black) is the
    // terminal's default pair, made black on black.
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
    int foregrounds = colours_ == Colours::Sixteen ? 16 : 8;
    for (int fg = 0; fg < foregrounds; ++fg) {
      for (int bg = 0; bg < 8; ++bg) {
        if (fg == 0 && bg == 0) continue;
        auto colour = static_cast<short>(CURSES_COLOUR[fg & 7] + (fg & 8));
        init_pair(static_cast<short>(fg * 8 + bg), colour, CURSES_COLOUR[bg]);
      }
    }
  }

  // A double-width character at (row, col) that shows whole: its right
  // half follows it and it is not hidden (monochrome black on black).
  bool shows_double(int row, int col) const {
    if (col < 0 || col + 1 >= cols()) return false;
    const Cell& cell = cells[row][col];
    if (cell.wide == 0 || cell.wide == WIDE_RIGHT_HALF || unicode_columns(cell.wide) != 2) return false;
    if (colours_ == Colours::Mono && (cell.attr & 0x7F) == 0) return false;
    return cells[row][col + 1].wide == WIDE_RIGHT_HALF;
  }

  void draw_cell(int row, int col, const Cell& cell) {
    if (cell.wide == WIDE_RIGHT_HALF && shows_double(row, col - 1)) return;  // drawn with its left half
    int fg = cell.attr & 0x0F;
    int bg = (cell.attr >> 4) & 0x07;
    attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    char32_t shown_char = cp437_to_unicode(cell.ch);
    if (cell.wide == WIDE_RIGHT_HALF) {
      shown_char = U' ';  // a half without its character
    } else if (cell.wide != 0) {
      const bool lone_double = unicode_columns(cell.wide) == 2 && !shows_double(row, col);
      shown_char = lone_double ? U'?' : cell.wide;
    }
    switch (colours_) {
      case Colours::Sixteen: pair = static_cast<short>(fg * 8 + bg); break;
      case Colours::Eight:
        pair = static_cast<short>((fg & 7) * 8 + bg);
        if (fg & 8) attrs |= A_BOLD;
        break;
      case Colours::Mono:
        if (bg != 0) attrs |= A_REVERSE;
        if (fg & 8) attrs |= A_BOLD;
        if (fg == 0 && bg == 0) shown_char = U' ';  // black on black shows nothing
        break;
    }
    wchar_t text[2] = {static_cast<wchar_t>(shown_char), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(row, col, &cc);
  }

  void define_keys() {
    int own = FIRST_OWN_KEYCODE;
    for (const KeySequence& s : EXTRA_SEQUENCES) {
      int code = key_defined(s.sequence);
      if (code == 0) {
        code = own++;
        if (define_key(s.sequence, code) != OK) continue;
      }
      if (code > 0) extra_keys_[code] = s.key;
    }
  }

  void arm_emergency_restore() {
    std::string reset;
    add_capability(reset, "sgr0");
    add_capability(reset, "cnorm");
    add_capability(reset, "rmkx");
    add_capability(reset, "rmcup");
    if (reset.size() >= sizeof emergency.reset) reset.clear();
    std::memcpy(emergency.reset, reset.data(), reset.size());
    emergency.reset_length = reset.size();
    struct sigaction action{};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 5; ++i) sigaction(FATAL_SIGNALS[i], &action, &emergency.previous[i]);
    emergency.armed = true;
  }

  static void disarm_emergency_restore() {
    if (!emergency.armed) return;
    emergency.armed = false;
    for (int i = 0; i < 5; ++i) sigaction(FATAL_SIGNALS[i], &emergency.previous[i], nullptr);
  }

  // One decoded key, 0 when none came (timeout) or it has no PC code.
  Key next_key() {
    wint_t wch = 0;
    int result = wget_wch(stdscr, &wch);
    if (result == ERR) return 0;
    if (result == KEY_CODE_YES) {
      if (wch == KEY_RESIZE) {
        // A program that follows the terminal lays its screen out again
        // (the kit's resize handler); until then, and for one that keeps
        // 80 x 25, the cells are shown as they are, cut off by a smaller
        // terminal.
        resized = true;
        resize_event_ = true;
        redraw_all();
        return 0;
      }
      return function_key(static_cast<int>(wch));
    }
    return character_key(wch);
  }

  Key function_key(int code) const {
    auto it = extra_keys_.find(code);
    if (it != extra_keys_.end()) return it->second;
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
      return static_cast<Key>(((keys::F1 >> 8) + (code - KEY_F(1))) << 8);
    }
    switch (code) {
      case KEY_UP: return keys::UP;
      case KEY_DOWN: return keys::DOWN;
      case KEY_LEFT: return keys::LEFT;
      case KEY_RIGHT: return keys::RIGHT;
      case KEY_HOME: return keys::HOME;
      case KEY_END: return keys::END;
      case KEY_PPAGE: return keys::PGUP;
      case KEY_NPAGE: return keys::PGDN;
      case KEY_IC: return keys::INS;
      case KEY_DC: return keys::DEL;
      case KEY_BTAB: return keys::SHIFT_TAB;
      case KEY_BACKSPACE: return keys::BACKSPACE;
      case KEY_ENTER: return keys::ENTER;
      default: return 0;
    }
  }

  Key character_key(wint_t ch) const {
    switch (ch) {
      case 27: return keys::ESC;
      case 13: return keys::ENTER;
      case 10: return keys::CTRL_ENTER;
      case 9: return keys::TAB;
      case 127: return keys::BACKSPACE;
      // Backspace sends DEL on most terminals, and Ctrl-Backspace then
      // sends Ctrl-H.
      case 8: return backspace_is_ctrl_h_ ? keys::BACKSPACE : keys::CTRL_BACKSPACE;
      default: break;
    }
    if (ch >= 1 && ch <= 26) {  // Ctrl-letter: the letter's scan code
      Key letter = keys::of_char(static_cast<char>('a' + ch - 1));
      return static_cast<Key>((letter & 0xFF00) | ch);
    }
    if (ch < 32) return 0;
    if (ch < 127) return keys::of_char(static_cast<char>(ch));
    int byte = unicode_to_cp437(static_cast<char32_t>(ch));
    return byte < 0 ? 0 : static_cast<Key>(byte);
  }

  // A resize: everything is drawn again from the cells.
  void redraw_all() {
    ::clear();
    drawn_valid_ = false;
    drawn_row_ = -1;
    flush();
  }

  SCREEN* screen_ = nullptr;
  bool active_ = false;
  Colours colours_ = Colours::Mono;
  bool backspace_is_ctrl_h_ = false;
  std::map<int, Key> extra_keys_;
  Key pending_ = 0;
  CellGrid drawn_;  // what the terminal shows: the cells at the last flush
  bool resize_event_ = false;  // a resize came during read_key's wait
  bool hung_up_ = false;  // the terminal went away (read_key)
  std::chrono::steady_clock::time_point last_frame_{};
  bool frame_owed_ = false;  // cells changed since the last frame may not be shown
  std::chrono::steady_clock::time_point last_key_poll_{};
  bool drawn_valid_ = false;
  int drawn_visibility_ = -1;
  int drawn_row_ = -1, drawn_col_ = -1;
};

}  // namespace

bool clear_terminal_screen() { return isatty(STDOUT_FILENO) && terminal_type_clear_screen(); }

ConsoleChoice make_platform_console() {
  ConsoleChoice choice;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    choice.console = std::make_unique<HeadlessConsole>();
    return choice;
  }
  // A terminal type that is unknown, or cannot place the cursor (TERM=dumb),
  // would show a garbled screen: refused before the terminal is touched.
  if (!terminal_type_can_draw()) {
    choice.error = TerminalConsole::unusable_type();
    return choice;
  }
  // Checked before the terminal is touched, so a too small one is left as
  // it was.
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0 &&
      (size.ws_col < SCREEN_COLS || size.ws_row < SCREEN_ROWS)) {
    choice.error = TerminalConsole::too_small(size.ws_col, size.ws_row);
    return choice;
  }
  auto terminal = std::make_unique<TerminalConsole>();
  std::string error = terminal->start();
  if (!error.empty()) {
    choice.error = error;
    return choice;
  }
  choice.console = std::move(terminal);
  return choice;
}

}  // namespace kv
