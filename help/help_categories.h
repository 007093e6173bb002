// The help categories the programs show: the number of the text F1 opens
// on a screen or in a form field. The programs set them, kvhelpc refuses a
// help source that lacks any of them, and the tests look each up in the
// built KV.HLP. Categories reached only through cross-references are the
// help source's own affair (100 and up).
#pragma once

namespace kv {

enum HelpCategory : int {
  // kvreport
  HELP_REPORT_SCREEN = 8,
  // kvbrowse: the list screen (also while the options form and the comments
  // editor are open), the options form's fields, the comments editor, the
  // disk space view.
  HELP_LIST_SCREEN = 12,
  HELP_OPTIONS_FILE = 13,
  HELP_OPTIONS_PATH = 14,
  HELP_OPTIONS_FROM = 15,
  HELP_OPTIONS_TO = 16,
  HELP_OPTIONS_EVENT = 17,
  HELP_OPTIONS_SEQUENCE = 18,
  HELP_COMMENTS = 19,
  HELP_DISK_SPACE = 20,
  // kvreport: the criteria form's fields.
  HELP_REPORT_FILE = 25,
  HELP_REPORT_PATH = 26,
  HELP_REPORT_FROM = 27,
  HELP_REPORT_TO = 28,
  HELP_REPORT_EVENT = 29,
  HELP_REPORT_SEQUENCE = 30,
  HELP_REPORT_COMMENTS = 31,
  HELP_REPORT_NOTES = 32,
  HELP_REPORT_LINES = 33,
};

inline constexpr HelpCategory HELP_CATEGORIES_SHOWN[] = {
    HELP_REPORT_SCREEN,   HELP_LIST_SCREEN,     HELP_OPTIONS_FILE,   HELP_OPTIONS_PATH,
    HELP_OPTIONS_FROM,    HELP_OPTIONS_TO,      HELP_OPTIONS_EVENT,  HELP_OPTIONS_SEQUENCE,
    HELP_COMMENTS,        HELP_DISK_SPACE,      HELP_REPORT_FILE,    HELP_REPORT_PATH,
    HELP_REPORT_FROM,     HELP_REPORT_TO,       HELP_REPORT_EVENT,   HELP_REPORT_SEQUENCE,
    HELP_REPORT_COMMENTS, HELP_REPORT_NOTES,    HELP_REPORT_LINES,
};

}  // namespace kv
