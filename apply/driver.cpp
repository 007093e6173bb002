// kvapply's driver: command line, screen, recognition, quit keys, the work
// (history_create), and the end with the totals.
#include <cstdio>
#include <string>

#include "apply/history_create.h"
#include "apply/kvapply.h"
#include "apply/loader.h"
#include "apply/screen_layout.h"
#include "db/access.h"
#include "model/abort_messages.h"
#include "model/base_file.h"
#include "model/history_schema.h"
#include "screen/skeleton.h"
#include "screen/system_error_box.h"
#include "screen/window.h"

namespace kv {

// The counters are cast to long long to match %lld; the fixed text and four numbers of at most 20
// characters each fit in the 256 bytes.
std::string totals_text(const ApplyTotals& t) {
  char text[256];
  std::snprintf(text, sizeof text,
                "\n\nTotals of application of TALLIMORE run:"
                "\n\n      Additions:      %lld"
                "\n      Changes:        %lld"
                "\n      Deletions:      %lld"
                "\n\n      Total On File:  %lld\n\n",
                static_cast<long long>(t.additions), static_cast<long long>(t.changes),
                static_cast<long long>(t.deletions), static_cast<long long>(t.total_on_file));
  return text;
}

ProgramInfo apply_program_info(ApplyOptions& options) {
  ProgramInfo info;
  info.usage = APPLY_USAGE;
  info.command_line = base_file_command_line(
      "kvapply",
      "Applies the run listed in BASEFILE to its history, creating the history first when it is "
      "missing, and prints the totals.",
      "the run was applied, or building a missing history was declined");
  // The callback captures options by reference, so options must outlive info; main keeps both for
  // the whole run.
  info.command_line.options.push_back(
      {"width", 'w', "N",
       "path width (16-130) of a history created without a person at the terminal, instead of "
       "the longest directory path of BASEFILE (never less than that); at a terminal the width "
       "choice starts from N; kvmaint --width changes the width of an existing history",
       [&options](const std::string& value) -> std::string {
         const auto width = parse_path_width(value);
         // A nonempty return is the option's error text; an empty string accepts the value.
         if (!width) return "takes a number from 16 to 130";
         options.width = *width;
         return {};
       }});
  return info;
}

void apply_main(Console& console, ProgramStarter& starter, std::ostream& out, int argc,
                const char* const* argv, const ApplyOptions& options) {
  // Without a base file name the usage goes out before any screen or database work, with status 1.
  if (argc < 2) {
    out << APPLY_USAGE;
    out.flush();
    throw ProgramEnd{1};
  }
  // A clean engine and schema, whatever an earlier run in this process left.
  db_reset_state();
  schema_reset();

  ProgramRun& run = begin_run(console, starter, out, argc, argv);
  Loader loader;
  loader.requested_width = options.width;
  install_system_error_box();
  screen_clear();

  open_frame(apply_screen::TITLE, apply_screen::TITLE_COLUMN,
             {{apply_screen::LEGEND_QUIT, apply_screen::LEGEND_QUIT_COLUMN}}, ATTR_FRAME);

  // recognise may change the name it is given, so its result is what both the run and the loader
  // keep.
  std::string name = run.base_name_typed;
  const RecognitionResult recognised = loader.history.recognise(name);
  run.base_name = name;
  loader.base_name = name;

  apply_screen::draw_labels();
  show_base_name(name);

  if (recognised != BASE_RECOGNISED) {
    // Left over: a base file without a header, which kvapply calls corrupt.
    fail_with_message(loader, recognition_refusal(recognised).value_or(MSG_BASE_CORRUPT));
  }

  set_quit_keys();
  // The result is not used: a declined build and an applied run both end with status 0 and the
  // totals, which stay zero when nothing was applied.
  open_or_create_history(loader);
  // After an applied run this call does nothing, because open_or_create_history has shut down
  // already; after a declined build it is the call that closes.
  shut_down(loader);
  end_program(0, totals_text(loader.totals));
}

}  // namespace kv
