// kvmaint: whole-history maintenance (maint/maint_command.h).
#include <iostream>

#include "maint/maint_command.h"

int main(int argc, char** argv) { return kv::run_kvmaint(argc, argv, std::cout, std::cerr); }
