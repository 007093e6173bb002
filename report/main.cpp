/*
 * Entry point: hands kvreport's program info and report_main to run_program.
 */
#include "report/kvreport.h"

int main(int argc, char** argv) { return kv::run_program(argc, argv, kv::report_program_info(), kv::report_main); }
