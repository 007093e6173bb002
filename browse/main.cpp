/*
 * Starts kvbrowse: run_program gets a heading line, the usage text shown on a bad invocation and
 * the command-line info, then runs browser_main.
 */
#include "browse/kvbrowse.h"
#include "screen/run_program.h"

int main(int argc, char** argv) {
  kv::ProgramInfo info{"\nkvbrowse   --------------------------------------",
                       "\n\nInvocation of KVBROWSE.EXE is invalid...\n   Invoke as: KVBROWSE <base file name>\n\n",
                       true, kv::browse_command_line()};
  return kv::run_program(argc, argv, info, kv::browser_main);
}
