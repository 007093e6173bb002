// kvexport in-process on histories built by kvapply: the rows of every
// event, the selection options, --last-run after three runs, comments
// with commas, quotes and line breaks, long names from a name map, the
// disk space totals, the command line and its exit statuses, the history's
// lock, and output that cannot be written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/access.h"
#include "db/lock.h"
#include "export/kvexport.h"
#include "scan/name_map_writer.h"
#include "scan/output_file.h"
#include "support/history_builder.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

constexpr const char* BASE = "RUN.TXT";

// Standard output as a string; with fail_after set, a write that would go
// past that many bytes fails (as a full disk or a closed pipe would).
class StringOutput : public ExportOutput {
 public:
  std::string text;
  std::optional<std::size_t> fail_after;
  bool gone = false;

  bool write(std::string_view bytes) override {
    if (fail_after && text.size() + bytes.size() > *fail_after) return false;
    text.append(bytes);
    return true;
  }
  std::string failure() const override { return "No space left on device"; }
  bool reader_gone() const override { return gone; }
};

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome run_export(std::vector<std::string> args, StringOutput output = {}) {
  args.insert(args.begin(), "kvexport");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::ostringstream err;
  const int status = export_main(static_cast<int>(args.size()), argv.data(), output, err);
  return {status, output.text, err.str()};
}

// The rows of a CSV text without quoted fields (the header included).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
    at = end + 2;
  }
  return rows;
}

const std::string HEADER =
    "logged,event,kind,path,name,ext,size,file_date,file_time,crc1,crc2,long_path,long_name";

// Three runs over drives C and D: a change, a deletion and an addition in
// the second; a directory and a file added, a change and a deletion in the
// third.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_run("01/10/2023", "08:00:00",
              {dir_line("C:\\"), dir_line("C:\\DATA"),
               file_line("A", "DAT", "100", "01/02/22", "10:00a", "1111", "2222"),
               file_line("B", "TXT", "200"), dir_line("D:\\"), dir_line("D:\\WORK"),
               file_line("NOTE", "TXT", "300")});
    apply_run("02/10/2023", "09:30:00",
              {dir_line("C:\\"), dir_line("C:\\DATA"),
               file_line("A", "DAT", "150", "01/02/22", "10:00a", "1111", "2222"),
               file_line("C", "TXT", "50"), dir_line("D:\\"), dir_line("D:\\WORK"),
               file_line("NOTE", "TXT", "300")});
    apply_run("03/10/2023", "10:45:15",
              {dir_line("C:\\"), dir_line("C:\\DATA"),
               file_line("A", "DAT", "150", "01/02/22", "10:00a", "1111", "2222"),
               dir_line("D:\\"), dir_line("D:\\NEW"), word_line("X", "BAT", "DENIED"),
               dir_line("D:\\WORK"), file_line("NOTE", "TXT", "333")});
  }

  void apply_run(const std::string& date, const std::string& time, const std::vector<std::string>& lines) {
    dir_.write(BASE, base_file(date, time, lines));
    ASSERT_EQ(apply_headless(BASE).status, 0);
  }

  // Stores comment lines for the event of `path`, `name`, `ext` logged by
  // the run `date`, `time` (yyyymmdd, hhmmss).
  void comment(const std::string& date, const std::string& time, const std::string& path,
               const std::string& name, const std::string& ext, const std::vector<std::string>& lines) {
    open_history(BASE);
    CommentRecord c{};
    set_field(c.log_date, 8, date);
    set_field(c.log_time, 6, time);
    set_field(c.file_name, 8, name);
    set_field(c.file_ext, 3, ext);
    for (int i = 0; i < COMMENT_LINES; ++i)
      set_field(c.comment[i], COMMENT_WIDTH, i < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(i)] : "");
    set_field(c.path, path_width(), path);
    ASSERT_EQ(db_add(FILE_COMMENT, &c), 0);
    close_history();
  }

  TempDir dir_;
};

TEST_F(ExportTest, EveryEventInPathOrderAsCsv) {
  const Outcome o = run_export({BASE});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string expected =
      HEADER + "\r\n"
      "2023-01-10T08:00:00,A,P,C:\\,,,,00000000,000000,,,,\r\n"
      "2023-01-10T08:00:00,A,P,C:\\DATA,,,,00000000,000000,,,,\r\n"
      "2023-01-10T08:00:00,A,F,C:\\DATA,A,DAT,100,01/02/22,10:00a,1111,2222,,\r\n"
      "2023-02-10T09:30:00,C,F,C:\\DATA,A,DAT,150,01/02/22,10:00a,1111,2222,,\r\n"
      "2023-01-10T08:00:00,A,F,C:\\DATA,B,TXT,200,01/01/92,12:00a,0000,0000,,\r\n"
      "2023-02-10T09:30:00,D,F,C:\\DATA,B,TXT,200,01/01/92,12:00a,0000,0000,,\r\n"
      "2023-02-10T09:30:00,A,F,C:\\DATA,C,TXT,50,01/01/92,12:00a,0000,0000,,\r\n"
      "2023-03-10T10:45:15,D,F,C:\\DATA,C,TXT,50,01/01/92,12:00a,0000,0000,,\r\n"
      "2023-01-10T08:00:00,A,P,D:\\,,,,00000000,000000,,,,\r\n"
      "2023-03-10T10:45:15,A,P,D:\\NEW,,,,00000000,000000,,,,\r\n"
      "2023-03-10T10:45:15,A,F,D:\\NEW,X,BAT,DENIED,,,,,,\r\n"
      "2023-01-10T08:00:00,A,P,D:\\WORK,,,,00000000,000000,,,,\r\n"
      "2023-01-10T08:00:00,A,F,D:\\WORK,NOTE,TXT,300,01/01/92,12:00a,0000,0000,,\r\n"
      "2023-03-10T10:45:15,C,F,D:\\WORK,NOTE,TXT,333,01/01/92,12:00a,0000,0000,,\r\n";
  EXPECT_EQ(o.out, expected);
  // One row for every record the history holds but its control record.
  EXPECT_EQ(csv_rows(o.out).size(), history_records(BASE).size());
  // Reading changed nothing.
  const std::vector<std::string> before = history_file_bytes(dir_, "RUN");
  ASSERT_EQ(run_export({BASE}).status, 0);
  EXPECT_EQ(history_file_bytes(dir_, "RUN"), before);
}

TEST_F(ExportTest, LastRunGivesExactlyTheThirdRunsEvents) {
  // The history's own records of the third run, read back by the builder.
  std::vector<std::string> expected;
  for (const HistoryRecord& r : history_records(BASE)) {
    if (r.entry_kind[0] == 'H' || std::string(r.log_date, 8) != "20230310" || std::string(r.log_time, 6) != "104515")
      continue;
    std::string path(r.path, static_cast<std::size_t>(history_path_width(BASE)));
    path.erase(path.find_last_not_of(' ') + 1);
    std::string name(r.file_name, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    expected.push_back(std::string(1, r.event[0]) + " " + path + " " + name);
  }
  ASSERT_EQ(expected.size(), 4u);

  const Outcome o = run_export({"--last-run", BASE});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> exported;
  const auto rows = csv_rows(o.out);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], "2023-03-10T10:45:15");
    exported.push_back(rows[i][1] + " " + rows[i][3] + " " + rows[i][4]);
  }
  EXPECT_EQ(exported, expected);
}

TEST_F(ExportTest, SelectionOptions) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> rows;  // event, path, name of each row
  };
  const Case cases[] = {
      {{"--file", "*.txt"},
       {"A C:\\DATA B", "D C:\\DATA B", "A C:\\DATA C", "D C:\\DATA C", "A D:\\WORK NOTE", "C D:\\WORK NOTE"}},
      {{"--file", "?.*", "--kind", "D"}, {"D C:\\DATA B", "D C:\\DATA C"}},
      {{"--path", "d:\\*", "--kind", "c,a"},
       {"A D:\\ ", "A D:\\NEW ", "A D:\\NEW X", "A D:\\WORK ", "A D:\\WORK NOTE", "C D:\\WORK NOTE"}},
      // Repeated: an event passes when either pattern does.
      {{"--path", "D:\\NEW", "--path", "C:\\DATA", "--kind", "C"}, {"C C:\\DATA A"}},
      {{"--path", "D:\\NEW", "--path", "C:\\DATA", "--kind", "A,C,D", "--from", "2023-03-10"},
       {"D C:\\DATA C", "A D:\\NEW ", "A D:\\NEW X"}},
      {{"--from", "02/10/2023", "--to", "2023-02-10"},
       {"C C:\\DATA A", "D C:\\DATA B", "A C:\\DATA C"}},
      {{"--to", "2023-01-09"}, {}},
      // A file pattern, even one that takes every name, leaves directories out.
      {{"--file", "*.*", "--path", "D:\\*", "--kind", "A"}, {"A D:\\NEW X", "A D:\\WORK NOTE"}},
      {{"--last-run", "--kind", "A"}, {"A D:\\NEW ", "A D:\\NEW X"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> args = c.options;
    args.push_back(BASE);
    const Outcome o = run_export(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto rows = csv_rows(o.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].size(), 13u);
    std::vector<std::string> got;
    for (std::size_t i = 1; i < rows.size(); ++i) got.push_back(rows[i][1] + " " + rows[i][3] + " " + rows[i][4]);
    EXPECT_EQ(got, c.rows);
  }
}

// Comment lines become one field: trailing blanks and empty lines at the
// end dropped, the lines joined by LF; CSV quotes the field (doubling its
// quotes), JSON escapes it.
TEST_F(ExportTest, CommentsWithCommasQuotesAndLineBreaks) {
  comment("20230110", "080000", "C:\\DATA", "A", "DAT",
          {"He said \"hi\", then left", "", "  second, indented", "", ""});
  comment("20230210", "093000", "C:\\DATA", "C", "TXT", {"plain"});
  const Outcome csv = run_export({"--comments", "--file", "?.*", "--path", "C:\\DATA", "--kind", "A", BASE});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            HEADER + ",comments\r\n"
            "2023-01-10T08:00:00,A,F,C:\\DATA,A,DAT,100,01/02/22,10:00a,1111,2222,,,"
            "\"He said \"\"hi\"\", then left\n\n  second, indented\"\r\n"
            "2023-01-10T08:00:00,A,F,C:\\DATA,B,TXT,200,01/01/92,12:00a,0000,0000,,,\r\n"
            "2023-02-10T09:30:00,A,F,C:\\DATA,C,TXT,50,01/01/92,12:00a,0000,0000,,,plain\r\n");

  const Outcome json = run_export({"--format", "json", "--comments", "--file", "A.DAT", "--kind", "A", BASE});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"logged\":\"2023-01-10T08:00:00\",\"event\":\"A\",\"kind\":\"F\",\"path\":\"C:\\\\DATA\","
            "\"name\":\"A\",\"ext\":\"DAT\",\"size\":\"100\",\"file_date\":\"01/02/22\",\"file_time\":\"10:00a\","
            "\"crc1\":\"1111\",\"crc2\":\"2222\",\"long_path\":\"\",\"long_name\":\"\","
            "\"comments\":\"He said \\\"hi\\\", then left\\n\\n  second, indented\"}\n");
}

// With kvscan's name map beside the history: real directory paths and
// file names, an 8.3 name without a line as its own name, raw bytes that
// are not UTF-8 as \xHH; a drive the map does not know has no long path.
TEST_F(ExportTest, LongNamesFromTheNameMap) {
  scan::NameMapWriter writer;
  writer.add("C:\\", "/home/ann");
  writer.add("C:\\DATA", "Data, \"old\"");
  writer.add("C:\\DATA\\A.DAT", "caf\xC3\xA9 menu.dat");
  writer.add("C:\\DATA\\B.TXT", "bad\xFFname");
  scan::OutputFile file;
  ASSERT_TRUE(file.create(dir_.path() + "/RUN.LFN", {}));
  ASSERT_TRUE(writer.write(NameMap{}, "20230110080000", "RUN", file));
  ASSERT_TRUE(file.commit());

  const Outcome o = run_export({"--format", "json", "--to", "2023-01-10", "--path", "C:\\*", BASE});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> names;
  std::size_t at = 0;
  while ((at = o.out.find("\"long_path\":", at)) != std::string::npos) {
    const std::size_t end = o.out.find('}', at);
    names.push_back(o.out.substr(at, end - at));
    at = end;
  }
  const std::vector<std::string> expected = {
      "\"long_path\":\"/home/ann\",\"long_name\":\"\"",
      "\"long_path\":\"/home/ann/Data, \\\"old\\\"\",\"long_name\":\"\"",
      "\"long_path\":\"/home/ann/Data, \\\"old\\\"\",\"long_name\":\"caf\xC3\xA9 menu.dat\"",
      "\"long_path\":\"/home/ann/Data, \\\"old\\\"\",\"long_name\":\"bad\\\\xFFname\"",
  };
  EXPECT_EQ(names, expected);
  // D: is not in the map; NOTE.TXT has no line and is its own name.
  const Outcome d = run_export({"--file", "NOTE.TXT", "--kind", "A", BASE});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.out.find(",0000,0000,,NOTE.TXT\r\n"), std::string::npos) << d.out;
}

TEST_F(ExportTest, ADamagedNameMapIsAWarningAndTheRowsStillCome) {
  dir_.write("RUN.LFN", "not a map\n");
  const Outcome o = run_export({BASE});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.err.find("kvexport: warning: "), std::string::npos) << o.err;
  EXPECT_EQ(csv_rows(o.out).size(), history_records(BASE).size());
}

TEST(ExportSpace, TotalsByRunAndDriveWithOverflowAndDates) {
  TempDir dir;
  std::vector<std::string> big = {dir_line("E:\\")};
  for (int i = 1; i <= 11; ++i) big.push_back(file_line("Z" + std::to_string(i), "DAT", "9999999999"));
  std::vector<std::string> run1 = {dir_line("C:\\"), file_line("A", "DAT", "1000")};
  run1.insert(run1.end(), big.begin(), big.end());
  dir.write(BASE, base_file("01/10/2023", "08:00:00", run1));
  ASSERT_EQ(apply_headless(BASE).status, 0);
  dir.write(BASE, base_file("02/10/2023", "09:30:00",
                            {dir_line("C:\\"), file_line("A", "DAT", "2500"), dir_line("D:\\"),
                             file_line("B", "DAT", "7")}));
  ASSERT_EQ(apply_headless(BASE).status, 0);

  struct Case { std::vector<std::string> options; std::string out; };
  const Case cases[] = {
      {{"--space"},
       "drive,logged,total,overflow\r\n"
       "C,2023-01-10T08:00:00,1000,false\r\n"
       "E,2023-01-10T08:00:00,99999999999,true\r\n"
       "C,2023-02-10T09:30:00,2500,false\r\n"
       "D,2023-02-10T09:30:00,7,false\r\n"},
      {{"--space", "--last-run", "-f", "json"},
       "{\"drive\":\"C\",\"logged\":\"2023-02-10T09:30:00\",\"total\":2500,\"overflow\":false}\n"
       "{\"drive\":\"D\",\"logged\":\"2023-02-10T09:30:00\",\"total\":7,\"overflow\":false}\n"},
      {{"--space", "--to", "2023-01-31", "--format=json"},
       "{\"drive\":\"C\",\"logged\":\"2023-01-10T08:00:00\",\"total\":1000,\"overflow\":false}\n"
       "{\"drive\":\"E\",\"logged\":\"2023-01-10T08:00:00\",\"total\":99999999999,\"overflow\":true}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(BASE);
    const Outcome o = run_export(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

TEST_F(ExportTest, CommandLineAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of standard error ("" none)
    std::string out;  // the start of standard output
  };
  const std::string try_help = "; try 'kvexport --help'\n";
  const Case cases[] = {
      {{"--help"}, 0, "", "Usage: kvexport [OPTION]... BASEFILE\n"},
      {{"-h", "--bogus"}, 0, "", "Usage: kvexport"},
      {{"--version"}, 0, "", "kvexport (KV history) "},
      {{}, 2, "kvexport: the base file name is missing" + try_help, ""},
      {{"--bogus", BASE}, 2, "kvexport: unknown option '--bogus'" + try_help, ""},
      {{"-x", BASE}, 2, "kvexport: unknown option '-x'" + try_help, ""},
      {{BASE, "--format", "json"}, 2, "kvexport: one base file only; '--format' is too many" + try_help, ""},
      {{"--format"}, 2, "kvexport: option '--format' needs a value" + try_help, ""},
      {{"--format", "xml", BASE}, 2, "kvexport: option '--format' takes csv or json, not 'xml'" + try_help, ""},
      {{"--from", "2023-13-01", BASE}, 2, "kvexport: option '--from' takes a date with a month 01-12", ""},
      {{"--to", "10.01.2023", BASE}, 2, "kvexport: option '--to' takes a date as YYYY-MM-DD or MM/DD/YYYY", ""},
      {{"--kind", "A,X", BASE}, 2, "kvexport: option '--kind' takes the kinds A (added)", ""},
      {{"--kind", ",", BASE}, 2, "kvexport: option '--kind' takes the kinds A (added)", ""},
      {{"--file", "LONGERNAME.TXT", BASE}, 2, "kvexport: option '--file' takes a file name pattern of 1 to 12", ""},
      {{"--path", "C:\\A B", BASE}, 2, "kvexport: option '--path' takes a path pattern without blanks", ""},
      {{"--path", std::string(131, 'P'), BASE}, 2, "kvexport: option '--path' takes a path pattern of 1 to 130", ""},
      {{"--space", "--comments", BASE}, 2,
       "kvexport: --space takes no --file, --path, --kind or --comments" + try_help, ""},
      {{"--last-run=yes", BASE}, 2, "kvexport: option '--last-run' takes no value" + try_help, ""},
      {{"NOPE.TXT"}, 1, "kvexport: NOPE.TXT: the base file cannot be opened\n", ""},
      {{"--", "-RUN.TXT"}, 1, "kvexport: -RUN.TXT: the base file cannot be opened\n", ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const Outcome o = run_export(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
    if (c.err.empty()) {
      EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(o.out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
      EXPECT_EQ(o.out, "");
    }
  }
}

TEST(ExportErrors, NoHistoryNotABaseFileNoHistoryNameAndADamagedHistory) {
  TempDir dir;
  dir.write("NEW.TXT", base_file("01/10/2023", "08:00:00", {dir_line("C:\\")}));
  dir.write("JUNK.TXT", "just some text\n");
  Outcome o = run_export({"NEW.TXT"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kvexport: there is no history NEW in the current directory (NEW.D01 ... NEW.X31)\n");
  o = run_export({"JUNK.TXT"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kvexport: JUNK.TXT: not a base file (no run header on line 1 or 2)\n");
  dir.write(".NEW.TXT", dir.read("NEW.TXT"));
  o = run_export({".NEW.TXT"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kvexport: .NEW.TXT: a base file name must not begin with '.' (it gives no history name)\n");
  // An index file whose header is damaged: the engine refuses it.
  ASSERT_EQ(apply_headless("NEW.TXT").status, 0);
  dir.write("NEW.X12", std::string(64, 'x'));
  o = run_export({"NEW.TXT"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("kvexport: the history NEW: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("NEW.X12"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
}

// kvexport reads under the history's lock: beside another reader it
// exports; while a program changes the history it is refused with one
// line, writes no row and leaves every file as it was.
TEST_F(ExportTest, ReadsBesideReadersAndIsRefusedWhileTheHistoryChanges) {
  const std::vector<std::string> before = history_file_bytes(dir_, "RUN");
  HistoryLock other;
  ASSERT_TRUE(other.take("RUN.LCK", LockMode::Shared).taken());  // another reader
  Outcome o = run_export({"--last-run", BASE});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(csv_rows(o.out).size(), 5u);

  ASSERT_TRUE(other.take("RUN.LCK", LockMode::Exclusive).taken());  // kvapply at work
  o = run_export({BASE});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "kvexport: The history RUN is in use by another program (process " + std::to_string(getpid()) +
                       "). Nothing has been changed.\n");
  EXPECT_EQ(history_file_bytes(dir_, "RUN"), before);

  // Let go, the history exports again: the refused run left no lock behind.
  other.release();
  EXPECT_EQ(run_export({BASE}).status, 0);
  // Nor does an export: a program that changes the history gets it.
  EXPECT_TRUE(other.take("RUN.LCK", LockMode::Exclusive).taken());
}

TEST_F(ExportTest, OutputThatCannotBeWrittenEndsWithStatusOne) {
  struct Case { bool reader_gone; std::string err; };
  for (const Case& c : {Case{false, "kvexport: standard output: No space left on device\n"},
                        Case{true, ""}}) {
    StringOutput output;
    output.fail_after = 10;
    output.gone = c.reader_gone;
    const Outcome o = run_export({BASE}, output);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    // The history was closed: the next export opens it.
    EXPECT_FALSE(db_is_open());
    EXPECT_EQ(run_export({BASE}).status, 0);
  }
}

}  // namespace
}  // namespace kv::test
