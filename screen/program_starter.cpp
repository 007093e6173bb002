#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "screen/skeleton.h"

namespace kv {

namespace {

bool runnable(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The name unchanged, then with ".COM", then with ".EXE" when its last
// component has no extension.
std::vector<std::string> candidates(const std::string& name) {
  std::string::size_type slash = name.rfind('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.find('.') != std::string::npos) return {name};
  return {name, name + ".COM", name + ".EXE"};
}

class ExecStarter : public ProgramStarter {
 public:
  bool start(const std::string& program, const std::string& base_name) override {
    std::string path = find_return_program(program);
    if (path.empty()) return false;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::string arg0 = "?";
    std::string arg1 = base_name;
    char* const argv[] = {arg0.data(), arg1.data(), nullptr};
    // The program runs with SIGPIPE ignored (run_program.h); the return
    // program gets the default, as a program started from a shell does.
    struct sigaction default_action{}, previous{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGPIPE, &default_action, &previous);
    execv(path.c_str(), argv);
    sigaction(SIGPIPE, &previous, nullptr);
    return false;  // exec failed: the caller goes on to its own end
  }
};

}  // namespace

std::string find_return_program(const std::string& program) {
  if (program.empty()) return {};
  std::vector<std::string> dirs;
  if (program.find('/') != std::string::npos) {
    dirs.push_back("");
  } else {
    dirs.push_back("./");
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    std::string::size_type start = 0;
    while (path != nullptr && start <= list.size()) {
      std::string::size_type end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(start, end - start);
      dirs.push_back(dir.empty() ? "./" : dir + "/");  // an empty entry is the current directory
      start = end + 1;
    }
  }
  for (const std::string& dir : dirs) {
    for (const std::string& name : candidates(program)) {
      if (runnable(dir + name)) return dir + name;
    }
  }
  return {};
}

std::unique_ptr<ProgramStarter> make_exec_starter() { return std::make_unique<ExecStarter>(); }

}  // namespace kv
