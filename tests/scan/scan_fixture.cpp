/*
 * Builds fixture trees and runs kvscan_main inside the test process. Error text and the --help and
 * --version text go to string streams. The listing is written to an anonymous memory file given as
 * the standard-output descriptor, and is read back once the run returns. Other helpers read
 * listings back as entry lines or as base-file lines, and run code without root privileges so that
 * permissions are enforced.
 */
#include "scan_fixture.h"

#include <grp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kv::test {

namespace fs = std::filesystem;

void make_dir(const std::string& path) { fs::create_directories(path); }

void make_file(const std::string& path, const std::string& content) {
  const fs::path p(path);
  // Parent directories are created first, so a path like "tree/a/b" needs no earlier make_dir.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

// The clock is local time on 14 March 2024 at 09:15 plus `run` minutes, so run 5 is 09:20.
// tm_isdst of -1 lets mktime decide daylight saving, and it also normalises minutes beyond 59.
std::time_t run_clock(int run) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 15 + run;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

ScanOutcome run_kvscan(const std::vector<std::string>& args, int run, scan::WriteFunction write) {
  // argv starts with the program name and ends with a null pointer, which argc leaves out, hence
  // size() - 1.
  std::vector<const char*> argv{"kvscan"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  scan::ScanEnvironment env;
  env.out = &out;
  env.err = &err;
  env.clock = [run] { return run_clock(run); };
  env.write = std::move(write);
  // MFD_CLOEXEC keeps the memory file from passing to any program the process starts.
  env.stdout_fd = memfd_create("kvscan-stdout", MFD_CLOEXEC);
  ScanOutcome outcome;
  outcome.status = scan::kvscan_main(static_cast<int>(argv.size()) - 1, argv.data(), env);
  outcome.err = err.str();
  outcome.out = out.str();
  char buffer[65536];
  ssize_t n;
  // pread reads from offset 0 whatever the descriptor's position after kvscan's writes, and stops
  // at end of file or on an error.
  for (off_t at = 0; (n = pread(env.stdout_fd, buffer, sizeof buffer, at)) > 0; at += n)
    outcome.listing_out.append(buffer, static_cast<std::size_t>(n));
  close(env.stdout_fd);
  return outcome;
}

std::vector<std::string> entry_lines(const std::string& listing) {
  std::ifstream f(listing, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("D ", 0) == 0 || line.rfind("  F", 0) == 0) lines.push_back(line);
  return lines;
}

BaseLine base_line_of(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  BaseLine line;
  EXPECT_LE(text.size(), static_cast<std::size_t>(BASE_LINE_MAX));
  // std::string::copy adds no terminator; the line's length field carries its size.
  text.copy(line.text, text.size());
  line.length = static_cast<int>(text.size());
  return line;
}

int as_ordinary_user(const std::function<int()>& body) {
  // A process that is not root already has its permissions enforced, so the body runs in place.
  if (geteuid() != 0) return body();
  const pid_t child = fork();
  if (child == 0) {
    const gid_t nobody = 65534;
    // Groups and gid are dropped before the uid, since after setuid the process could no longer
    // change them. Exit status 99 means dropping failed; 98 below means the child did not exit
    // normally.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace kv::test
