// Linked into every program and test executable of a sanitizer build.
// ncurses keeps its terminal description and screen buffers until the
// process ends, by design; leak checking skips them so that a program's
// exit status stays its own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libncursesw\nleak:libtinfo\nleak:newterm\nleak:initscr\n";
}
