/*
 * Pins down the CSV writer and reader as a pair. Writing must quote a field only when it holds a
 * comma, double quote, CR or LF, and reading must undo that and also take LF rows, a missing final
 * line end and a byte order mark. A parsed table carries rows with their starting lines, or an
 * error with a line and an exact message, so rewording a message breaks a test.
 */
#include "clientdat/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clientdat {
namespace {

using ::testing::ElementsAre;

TEST(CsvWriteTest, QuotesOnlyFieldsThatNeedIt) {
  struct Case {
    std::string field, written;
  };
  const Case cases[] = {
      {"SMITH", "SMITH"},
      {"", ""},
      {"  leading blanks", "  leading blanks"},
      {"Smith, John", "\"Smith, John\""},
      {"12\" PIPE", "\"12\"\" PIPE\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteField(c.field), c.written) << "field: " << c.field;
  }
  // The empty last field still gets its comma, so the row ends in a comma followed by CR LF and
  // reads back as three fields.
  const std::vector<std::string> row{"1", "Smith, John", ""};
  EXPECT_EQ(FormatRow(row), "1,\"Smith, John\",\r\n");
}

TEST(CsvReadTest, ReadsWhatItWritesAndCommonVariants) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {"CR LF rows", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"LF rows, no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"quoted comma and quote", "\"Smith, John\",\"12\"\" PIPE\"\r\n",
       {{"Smith, John", "12\" PIPE"}}},
      {"empty fields", ",,\r\n\"\",x\r\n", {{"", "", ""}, {"", "x"}}},
      {"byte order mark", "\xEF\xBB\xBFName\r\nA\r\n", {{"Name"}, {"A"}}},
      {"empty lines skipped", "a\r\n\r\n\nb\n", {{"a"}, {"b"}}},
      {"blanks kept", " a , b \n", {{" a ", " b "}}},
      {"quoted line end", "\"x\r\ny\",z\n", {{"x\r\ny", "z"}}},
      {"lone CR is data", "a\rb,c\n", {{"a\rb", "c"}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    const Table table = ParseCsv(c.text);
    // The message is streamed only when the expectation fails, which is when the error is set, so
    // the dereference is sound.
    EXPECT_FALSE(table.error) << c.name << ": " << table.error->message;
    std::vector<std::vector<std::string>> rows;
    for (const TableRow& row : table.rows) rows.push_back(row.fields);
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

TEST(CsvReadTest, RowsKnowTheLineTheyStartOn) {
  const Table table = ParseCsv("h\r\n\r\n\"two\nlines\"\nlast\n");
  ASSERT_FALSE(table.error);
  std::vector<int> lines;
  for (const TableRow& row : table.rows) lines.push_back(row.line);
  EXPECT_THAT(lines, ElementsAre(1, 3, 5));
}

TEST(CsvReadTest, RefusesBrokenQuotingWithItsLine) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  const Case cases[] = {
      {"a\nb\"c\n", 2, "a double quote inside a field that does not start with one"},
      {"a\n\"ab\"c,d\n", 2, "text after the closing double quote of a field"},
      {"a\n\"open\nstill open\n", 2, "a double quote that is never closed"},
  };
  for (const Case& c : cases) {
    const Table table = ParseCsv(c.text);
    ASSERT_TRUE(table.error) << c.text;
    EXPECT_EQ(table.error->line, c.line) << c.text;
    EXPECT_EQ(table.error->message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace clientdat
