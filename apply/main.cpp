#include "apply/kvapply.h"

int main(int argc, char** argv) { return kv::run_program(argc, argv, kv::apply_program_info(), kv::apply_main); }
