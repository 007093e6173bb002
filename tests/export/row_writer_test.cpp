// CSV and JSON Lines rows: quoting, escaping and invalid bytes field by
// field, and the history's code page 437 text as UTF-8.
#include "export/row_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::test {
namespace {

// Checks RowWriter one field at a time in both export formats, and checks append_cp437. one_field
// builds a writer with the single column "f", writes one text field and ends the row, so each case
// compares a whole row. CSV rows end in CRLF, and JSON Lines rows are one object ending in LF. The
// header test makes the calls in column order, then end_row, for each format.
std::string one_field(ExportFormat format, std::string_view text) {
  RowWriter writer(format, {"f"});
  std::string out;
  writer.text(out, text);
  writer.end_row(out);
  return out;
}

TEST(RowWriter, TextFieldsInBothFormats) {
  struct Case { std::string text, csv, json; };
  // The CSV column doubles a quote inside a quoted field, where JSON escapes it with a backslash.
  // Control bytes stay raw in CSV but become escapes in JSON. The NUL case is built with an
  // explicit length so that its embedded zero survives.
  const Case cases[] = {
      {"plain", "plain\r\n", "{\"f\":\"plain\"}\n"},
      {"", "\r\n", "{\"f\":\"\"}\n"},
      {"a,b", "\"a,b\"\r\n", "{\"f\":\"a,b\"}\n"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"\r\n", "{\"f\":\"say \\\"hi\\\"\"}\n"},
      {"one\ntwo", "\"one\ntwo\"\r\n", "{\"f\":\"one\\ntwo\"}\n"},
      {"cr\rhere", "\"cr\rhere\"\r\n", "{\"f\":\"cr\\rhere\"}\n"},
      {"C:\\DOS", "C:\\DOS\r\n", "{\"f\":\"C:\\\\DOS\"}\n"},
      {"tab\tesc\x1B" "del\x7F", "tab\tesc\x1B" "del\x7F\r\n",
       "{\"f\":\"tab\\tesc\\u001bdel\\u007f\"}\n"},
      {std::string("nul\0x", 5), std::string("nul\0x\r\n", 7), "{\"f\":\"nul\\u0000x\"}\n"},
      // Valid UTF-8 passes; every byte of no valid sequence becomes U+FFFD.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n",
       "{\"f\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}\n"},
      {"bad\xFF", "bad\xEF\xBF\xBD\r\n", "{\"f\":\"bad\xEF\xBF\xBD\"}\n"},
      {"cut\xC3", "cut\xEF\xBF\xBD\r\n", "{\"f\":\"cut\xEF\xBF\xBD\"}\n"},
      {"long\xC0\x80", "long\xEF\xBF\xBD\xEF\xBF\xBD\r\n", "{\"f\":\"long\xEF\xBF\xBD\xEF\xBF\xBD\"}\n"},
      {"half\xED\xA0\x80", "half\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n",
       "{\"f\":\"half\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}\n"},
      {"big\xF4\x90\x80\x80", "big\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n",
       "{\"f\":\"big\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_field(ExportFormat::Csv, c.text), c.csv) << c.text;
    EXPECT_EQ(one_field(ExportFormat::JsonLines, c.text), c.json) << c.text;
  }
}

TEST(RowWriter, HeaderNumbersBooleansAndNulls) {
  for (ExportFormat format : {ExportFormat::Csv, ExportFormat::JsonLines}) {
    RowWriter writer(format, {"name", "n", "ok", "none", "a,\"b\""});
    std::string out;
    writer.header(out);
    for (int row = 0; row < 2; ++row) {
      writer.text(out, "x");
      // -99999999999 does not fit in 32 bits, and the expected rows show it unchanged.
      writer.integer(out, row == 0 ? -99999999999 : 0);
      writer.boolean(out, row == 0);
      // A null is an empty CSV field but the JSON literal null.
      writer.null(out);
      writer.text(out, "y");
      writer.end_row(out);
    }
    if (format == ExportFormat::Csv) {
      // The last column name holds a comma and quotes, so the CSV header quotes it and doubles its
      // quotes.
      EXPECT_EQ(out, "name,n,ok,none,\"a,\"\"b\"\"\"\r\nx,-99999999999,true,,y\r\nx,0,false,,y\r\n");
    } else {
      EXPECT_EQ(out,
                "{\"name\":\"x\",\"n\":-99999999999,\"ok\":true,\"none\":null,\"a,\\\"b\\\"\":\"y\"}\n"
                "{\"name\":\"x\",\"n\":0,\"ok\":false,\"none\":null,\"a,\\\"b\\\"\":\"y\"}\n");
    }
  }
}

TEST(RowWriter, CodePage437AsTheScreenShowsIt) {
  struct Case { std::string bytes, utf8; };
  // With its length of 4, the NUL byte is kept and comes out as a space.
  const Case cases[] = {
      {"C:\\DOS", "C:\\DOS"},
      {"CAF\x90", "CAF\xC3\x89"},            // É
      {"\x82t\x82", "\xC3\xA9t\xC3\xA9"},    // été
      {"\xDB\xB0", "\xE2\x96\x88\xE2\x96\x91"},
      {std::string("\x01\x1B\x7F\0", 4), "\xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82 "},
  };
  for (const Case& c : cases) {
    // Starting from "=" shows that append_cp437 appends and does not replace.
    std::string out = "=";
    append_cp437(out, c.bytes);
    EXPECT_EQ(out, "=" + c.utf8);
  }
}

}  // namespace
}  // namespace kv::test
