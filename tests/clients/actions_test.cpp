#include "clients/actions.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/clients/client_fixture.h"

namespace clients_test {
namespace {

// In the order of Client::Answers(), so that prompt i goes with answer i. The blanks before LINE2
// and LINE3 are part of the expected text.
const std::vector<std::string> kPrompts = {
    "NAME OF CLIENT:",
    "STREET ADDRESS:",
    "CITY:",
    "ZIP:",
    "PHONE # :",
    "QUOTED PRICE:",
    "DESCRIPTION OF SERVICE (LINE1):",
    "                       (LINE2):",
    "                       (LINE3):",
    "DATE OF WHEN SERVICE WAS STARTED:",
    "HOW OFTEN WILL WORK BE DONE:",
};

// Lays out a configuration record: 5 leading bytes, then 30 for each line. Four lines give 5 + 4 *
// 30 = 125 bytes.
std::string Config(const std::vector<std::string>& lines) {
  std::string bytes = "xxxxx";
  for (const auto& line : lines) bytes += Pad(line, 30);
  return bytes;
}
const std::string kConfig =
    Config({"ACME LAWN AND GARDEN", "12 MAIN STREET", "SPRINGFIELD", "555-0100"});

// The printed form of a 316-byte record under a 125-byte configuration
// record: 58 lines, each ended by CR LF.
std::string Form(std::string_view rec, std::string_view cfg) {
  const auto at = [&](std::size_t offset, std::size_t width) {
    return std::string(rec.substr(offset, width));
  };
  const std::string tab(29, ' ');
  std::vector<std::string> lines(58);
  lines[4] = tab + at(2, 30);   // name
  lines[5] = tab + at(32, 30);  // street address
  lines[6] = tab + at(87, 13);  // phone
  lines[13] = "DESCRIPTION OF SERVICE:";
  lines[16] = at(136, 60);
  lines[17] = at(196, 60);
  lines[18] = at(256, 60);
  lines[24] = "QUOTED PRICE:";
  lines[26] = at(100, 8);
  lines[31] = "DATE WORK WAS/WILL BE STARTED:";
  lines[33] = at(108, 8);
  lines[38] = "HOW OFTEN WORK IS DONE:";
  lines[40] = at(116, 20);
  for (std::size_t i = 0; i < 4; ++i) lines[54 + i] = tab + std::string(cfg.substr(5 + 30 * i, 30));
  std::string form;
  for (const auto& line : lines) form += line + "\r\n";
  return form;
}

class ActionsTest : public ClientFiles {
 protected:
  // Must be in place before Open(), which reads the configuration record. A test that wants no
  // header removes the file first.
  void SetUp() override { dir.Write(clients::kConfigFileName, kConfig); }
  // A form file that does not exist counts as nothing printed, so tests can compare with an empty
  // string.
  std::string Forms() const {
    return std::filesystem::exists(dir / "forms.txt") ? dir.Read("forms.txt") : "";
  }
};

// --- Adding ------------------------------------------------------------------

TEST_F(ActionsTest, FirstClientGoesToRecordOneAfterElevenPrompts) {
  Open();
  const Client smith = Named("SMITH");
  Add(smith);
  EXPECT_EQ(ClientFile(), Stored(1, smith));
  const auto answers = smith.Answers();
  for (std::size_t i = 0; i < kPrompts.size(); ++i) {
    const int row = 3 + static_cast<int>(i);
    EXPECT_EQ(Row(row), Pad(kPrompts[i] + "? " + answers[i], 80)) << "row " << row;
    EXPECT_EQ(con->grid().at(row, 1).attr, 0x70) << "black on light grey, row " << row;
  }
  EXPECT_EQ(con->cursor(), (backend::CursorPos{14, 1}));
}

TEST_F(ActionsTest, RemovedSlotsAreReusedInOrderBeforeTheFileGrows) {
  WriteClients({Stored(1, Named("ONE")), Stored(2, Named("TWO")), Stored(3, Named("THREE")),
                Stored(4, Named("FOUR")), Stored(5, Named("FIVE"))});
  Open();
  Add(Named("SIX"));
  // No slot is blank yet, so the sixth client is appended.
  EXPECT_EQ(StoredRecord(6), Stored(6, Named("SIX")));

  Remove("TWO");
  Remove("FOUR");
  // A removal blanks all 316 bytes, the record number included. The number is written anew when
  // the slot is used again.
  EXPECT_EQ(StoredRecord(2), kBlankSlot);
  EXPECT_EQ(StoredRecord(4), kBlankSlot);
  EXPECT_EQ(ClientFile().size(), 6u * 316) << "removal never shortens the file";

  Client other = Named("NEW TWO");
  other.address = "9 PINE";  // every field of the slot is replaced
  other.description3 = "";
  Add(other);
  Add(Named("NEW FOUR"));
  Add(Named("SEVEN"));
  // The additions take slot 2, then slot 4, and then extend the file with record 7. Each new
  // record carries the number of its position.
  EXPECT_EQ(ClientFile(), Stored(1, Named("ONE")) + Stored(2, other) + Stored(3, Named("THREE")) +
                              Stored(4, Named("NEW FOUR")) + Stored(5, Named("FIVE")) +
                              Stored(6, Named("SIX")) + Stored(7, Named("SEVEN")));
}

TEST_F(ActionsTest, AnswersAreCutToTheirFieldsAndCommasNeedQuotes) {
  Open();
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  input->Type(forty + "\r");
  input->Type("1 ELM, APT 2\r");  // refused: a comma outside quotes
  input->Type("  \"1 ELM, APT 2\"  \r");
  const std::string seventy(70, 'Z');  // longer than every field
  for (std::size_t i = 2; i < kPrompts.size(); ++i) input->Type(seventy + "\r");
  auto ctx = Context();
  clients::AddClient(ctx);

  EXPECT_TRUE(RowStartsWith(4, "STREET ADDRESS:? 1 ELM, APT 2"));
  EXPECT_EQ(Row(5), std::string(80, ' '));
  EXPECT_TRUE(RowStartsWith(6, "Redo from start"));
  EXPECT_TRUE(RowStartsWith(7, "STREET ADDRESS:? "));
  EXPECT_EQ(store->Get(1).text(clients::FieldId::kName), forty.substr(0, 30));
  EXPECT_EQ(store->Get(1).text(clients::FieldId::kStreet), "1 ELM, APT 2");
  const Client cut = {forty,   "1 ELM, APT 2", seventy, seventy, seventy, seventy,
                      seventy, seventy,        seventy, seventy, seventy};
  EXPECT_EQ(ClientFile(), Stored(1, cut));
}

// Only the name is typed: had the action asked on, the script would have
// run out.
TEST_F(ActionsTest, AnEmptyNameEndsTheAdditionWithNothingWritten) {
  // The free slot rules out lack of room as the reason that nothing is written.
  WriteClients({Stored(1, Named("SMITH")), kBlankSlot});
  Open();
  for (const std::string typed : {"", "\"   \""}) {  // blanks in quotes are empty too
    NewConsole();
    input->Type(typed + "\r");
    auto ctx = Context();
    clients::AddClient(ctx);
    // Row 4 would show the street address prompt if the action had gone on.
    EXPECT_EQ(Row(4), Pad("", 80)) << typed;
  }
  EXPECT_EQ(ClientFile(), Stored(1, Named("SMITH")) + kBlankSlot);
}

TEST_F(ActionsTest, ANameAlreadyOnFileIsRefusedAfterTheName) {
  WriteClients({kBlankSlot, Stored(2, Named("SMITH"))});
  Open();
  // The blanks before the name are dropped, so it matches. The second Enter answers HIT RETURN; no
  // other field is asked.
  input->Type("  SMITH\r\r");
  auto ctx = Context();
  clients::AddClient(ctx);
  EXPECT_EQ(Row(4), Pad("NAME ALREADY ON FILE", 80));
  EXPECT_EQ(Row(5), Pad("HIT RETURN? ", 80));
  EXPECT_EQ(ClientFile(), kBlankSlot + Stored(2, Named("SMITH")));
  // So is the name as it would be stored: cut to 30 characters, or with
  // blanks after it in quotes.
  const std::string thirty(30, 'W');
  // The file is replaced while the store is open. The 30-letter name exists only in these new
  // bytes, so the check has to read the file as it now stands.
  WriteClients({kBlankSlot, Stored(2, Named("SMITH")), Stored(3, Named(thirty))});
  for (const std::string& typed : {std::string("\"SMITH  \""), thirty + "XYZ"}) {
    NewConsole();
    input->Type(typed + "\r\r");
    auto again = Context();
    clients::AddClient(again);
    EXPECT_EQ(Row(4), Pad("NAME ALREADY ON FILE", 80)) << typed;
  }
  WriteClients({kBlankSlot, Stored(2, Named("SMITH"))});
  // The same name in other letters is another name.
  Add(Named("Smith"));
  EXPECT_EQ(ClientFile(), Stored(1, Named("Smith")) + Stored(2, Named("SMITH")));
}

// --- Another desk at work meanwhile ------------------------------------------

// What another desk does while this one's user answers: changes made through
// a store of its own, as a second darodu makes them.
class AnotherDesk {
 public:
  explicit AnotherDesk(const std::filesystem::path& dir)
      : files_(dir, clients::SharedDataFiles()) {}
  void Put(std::int32_t n, const clients::Client& client) {
    clients::ClientStore store(files_, clients::StoreMode::kInPlace);
    store.Put(n, client);
    store.Close();
  }

 private:
  files::RecordFiles files_;
};

clients::Client Decoded(const std::string& stored) {
  return clients::Client::Decode(clients::StoredRecord(
      reinterpret_cast<const std::uint8_t*>(stored.data()), clients::kClientRecordLength));
}

// Everything an addition depends on is decided again when it is written.
TEST_F(ActionsTest, AnAdditionTakesTheFileAsItIsWhenItIsWritten) {
  const struct {
    const char* what;
    std::vector<std::string> meanwhile;  // the other desk's records 1 to 3
    std::string told;                    // row 15, after the eleven questions
    std::vector<std::string> after;
  } cases[] = {
      {"the free slot taken: the next one",
       {Stored(1, Named("A")), Stored(2, Named("OTHER"))},
       "",
       {Stored(1, Named("A")), Stored(2, Named("OTHER")), Stored(3, Named("SMITH"))}},
      {"the same name added: refused, nothing written",
       {Stored(1, Named("A")), Stored(2, Named("SMITH"))},
       "NAME ALREADY ON FILE",
       {Stored(1, Named("A")), Stored(2, Named("SMITH"))}},
  };
  for (const auto& c : cases) {
    WriteClients({Stored(1, Named("A")), kBlankSlot});
    if (!store) Open();
    NewConsole();
    AnotherDesk desk(dir.path());
    const auto answers = Named("SMITH").Answers();
    input->Type(answers[0] + "\r");
    // While the other ten are typed.
    input->Then([&] {
      for (std::size_t n = 0; n < c.meanwhile.size(); ++n) {
        desk.Put(static_cast<std::int32_t>(n + 1), Decoded(c.meanwhile[n]));
      }
    });
    for (std::size_t i = 1; i < answers.size(); ++i) input->Type(answers[i] + "\r");
    if (!c.told.empty()) input->Type("\r");
    auto ctx = Context();
    clients::AddClient(ctx);
    EXPECT_EQ(Row(14), Pad(c.told, 80)) << c.what;
    EXPECT_EQ(Row(15), Pad(c.told.empty() ? "" : "HIT RETURN? ", 80)) << c.what;
    std::string after;
    for (const std::string& record : c.after) after += record;
    EXPECT_EQ(ClientFile(), after) << c.what;
  }
}

// A removal blanks the record the user confirmed, and only that.
TEST_F(ActionsTest, ARemovalBlanksOnlyTheRecordThatWasShown) {
  Client moved = Named("SMITH");
  moved.city = "SHELBYVILLE";
  const struct {
    const char* what;
    std::string meanwhile;  // the other desk's record 2, or none
    bool removed;
  } cases[] = {
      {"unchanged", "", true},
      {"a field changed", Stored(2, moved), false},
      {"removed by the other desk", kBlankSlot, false},
      {"removed, and another client put in its slot", Stored(2, Named("JONES")), false},
  };
  for (const auto& c : cases) {
    WriteClients({Stored(1, Named("A")), Stored(2, Named("SMITH"))});
    if (!store) Open();
    NewConsole();
    AnotherDesk desk(dir.path());
    input->Type("SMITH\r");
    input->Then([&] {
      if (!c.meanwhile.empty()) desk.Put(2, Decoded(c.meanwhile));
    });
    input->Type("Y\r");
    if (!c.removed) input->Type("\r");
    auto ctx = Context();
    clients::RemoveClient(ctx);
    const std::string kept = c.meanwhile.empty() ? kBlankSlot : c.meanwhile;
    EXPECT_EQ(ClientFile(), Stored(1, Named("A")) + kept) << c.what;
    EXPECT_EQ(Row(19), Pad(c.removed ? "" : "RECORD CHANGED BY ANOTHER USER: NOTHING REMOVED", 80))
        << c.what;
    EXPECT_EQ(Row(20), Pad(c.removed ? "" : "HIT RETURN? ", 80)) << c.what;
  }
}

// The form carries the header lines CFG.DAT holds when it is printed.
TEST_F(ActionsTest, AFormCarriesTheHeaderLinesOfTheMomentItIsPrinted) {
  WriteClients({Stored(1, Named("SMITH"))});
  dir.Write(clients::kConfigFileName, kConfig);
  Open();
  const std::array<std::string, 4> lines = {"GREEN LAWNS", "12 ELM STREET", "SPRINGFIELD",
                                            "555-0199"};
  input->Then([&] {
    files::RecordFiles other(dir.path(), clients::SharedDataFiles());
    clients::OpenConfigFile(other);
    clients::WriteConfigFile(other, lines);
  });
  input->Type("1\r");
  auto ctx = Context();
  clients::PrintForm(ctx);
  EXPECT_EQ(Forms(), Form(Stored(1, Named("SMITH")), Config({lines.begin(), lines.end()})));
}

// --- Removing ----------------------------------------------------------------

TEST_F(ActionsTest, RemovalShowsTheClientAndAsksUntilYOrN) {
  WriteClients({Stored(1, Named("A")), Stored(2, Named("B")), Stored(3, Named("C"))});
  Open();
  // Only a capital Y or N settles the question. The small n does not cancel, the word YES does not
  // confirm, and "  y" is still a small letter once its blanks are dropped. Each refused answer
  // makes the question appear again one row lower, so five answers fill rows 18 to 22.
  const std::vector<std::string> answers = {"n", "YES", "", "  y", "Y"};
  Remove("B", answers);
  EXPECT_EQ(Row(3), Pad("NAME TO DELETE:? B", 80));
  EXPECT_EQ(Row(6), Pad(std::string(19, ' ') + "NAME:        :" + "B", 80));
  EXPECT_EQ(Row(17), std::string(80, ' '));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const int row = 18 + static_cast<int>(i);
    EXPECT_EQ(Row(row), Pad(" DELETE THIS RECORD (Y/N)? " + answers[i], 80)) << "row " << row;
  }
  EXPECT_EQ(ClientFile(), Stored(1, Named("A")) + kBlankSlot + Stored(3, Named("C")));
}

TEST_F(ActionsTest, AnsweringNLeavesTheFileAlone) {
  WriteClients({Stored(1, Named("A")), Stored(2, Named("B"))});
  Open();
  // A single answer is queued, so N has to end the action at once.
  Remove("B", {"N"});
  EXPECT_EQ(ClientFile(), Stored(1, Named("A")) + Stored(2, Named("B")));
}

TEST_F(ActionsTest, DuplicatesAreRemovedLowestFirstThenTheNameIsNotOnFile) {
  Client later = Named("SMITH");
  // A different city tells the two SMITH records apart, which shows which of them was removed.
  later.city = "SHELBYVILLE";
  WriteClients({Stored(1, Named("SMITH")), Stored(2, Named("JONES")), Stored(3, later)});
  Open();
  Remove("SMITH");
  EXPECT_EQ(ClientFile(), kBlankSlot + Stored(2, Named("JONES")) + Stored(3, later));
  Remove("SMITH");
  EXPECT_EQ(ClientFile(), kBlankSlot + Stored(2, Named("JONES")) + kBlankSlot);

  NewConsole();
  // With no match there is nothing to confirm, so one Enter is all the action reads after the
  // name.
  Remove("SMITH", {""});  // the answer to "HIT RETURN"
  EXPECT_EQ(Row(4), Pad("NAME NOT ON FILE", 80));
  EXPECT_EQ(Row(5), Pad("HIT RETURN? ", 80));
  EXPECT_EQ(ClientFile(), kBlankSlot + Stored(2, Named("JONES")) + kBlankSlot);
}

// --- Searching and the record display ----------------------------------------

TEST_F(ActionsTest, DisplayShowsEveryFieldAtFullWidthUnderItsLabel) {
  const Client c = {"SMITH", "1 ELM STREET",       "SPRINGFIELD", "12345",      "555-0101",
                    "40.00", std::string(60, 'D'), "SECOND LINE", "THIRD LINE", "06/01/90",
                    "WEEKLY"};
  WriteClients({Stored(1, Named("A")), Stored(5, c)});
  Open();
  input->Type("SMITH\r\r");
  auto ctx = Context();
  clients::SearchClient(ctx);

  const std::string label_at_20(19, ' ');
  const std::string label_at_6(5, ' ');
  const std::string rows[] = {
      label_at_20 + "CLIENT #     : 5 ",
      label_at_20 + "NAME:        :" + Pad(c.name, 30),
      label_at_20 + "ADDRESS      :" + Pad(c.address, 30),
      label_at_20 + "CITY         :" + Pad(c.city, 20),
      label_at_20 + "ZIP CODE     :" + Pad(c.zip, 5),
      label_at_20 + "PHONE #      :" + Pad(c.phone, 13),
      label_at_20 + "QUOTED PRICE :" + Pad(c.price, 8),
      label_at_6 + "DESCRIPTION  :" + Pad(c.description1, 60),
      label_at_6 + "DESCRIPTION  :" + Pad(c.description2, 60),
      label_at_6 + "DESTRIPTION  :" + Pad(c.description3, 60),
      label_at_20 + "DATE STARTED :" + Pad(c.date, 8),
      label_at_20 + "HOW OFTEN    :" + Pad(c.often, 20),
  };
  for (int i = 0; i < 12; ++i) {
    const int row = 5 + i;
    const std::string& expected = rows[i];
    EXPECT_EQ(Row(row), Pad(expected, 80)) << "row " << row;
    // The tab's blanks are painted too: the row is in the action's colours
    // from column 1 to the end of its value, and untouched after it.
    const int end = static_cast<int>(expected.size());
    EXPECT_EQ(con->grid().at(row, 1).attr, 0x70) << "row " << row;
    EXPECT_EQ(con->grid().at(row, end).attr, 0x70) << "row " << row;
    if (end < 80) {
      EXPECT_NE(con->grid().at(row, end + 1).attr, 0x70) << "row " << row;
    }
  }
  EXPECT_EQ(Row(17), Pad("HIT ENTER TO CONTINUE? ", 80));
}

TEST_F(ActionsTest, SearchFindsOnlyTheExactStoredName) {
  Client later = Named("SMITH");
  later.address = "2 OAK AVENUE";
  WriteClients({Stored(1, Named("SMITH")), kBlankSlot, Stored(3, later),
                Stored(4, Named("  LEADING")), Stored(5, Named("DOE, JOHN"))});
  Open();
  // Kept to prove at the end that none of the searches wrote to the file.
  const std::string file = ClientFile();
  // Unquoted names lose the blanks around them, while quoted ones keep them. That is why LEADING
  // misses the record whose name starts with two blanks, and why the name with a comma needs
  // quotes. The last name has 31 characters, one more than the field holds.
  const struct {
    std::string typed;
    std::string number;  // as the display shows it; empty: not on file
    std::string name;
  } cases[] = {
      {"SMITH", " 1 ", "SMITH"},
      {"  SMITH  ", " 1 ", "SMITH"},
      {"smith", "", ""},
      {"\"  LEADING\"", " 4 ", "  LEADING"},
      {"LEADING", "", ""},
      {"\"DOE, JOHN\"", " 5 ", "DOE, JOHN"},
      {"SMITHSMITHSMITHSMITHSMITHSMITHS", "", ""},
  };
  for (const auto& c : cases) {
    NewConsole();
    // The second Enter serves either outcome: HIT RETURN after a miss, HIT ENTER TO CONTINUE after
    // a match.
    input->Type(c.typed + "\r\r");
    auto ctx = Context();
    clients::SearchClient(ctx);
    if (c.number.empty()) {
      EXPECT_EQ(Row(4), Pad("NAME NOT ON FILE", 80)) << c.typed;
      EXPECT_EQ(Row(5), Pad("HIT RETURN? ", 80)) << c.typed;
    } else {
      EXPECT_EQ(Row(5), Pad(std::string(19, ' ') + "CLIENT #     :" + c.number, 80)) << c.typed;
      EXPECT_EQ(Row(6), Pad(std::string(19, ' ') + "NAME:        :" + c.name, 80)) << c.typed;
      EXPECT_EQ(Row(17), Pad("HIT ENTER TO CONTINUE? ", 80)) << c.typed;
    }
  }
  // An empty name ends the search at once, although a slot is free.
  NewConsole();
  input->Type("\r");
  auto empty = Context();
  clients::SearchClient(empty);
  EXPECT_EQ(Row(4), Pad("", 80));
  EXPECT_EQ(Row(5), Pad("", 80));

  // The first SMITH is shown, not the later one.
  NewConsole();
  input->Type("SMITH\r\r");
  auto ctx = Context();
  clients::SearchClient(ctx);
  EXPECT_EQ(Row(7), Pad(std::string(19, ' ') + "ADDRESS      :" + "1 ELM STREET", 80));
  EXPECT_EQ(ClientFile(), file);
}

// --- Printing ------------------------------------------------------------------

TEST_F(ActionsTest, FormIsFiftyEightLinesOfTheRecordAndTheHeaderLines) {
  WriteClients({Stored(1, Named("SMITH")), Stored(2, Named("JONES"))});
  Open();
  const std::string file = ClientFile();
  input->Type("2\r");
  auto ctx = Context();
  clients::PrintForm(ctx);
  EXPECT_EQ(Forms(), Form(Stored(2, Named("JONES")), kConfig));
  EXPECT_EQ(Row(3), Pad("CLIENT # TO PRINT:? 2", 80));

  // A second form follows the first with no page break between them.
  input->Type("1\r");
  clients::PrintForm(ctx);
  EXPECT_EQ(Forms(),
            Form(Stored(2, Named("JONES")), kConfig) + Form(Stored(1, Named("SMITH")), kConfig));
  EXPECT_EQ(ClientFile(), file);
}

// A record past the end, and the header lines of an empty CFG.DAT, read
// as zero bytes: they are printed as blanks, as every control byte is.
TEST_F(ActionsTest, FormOfARemovedOrMissingRecordIsBlankWithoutZeroBytes) {
  std::filesystem::remove(dir / clients::kConfigFileName);  // created empty by the open
  WriteClients({Stored(1, Named("SMITH")), kBlankSlot});
  Open();
  const std::string file = ClientFile();
  const std::string no_header(125, ' ');
  input->Type("2\r9\r32767\r");
  auto ctx = Context();
  clients::PrintForm(ctx);
  clients::PrintForm(ctx);
  clients::PrintForm(ctx);
  EXPECT_EQ(Forms(), Form(kBlankSlot, no_header) + Form(kBlankSlot, no_header) +
                         Form(kBlankSlot, no_header));
  EXPECT_EQ(Forms().find('\0'), std::string::npos);
  EXPECT_EQ(ClientFile(), file);
}

TEST_F(ActionsTest, RecordNumberBelowOneEndsThePrintingWithNothingPrinted) {
  WriteClients({Stored(1, Named("SMITH"))});
  Open();
  // An empty answer counts as 0, and -32768 is the lowest number that 16 bits hold.
  for (const std::string typed : {"0", "", "-1", "-32768"}) {
    NewConsole();
    input->Type(typed + "\r");
    auto ctx = Context();
    EXPECT_EQ(FailureOf([&] { clients::PrintForm(ctx); }), "(no failure)") << '"' << typed << '"';
    // A second question or an error message would show on row 4.
    EXPECT_EQ(Row(4), Pad("", 80)) << '"' << typed << '"';
  }
  EXPECT_EQ(Forms(), "");
  EXPECT_EQ(ClientFile(), Stored(1, Named("SMITH")));
}

TEST_F(ActionsTest, ControlBytesOfFieldsAreShownAsGlyphsAndPrintedAsBlanks) {
  Client odd = Named("SMITH");
  odd.address = "1 ELM\x1b[2J";
  odd.description1 =
      "MOW\x0c"
      "AND\x07"
      "EDGE\r\n";
  WriteClients({Stored(1, odd)});
  Open();
  input->Type("SMITH\r\r");
  auto search = Context();
  clients::SearchClient(search);
  EXPECT_EQ(Row(7), Pad(std::string(19, ' ') + "ADDRESS      :" + odd.address, 80));
  EXPECT_EQ(Row(12), Pad(std::string(5, ' ') + "DESCRIPTION  :" + odd.description1, 80));
  EXPECT_EQ(input->bells(), 0);

  input->Type("1\r");
  auto print = Context();
  clients::PrintForm(print);
  Client blanked = odd;
  blanked.address = "1 ELM [2J";
  blanked.description1 = "MOW AND EDGE  ";
  EXPECT_EQ(Forms(), Form(Stored(1, blanked), kConfig));
}

TEST_F(ActionsTest, FormGoesToASpoolCommandAsOneJob) {
  dir.Write("capture", "#!/bin/sh\n{ /bin/cat; printf '<job>'; } >> \"$1\"\n");
  std::filesystem::permissions(dir / "capture", std::filesystem::perms::owner_all);
  WriteClients({Stored(1, Named("SMITH"))});
  Open();
  files::Printer spool("|" + (dir / "capture").string() + " " + (dir / "jobs").string(),
                       dir.path());
  clients::ActionContext ctx{*con, *store, files, spool};
  input->Type("1\r1\r");
  clients::PrintForm(ctx);
  clients::PrintForm(ctx);
  const std::string form = Form(Stored(1, Named("SMITH")), kConfig);
  EXPECT_EQ(dir.Read("jobs"), form + "<job>" + form + "<job>");
}

// --- The file's limit of 32,767 records ---------------------------------------

constexpr std::size_t kMax = 32767;

TEST_F(ActionsTest, FullFileRefusesAnAdditionBeforeAskingAnything) {
  // Records of zero bytes are not free slots.
  WriteClients({Stored(1, Named("FIRST"))});
  // Growing the file fills it with zero bytes, up to 32,767 * 316 = 10,354,372. Records 2 to
  // 32,767 then hold zeros, and no slot is blank.
  std::filesystem::resize_file(dir / clients::kClientFileName, kMax * 316);
  Open();
  input->Type("\r");  // the answer to "HIT RETURN"; no question is asked
  auto ctx = Context();
  clients::AddClient(ctx);
  EXPECT_EQ(Row(3), Pad("FILE FULL: NO ROOM FOR ANOTHER CLIENT", 80));
  EXPECT_EQ(Row(4), Pad("HIT RETURN? ", 80));
  EXPECT_EQ(std::filesystem::file_size(dir / clients::kClientFileName), kMax * 316);
  EXPECT_EQ(StoredRecord(1), Stored(1, Named("FIRST")));
  EXPECT_EQ(StoredRecord(kMax), std::string(316, '\0'));
}

TEST_F(ActionsTest, LastFreeSlotIsStillUsed) {
  // The first 32,766 records are zero bytes, so the search for a free slot has to reach the very
  // last one.
  dir.Write(clients::kClientFileName, std::string((kMax - 1) * 316, '\0') + kBlankSlot);
  Open();
  Add(Named("LAST"));
  EXPECT_EQ(StoredRecord(kMax), Stored(32767, Named("LAST")));
  // The number is stored low byte first: 32,767 is 7FFFh, kept as FF 7F. It is the largest a
  // signed 16-bit number can hold.
  EXPECT_EQ(StoredRecord(kMax).substr(0, 2), "\xFF\x7F");
  EXPECT_EQ(std::filesystem::file_size(dir / clients::kClientFileName), kMax * 316);
}

TEST_F(ActionsTest, RecordsPastTheLimitAreNeitherReadNorWritten) {
  const std::string beyond = Stored(1, Named("BEYOND"));
  const std::string original =
      std::string(kMax * 316, '\0') + beyond + kBlankSlot + std::string(1000 * 316, '\0');
  dir.Write(clients::kClientFileName, original);
  Open();
  input->Type("BEYOND\r\r");
  auto search = Context();
  clients::SearchClient(search);
  EXPECT_EQ(Row(4), Pad("NAME NOT ON FILE", 80));

  NewConsole();
  input->Type("\r");
  auto add = Context();
  clients::AddClient(add);
  EXPECT_EQ(Row(3), Pad("FILE FULL: NO ROOM FOR ANOTHER CLIENT", 80));
  EXPECT_TRUE(ClientFile() == original) << "the file was changed";
}

}  // namespace
}  // namespace clients_test
