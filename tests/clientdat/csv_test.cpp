#include "clientdat/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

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
      {"quoted comma and quote",
       "\"Smith, John\",\"12\"\" PIPE\"\r\n",
       {{"Smith, John", "12\" PIPE"}}},
      {"empty fields", ",,\r\n\"\",x\r\n", {{"", "", ""}, {"", "x"}}},
      {"byte order mark", "\xEF\xBB\xBFName\r\nA\r\n", {{"Name"}, {"A"}}},
      {"empty lines skipped", "a\r\n\r\n\nb\n", {{"a"}, {"b"}}},
      {"blanks kept", " a , b \n", {{" a ", " b "}}},
      {"quoted line end", "\"x\r\ny\",z\n", {{"x\r\ny", "z"}}},
      {"CR alone ends a line", "a\rb,c\rd", {{"a"}, {"b", "c"}, {"d"}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    const Table table = ParseCsv(c.text);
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

const Format& Csv() { return *FindFormat("csv"); }

// A file handed on a few bytes at a time, as a pipe may: each read of the
// socket gives one packet of three bytes, so that every step of the reader
// (a byte order mark, CR LF, a character of the encoding, a row) is cut
// somewhere.
class Trickle {
 public:
  explicit Trickle(std::string text) : text_(std::move(text)) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    read_.Reset(ends[0]);
    writer_ = std::thread([this, fd = ends[1]] {
      for (std::size_t at = 0; at < text_.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, text_.size() - at);
        if (::write(fd, text_.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      ::close(fd);
    });
  }
  ~Trickle() { writer_.join(); }
  int fd() const { return read_.get(); }

 private:
  std::string text_;
  base::UniqueFd read_;
  std::thread writer_;
};

struct Read {
  std::vector<std::vector<std::string>> rows;  // ClientName, and City where given
  std::string notes;
  std::optional<TableError> fault;
};

Read ReadCsv(ImportInput& input, const ImportOptions& options) {
  Read read;
  std::vector<TableError> notes;
  read.fault = Csv().ReadRecords(
      input, options,
      [&](ImportRecord& record) {
        std::vector<std::string> row = {std::string(record.values[clients::FieldId::kName].Text())};
        const ImportValue& city = record.values[clients::FieldId::kCity];
        if (city.given) row.emplace_back(city.Text());
        read.rows.push_back(row);
      },
      notes);
  for (const TableError& note : notes) read.notes += note.message + "\n";
  return read;
}

// How a case is read: its encoding and separator, when named.
struct Way {
  const char* encoding = "";
  char separator = 0;
  ImportOptions options() const {
    ImportOptions options;
    options.encoding = encoding;
    options.separator = separator;
    return options;
  }
};

Way Encoded(const char* encoding) { return {encoding, 0}; }
Way Separated(char separator) { return {"", separator}; }

// ASCII text as UTF-16LE, with its byte order mark.
std::string Utf16(std::string_view ascii) {
  std::string text = "\xFF\xFE";
  for (const char c : ascii) text += std::string{c, '\0'};
  return text;
}

const std::string kNotUtf8 = "not UTF-8, so read as Windows-1252 (--encoding names another)\n";

// Files as other programs save them, each read whole and a few bytes at a
// time alike.
TEST(CsvImportTest, ReadsTheEncodingsSeparatorsAndLineEndsOfOtherPrograms) {
  struct Case {
    const char* name;
    std::string text;
    Way way;
    std::vector<std::vector<std::string>> rows;
    std::string notes;
  };
  const std::string long_name(300 * 1024, 'a');  // past the first block read
  const Case cases[] = {
      {"UTF-8", "ClientName\r\nJos\xC3\xA9\r\n", {}, {{"Jos\xC3\xA9"}}, ""},
      {"UTF-8 with a byte order mark",
       "\xEF\xBB\xBF"
       "ClientName\nJos\xC3\xA9",
       {},
       {{"Jos\xC3\xA9"}},
       ""},
      {"Windows-1252",
       "ClientName\r\nJos\xE9 M\xFCller \x80\r\n",
       {},
       {{"Jos\xC3\xA9 M\xC3\xBCller \xE2\x82\xAC"}},
       kNotUtf8},
      {"Windows-1252 after a long ASCII start",
       "ClientName\n" + long_name + "\nJos\xE9\n",
       {},
       {{long_name}, {"Jos\xC3\xA9"}},
       kNotUtf8},
      {"--encoding ISO-8859-15",
       "ClientName\n\xA4\n",
       Encoded("ISO-8859-15"),
       {{"\xE2\x82\xAC"}},
       ""},
      {"--encoding UTF-16 with its mark",
       Utf16("ClientName\n") + std::string("\xE9\0", 2),
       Encoded("UTF-16"),
       {{"\xC3\xA9"}},
       ""},
      {"semicolons",
       "ClientName;City\n\"Smith; John\";Ume\xC3\xA5\n",
       {},
       {{"Smith; John", "Ume\xC3\xA5"}},
       ""},
      {"tabs", "ClientName\tCity\nA, B\tC\n", {}, {{"A, B", "C"}}, ""},
      {"commas where the first row has them", "ClientName,City\nA;B,C\n", {}, {{"A;B", "C"}}, ""},
      {"--separator ;", "ClientName;City\nA,B;C\n", Separated(';'), {{"A,B", "C"}}, ""},
      {"CR line ends", "ClientName,City\rA,B\rC,D\r", {}, {{"A", "B"}, {"C", "D"}}, ""},
      {"every line end at once",
       "ClientName\r\nb\nc\rd\n\re",
       {},
       {{"b"}, {"c"}, {"d"}, {"e"}},
       ""},
      {"a row longer than the buffer",
       "ClientName\n\"" + long_name + "\"\"\"\n",
       {},
       {{long_name + "\""}},
       ""},
  };
  for (const Case& c : cases) {
    std::istringstream whole_text(c.text);
    ImportInput whole(whole_text, "test.csv");
    const Read read = ReadCsv(whole, c.way.options());
    EXPECT_FALSE(read.fault) << c.name << ": " << read.fault->message;
    EXPECT_EQ(read.rows, c.rows) << c.name;
    EXPECT_EQ(read.notes, c.notes) << c.name;
    Trickle trickle(c.text);
    ImportInput trickled(trickle.fd(), "test.csv");
    const Read again = ReadCsv(trickled, c.way.options());
    EXPECT_EQ(again.rows, c.rows) << c.name << " (trickled)";
    EXPECT_EQ(again.notes, c.notes) << c.name << " (trickled)";
  }
}

// The line of a fault counts lines as the file has them: CR alone, LF
// alone and CR LF, inside quoted fields too.
TEST(CsvImportTest, FaultsNameTheirLineWhateverTheLineEnds) {
  struct Case {
    std::string text;
    Way way;
    TableError fault;
  };
  const Case cases[] = {
      {"ClientName\r\"two\rlines\"\rbad\"quote\r",
       {},
       {4, "a double quote inside a field that does not start with one"}},
      {"ClientName\r\n\"x\r\ny\"z\r\n", {}, {3, "text after the closing double quote of a field"}},
      {"ClientName\n\n\"open\nstill", {}, {3, "a double quote that is never closed"}},
      {"ClientName\r\nok\r\nJos\xE9\r\n\x81\r\n",
       {},
       {4, "byte 81h is no character of WINDOWS-1252 (--encoding names the file's encoding)"}},
      {Utf16("ClientName\n") + "\xC3",
       Encoded("UTF-16"),
       {2, "the file ends inside a character of UTF-16"}},
  };
  for (const Case& c : cases) {
    std::istringstream whole_text(c.text);
    ImportInput whole(whole_text, "test.csv");
    Trickle trickle(c.text);
    ImportInput trickled(trickle.fd(), "test.csv");
    for (ImportInput* input : {&whole, &trickled}) {
      const Read read = ReadCsv(*input, c.way.options());
      ASSERT_TRUE(read.fault) << c.text;
      EXPECT_EQ(read.fault->line, c.fault.line) << c.text;
      EXPECT_EQ(read.fault->message, c.fault.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace clientdat
