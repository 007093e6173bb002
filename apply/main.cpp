/*
 * Entry point: apply_program_info collects the --width option into options, and run_program hands
 * the platform and arguments to apply_main along with those options.
 */
#include "apply/kvapply.h"

int main(int argc, char** argv) {
  kv::ApplyOptions options;
  const kv::ProgramInfo info = kv::apply_program_info(options);
  return kv::run_program(argc, argv, info,
                         [&options](kv::Console& console, kv::ProgramStarter& starter, std::ostream& out,
                                    int count, const char* const* args) {
                           kv::apply_main(console, starter, out, count, args, options);
                         });
}
