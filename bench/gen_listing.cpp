// Writes two scanner runs of one made-up PC for the apply benchmark:
//
//   gen_listing <entries> <first run> <next run> [seed]
//
// The first run lists about <entries> entries, about a tenth of them
// directories, on drives C to F, with paths of realistic length (a few
// levels of 3 to 8 character names). The next run, one day later, has 1%
// of the files changed (size, date, time or a check value), 0.5% deleted
// and as many new ones added. Both are in the listing order the merge
// expects: path, then file name, then extension, byte by byte.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct File {
  std::uint32_t dir;  // index into the sorted directory list
  std::string name;   // 1-8
  std::string ext;    // 0-3
  std::uint64_t size;
  std::string date;   // mm/dd/yy
  std::string time;   // hh:mmx
  unsigned crc1, crc2;
  bool operator<(const File& o) const {
    if (dir != o.dir) return dir < o.dir;
    if (name != o.name) return name < o.name;
    return ext < o.ext;
  }
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  std::string word(int min_length, int max_length) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    const int length = pick(min_length, max_length);
    std::string w;
    for (int i = 0; i < length; ++i) w += letters[pick(0, 25 + (i > 0 ? 11 : 0))];
    return w;
  }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

  File file(std::uint32_t dir) {
    File f;
    f.dir = dir;
    f.name = word(1, 8);
    f.ext = chance(0.9) ? word(1, 3) : "";
    f.size = chance(0.05) ? static_cast<std::uint64_t>(pick(0, 999))
                          : static_cast<std::uint64_t>(pick(1, 2000000)) * 37u;
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", pick(1, 12), pick(1, 28), pick(80, 99));
    f.date = text;
    std::snprintf(text, sizeof text, "%02d:%02d%c", pick(1, 12), pick(0, 59), chance(0.5) ? 'a' : 'p');
    f.time = text;
    f.crc1 = static_cast<unsigned>(pick(0, 0xFFFF));
    f.crc2 = static_cast<unsigned>(pick(0, 0xFFFF));
    return f;
  }

 private:
  std::mt19937_64 random_;
};

std::string padded(const std::string& s, std::size_t width) {
  std::string out = s;
  out.resize(std::max(width, s.size()), ' ');
  return out;
}

void write_run(const char* path, const char* date, const char* time,
               const std::vector<std::string>& dirs, const std::vector<File>& files) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    std::exit(1);
  }
  std::string header = std::string("THE TALLIMORE  STARTED AT ") + time + " ON   " + date;
  header = padded(header, 66).substr(0, 66) + ".";
  std::fprintf(out, "%s\r\n", header.c_str());
  std::size_t next = 0;
  for (std::uint32_t d = 0; d < dirs.size(); ++d) {
    std::fprintf(out, "D       %s\r\n", dirs[d].c_str());
    for (; next < files.size() && files[next].dir == d; ++next) {
      const File& f = files[next];
      char size[16];
      std::snprintf(size, sizeof size, "%" PRIu64, f.size);
      std::fprintf(out, "  F     %-8s  %-3s   %-10s %-8s  %-6s   %04X  %04X\r\n", f.name.c_str(),
                   f.ext.c_str(), size, f.date.c_str(), f.time.c_str(), f.crc1, f.crc2);
    }
  }
  std::fprintf(out, "\r\n  %zu directories, %zu files\r\n", dirs.size(), files.size());
  std::fclose(out);
}

// Removes files equal in directory, name and extension (the later ones).
void unique_files(std::vector<File>& files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end(),
                          [](const File& a, const File& b) { return !(a < b) && !(b < a); }),
              files.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: gen_listing <entries> <first run> <next run> [seed]\n");
    return 2;
  }
  const long entries = std::strtol(argv[1], nullptr, 10);
  const std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1992;
  Generator g(seed);

  // Directories: random paths of 1 to 5 levels below a drive's root, each
  // with all its ancestors, until a tenth of the entries are directories.
  std::set<std::string> dir_set;
  const std::size_t dir_target = static_cast<std::size_t>(std::max(1L, entries / 10));
  const char drives[] = {'C', 'D', 'E', 'F'};
  while (dir_set.size() < dir_target) {
    std::string path = std::string(1, drives[g.pick(0, 3)]) + ":\\";
    dir_set.insert(path);
    const int depth = g.pick(1, 5);
    for (int level = 0; level < depth && dir_set.size() < dir_target; ++level) {
      if (level > 0) path += '\\';
      // Upper levels reuse a few names, so directories share parents.
      if (level < 2) {
        path += 'L';
        path += std::to_string(level * 100 + g.pick(0, 40));
        path += g.word(1, 4);
      } else {
        path += g.word(3, 8);
      }
      dir_set.insert(path);
    }
  }
  const std::vector<std::string> dirs(dir_set.begin(), dir_set.end());

  std::vector<File> files;
  const long file_target = entries - static_cast<long>(dirs.size());
  files.reserve(static_cast<std::size_t>(file_target));
  for (long i = 0; i < file_target; ++i)
    files.push_back(g.file(static_cast<std::uint32_t>(g.pick(0, static_cast<int>(dirs.size()) - 1))));
  unique_files(files);
  write_run(argv[2], "01/15/2024", "09:30:00", dirs, files);

  // The next run: 1% changed, 0.5% deleted, 0.5% added.
  std::vector<File> next;
  next.reserve(files.size() + files.size() / 100);
  for (const File& f : files) {
    if (g.chance(0.005)) continue;
    File copy = f;
    if (g.chance(0.01)) {
      switch (g.pick(0, 3)) {
        case 0: copy.size += 512; break;
        case 1: copy.date = "01/14/24"; break;
        case 2: copy.time = "11:59p"; break;
        default: copy.crc2 ^= 0x5A5A; break;
      }
    }
    next.push_back(copy);
  }
  for (std::size_t i = 0; i < files.size() / 200; ++i)
    next.push_back(g.file(static_cast<std::uint32_t>(g.pick(0, static_cast<int>(dirs.size()) - 1))));
  unique_files(next);
  write_run(argv[3], "01/16/2024", "09:30:00", dirs, next);
  std::printf("%zu directories, %zu files in the first run, %zu in the next\n", dirs.size(),
              files.size(), next.size());
  return 0;
}
