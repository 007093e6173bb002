/*
 * Makes a uniquely named directory under the system temp directory and makes it current for the
 * test's lifetime. On destruction it returns to the previous directory and deletes the tree.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kv::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "kvtest.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in templ in place, so afterwards templ holds the created path.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  previous_ = fs::current_path().string();
  fs::current_path(path_);
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing, and any failure is ignored.
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string p = path_ + "/" + name;
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream f(path_ + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const { return fs::exists(path_ + "/" + name); }

}  // namespace kv::test
