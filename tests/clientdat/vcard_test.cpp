// vCard text as clientdat writes and reads it: escaping, and the cards it
// refuses with their line.
#include "clientdat/vcard.h"

#include <gtest/gtest.h>

#include <string>

namespace clientdat {
namespace {

TEST(VcardTest, EscapesOnlyWhatEachValueNeeds) {
  // A text keeps its semicolons; a component (and every text of 3.0) does
  // not.
  EXPECT_EQ(EscapeText("SMITH, JOHN; \\ AND SONS", false), "SMITH\\, JOHN; \\\\ AND SONS");
  EXPECT_EQ(EscapeText("SMITH, JOHN; \\ AND SONS", true), "SMITH\\, JOHN\\; \\\\ AND SONS");
}

TEST(VcardTest, RefusesWithTheLineWhatAClientHasNoPlaceFor) {
  const std::string begin = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\n";
  const struct {
    std::string text;
    int line;
    std::string message;
  } cases[] = {
      {begin + "EMAIL:a@example.org\r\nEND:VCARD\r\n", 4,
       "EMAIL cannot be kept: a client record has no place for it"},
      {begin + "ADR:;;1 ELM;X;;1;USA\r\nEND:VCARD\r\n", 4, "ADR has a country (\"USA\")"},
      {begin + "ADR:;;1 ELM;;;;\r\nADR:;;2 OAK;;;;\r\nEND:VCARD\r\n", 5, "a second ADR"},
      {begin + "NOTE:1\\n2\\n3\\n4\r\nEND:VCARD\r\n", 4,
       "NOTE has more than three lines of description: \"4\""},
      {begin + "NOTE;ENCODING=QUOTED-PRINTABLE:=41\r\nEND:VCARD\r\n", 4,
       "NOTE is written in the QUOTED-PRINTABLE encoding"},
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD\r\n", 2, "vCard version 2.1 is not read"},
      {"BEGIN:VCARD\r\nVERSION:4.0\r\nEND:VCARD\r\n", 1, "the card has no name (FN)"},
      {begin, 1, "the card is never ended (END:VCARD)"},
      {"FN:A\r\n", 1, "text outside a card"},
      {begin + "just words\r\nEND:VCARD\r\n", 4, "not a vCard line"},
  };
  for (const auto& c : cases) {
    const Table table = ParseVcards(c.text);
    ASSERT_TRUE(table.error) << c.message;
    EXPECT_EQ(table.error->line, c.line) << c.message;
    EXPECT_EQ(table.error->message.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
}  // namespace clientdat
