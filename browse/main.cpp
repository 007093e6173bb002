#include "browse/kvbrowse.h"

int main(int argc, char** argv) {
  return kv::run_program(argc, argv,
                         {"\nkvbrowse   --------------------------------------",
                          "\n\nInvocation of KVBROWSE.EXE is invalid...\n   Invoke as: KVBROWSE <base file name>\n\n",
                          true},
                         kv::browser_main);
}
