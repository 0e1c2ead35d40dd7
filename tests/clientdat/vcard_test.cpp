// vCard text as clientdat writes and reads it: escaping; the cards of other
// programs read, mapped to the fields, what has none dropped with its line.
#include "clientdat/vcard.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace clientdat {
namespace {

using clients::FieldId;

TEST(VcardTest, EscapesOnlyWhatEachValueNeeds) {
  // A text keeps its semicolons; a component (and every text of 3.0) does
  // not.
  EXPECT_EQ(EscapeText("SMITH, JOHN; \\ AND SONS", false), "SMITH\\, JOHN; \\\\ AND SONS");
  EXPECT_EQ(EscapeText("SMITH, JOHN; \\ AND SONS", true), "SMITH\\, JOHN\\; \\\\ AND SONS");
}

std::vector<ImportRecord> Read(const std::string& text, bool keep_numbers = false) {
  std::istringstream in(text);
  ImportInput input(in, "test.vcf");
  std::vector<ImportRecord> records;
  ImportOptions options;
  options.keep_numbers = keep_numbers;
  // A record's values may be views that last until the sink returns: each
  // kept as text.
  EXPECT_FALSE(ReadVcards(input, options, [&](ImportRecord& r) {
    records.push_back(r);
    for (ImportValue& value : records.back().values) {
      value.text = value.Text();
      value.view = {};
    }
  }));
  return records;
}

// The same card in every line ending, folded, in groups, with 2.1's bare
// types and quoted-printable text broken over two lines.
TEST(VcardTest, ReadsEveryLineEndingFoldingAndEncoding) {
  const std::string card =
      "BEGIN:VCARD|VERSION:2.1|item1.FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=|"
      "=C3=BCller|TEL;WORK;VOICE:555-01|  00|NOTE:ONE\\nTWO|END:VCARD|";
  for (const std::string ending : {"\r\n", "\n", "\r"}) {
    std::string text = card;
    for (std::size_t at; (at = text.find('|')) != std::string::npos;) text.replace(at, 1, ending);
    const std::vector<ImportRecord> records = Read(text);
    ASSERT_EQ(records.size(), 1u);
    const ImportRecord& r = records[0];
    EXPECT_FALSE(r.unreadable) << r.unreadable->message;
    EXPECT_EQ(r.values[FieldId::kName].text, "J\u00fcrgen M\u00fcller");
    EXPECT_EQ(r.values[FieldId::kPhone].text, "555-01 00");
    EXPECT_EQ(r.values[FieldId::kPhone].line, 5);
    EXPECT_EQ(r.values[FieldId::kDescription1].text, "ONE");
    EXPECT_EQ(r.values[FieldId::kDescription2].text, "TWO");
    EXPECT_EQ(r.values[FieldId::kDescription2].line, 7);
  }
}

// What a card has beyond a client's fields is dropped, with its line; a
// card that cannot be read at all says why.
TEST(VcardTest, SaysWhatItDropsAndWhyACardCannotBeReadWithTheLine) {
  const std::string begin = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\n";
  const struct {
    std::string text;
    int line;
    std::string said;  // the first fitting, or why the card cannot be read
  } cases[] = {
      {begin + "EMAIL:a@example.org\r\nEND:VCARD\r\n", 4, "EMAIL has no field in a client record"},
      {begin + "ADR:;;1 ELM;X;;1;USA\r\nEND:VCARD\r\n", 4,
       "ADR country has no field in a client record"},
      {begin + "ADR;PREF=2:;;1 ELM;;;;\r\nADR;PREF=1:;;2 OAK;;;;\r\nEND:VCARD\r\n", 4,
       "ADR is a second address: a client has one"},
      {begin + "TEL;TYPE=cell:1\r\nTEL;TYPE=work:2\r\nEND:VCARD\r\n", 4,
       "TEL is a second phone number: a client has one (\"2\" is kept)"},
      {begin + "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\nEND:VCARD\r\n", 4,
       "PHOTO has no field in a client record"},
      {begin + "ORG:ACME\r\nEND:VCARD\r\n", 4, "ORG has no field in a client record"},
      {"BEGIN:VCARD\r\nVERSION:5.0\r\nFN:A\r\nEND:VCARD\r\n", 2, "vCard version 5.0 is not read"},
      {"BEGIN:VCARD\r\nVERSION:4.0\r\nEND:VCARD\r\n", 1, "the card has no name (FN, N or ORG)"},
      {begin, 1, "the card is never ended (END:VCARD)"},
      {"FN:A\r\n", 1, "text outside a card"},
      {begin + "just words\r\nEND:VCARD\r\n", 4, "not a vCard line"},
  };
  for (const auto& c : cases) {
    const std::vector<ImportRecord> records = Read(c.text);
    ASSERT_EQ(records.size(), 1u) << c.said;
    const ImportRecord& r = records[0];
    const auto& said =
        r.unreadable ? r.unreadable->message
                     : (r.fittings.empty() ? std::string()
                                           : r.fittings[0].from + " " + r.fittings[0].problem);
    EXPECT_EQ(said.substr(0, c.said.size()), c.said);
    EXPECT_EQ(r.unreadable ? r.unreadable->line : (r.fittings.empty() ? 0 : r.fittings[0].line),
              c.line)
        << c.said;
  }
}

// N without FN and ORG without either name the client; ADR's parts go
// where they fit; a long note is flowed over the three description lines.
TEST(VcardTest, MapsWhatHasAField) {
  const auto card = [](const std::string& lines) {
    const std::vector<ImportRecord> records =
        Read("BEGIN:VCARD\nVERSION:3.0\n" + lines + "END:VCARD\n");
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? ImportRecord() : records[0];
  };
  EXPECT_EQ(card("N:Smith;John;Q;Dr.;Jr.\n").values[FieldId::kName].text, "Dr. John Q Smith Jr.");
  EXPECT_EQ(card("ORG:Green Lawns;Sales\n").values[FieldId::kName].text, "Green Lawns, Sales");
  const ImportRecord adr = card("FN:A\nADR:Box 7;Apt 4;1 Elm St;Springfield;IL;62704-1234;\n");
  EXPECT_EQ(adr.values[FieldId::kStreet].text, "1 Elm St, Apt 4, Box 7");
  EXPECT_EQ(adr.values[FieldId::kCity].text, "Springfield, IL");
  EXPECT_EQ(adr.values[FieldId::kZip].text, "62704-1234");
  // A street of two lines, escaped or quoted-printable, and a list.
  for (const std::string street :
       {"ADR:;;1 Elm St\\nApt 4;Spring,field;;;\n",
        "ADR;ENCODING=QUOTED-PRINTABLE:;;1 Elm St=0D=0AApt 4;Spring,field;;;\n"}) {
    const ImportRecord lines = card("FN:A\n" + street);
    EXPECT_EQ(lines.values[FieldId::kStreet].text, "1 Elm St, Apt 4") << street;
    EXPECT_EQ(lines.values[FieldId::kCity].text, "Spring, field") << street;
  }
  const ImportRecord region = card("FN:A\nADR:;;1 Elm St;Springfield Township;Illinois;;\n");
  EXPECT_EQ(region.values[FieldId::kCity].text, "Springfield Township");
  ASSERT_EQ(region.fittings.size(), 1u);
  EXPECT_EQ(region.fittings[0].from, "ADR region");
  const ImportRecord note = card("FN:A\nNOTE:" + std::string(50, 'a') + " " + std::string(50, 'b') +
                                 "\\nPRICE: 40\\nc\\nd\n");
  EXPECT_EQ(note.values[FieldId::kDescription1].text, std::string(50, 'a'));
  // The long line wrapped, the two short ones joined to make three.
  EXPECT_EQ(note.values[FieldId::kDescription2].text, std::string(50, 'b'));
  EXPECT_EQ(note.values[FieldId::kDescription3].text, "c / d");
  EXPECT_EQ(note.values[FieldId::kPrice].text, "40");
  ASSERT_EQ(note.fittings.size(), 1u);
  EXPECT_FALSE(note.fittings[0].dropped);
}

// The input is read in blocks of 64 KiB: a card whose lines (one folded,
// one broken as quoted-printable, each ended by CR LF) fall across the end
// of the first block at each of its bytes reads as it does alone.
TEST(VcardTest, ReadsACardAcrossTheEndOfABlockAtEachByte) {
  const std::string card =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Jane\r\n  Doe\r\nTEL;WORK:555-0100\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE:MOW =\r\nAND EDGE=0APRICE: 40\r\nEND:VCARD\r\n";
  const std::vector<ImportRecord> alone = Read(card);
  ASSERT_EQ(alone.size(), 1u);
  constexpr std::size_t kBlock = 64 * 1024;
  for (std::size_t before = kBlock - card.size(); before <= kBlock; ++before) {
    // Empty lines before it, each of one byte.
    const std::vector<ImportRecord> records = Read(std::string(before, '\n') + card);
    ASSERT_EQ(records.size(), 1u) << before;
    const ImportRecord& r = records[0];
    EXPECT_FALSE(r.unreadable) << before;
    EXPECT_EQ(r.line, alone[0].line + static_cast<int>(before));
    for (const FieldId field :
         {FieldId::kName, FieldId::kPhone, FieldId::kDescription1, FieldId::kPrice}) {
      EXPECT_EQ(r.values[field].text, alone[0].values[field].text) << before;
      EXPECT_EQ(r.values[field].line, alone[0].values[field].line + static_cast<int>(before))
          << before;
    }
  }
  EXPECT_EQ(alone[0].values[FieldId::kName].text, "Jane Doe");
  EXPECT_EQ(alone[0].values[FieldId::kDescription1].text, "MOW AND EDGE");
  EXPECT_EQ(alone[0].values[FieldId::kPrice].text, "40");
}

}  // namespace
}  // namespace clientdat
