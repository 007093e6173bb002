// A scratch directory for a test: created empty, made the current
// directory, and removed with everything in it afterwards (the previous
// current directory restored).
#pragma once

#include <string>

namespace kv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file in the directory (relative name), returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
 private:
  std::string path_;
  std::string previous_;
};

}  // namespace kv::test
