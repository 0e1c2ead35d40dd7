#include "clients/records.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/clients/client_fixture.h"

namespace clients_test {
namespace {

using clients::TrimRight;

TEST(TrimRightTest, DropsTrailingBlanksOnly) {
  const struct {
    std::string source;
    std::string trimmed;
  } cases[] = {
      {"SMITH" + std::string(25, ' '), "SMITH"},
      {std::string(30, ' '), ""},
      {"", ""},
      {"  SMITH  ", "  SMITH"},  // leading blanks stay
      {"SMITH\t", "SMITH\t"},    // only 20h is a blank
      {std::string("SMITH\0 ", 7), std::string("SMITH\0", 6)},
      {std::string(30, '\0'), std::string(30, '\0')},
      {"A B ", "A B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimRight(c.source), c.trimmed) << '"' << c.source << '"';
  }
}

class RecordsTest : public ClientFiles {};

TEST_F(RecordsTest, RecordCountRoundsHalfToEvenAndStopsAt32767) {
  const struct {
    std::uintmax_t length;
    std::int16_t count;
  } cases[] = {
      {0, 0},
      {158, 0},  // half a record, 0 is even
      {159, 1},
      {316, 1},
      {3 * 316, 3},
      {3 * 316 + 100, 3},
      {3 * 316 + 200, 4},
      {2 * 316 + 158, 2},  // 2.5
      {3 * 316 + 158, 4},  // 3.5
      {32767u * 316, 32767},
      {32767u * 316 + 158, 32767},  // 32767.5 would round up to 32768
      {40000u * 316, 32767},
  };
  Open();
  for (const auto& c : cases) {
    std::filesystem::resize_file(dir / clients::kClientFileName, c.length);
    EXPECT_EQ(store->RecordCount(), c.count) << "length " << c.length;
  }
}

TEST_F(RecordsTest, FindByNameMatchesTheFirstTrimmedNameExactly) {
  Client second_smith = Named("SMITH");
  second_smith.address = "2 OAK AVENUE";
  // Record 2 reads as zero bytes: its name is not blank, so the slot is not free.
  WriteClients({Stored(1, Named("JONES")), std::string(316, '\0'), Stored(3, Named("SMITH")),
                kBlankSlot, Stored(5, second_smith), Stored(6, Named("  LEADING")),
                Stored(7, Named("DOE, JOHN"))});
  Open();
  const struct {
    std::string target;
    std::int16_t found;
  } cases[] = {
      {"SMITH", 3},                  // the lower of two
      {"JONES", 1},   {"Smith", 0},  // case counts
      {"SMITH ", 0},                 // the target is not trimmed
      {"SMIT", 0},    {"", 4},       // the first free slot
      {"LEADING", 0}, {"  LEADING", 6}, {"DOE, JOHN", 7}, {"SMITHSMITHSMITHSMITHSMITHSMITHX", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->FindByName(c.target), c.found) << '"' << c.target << '"';
  }
}

TEST_F(RecordsTest, EmptyFileHasNoRecordsAndReadsZeroBytes) {
  Open();
  EXPECT_EQ(store->RecordCount(), 0);
  EXPECT_EQ(store->FindByName(""), 0);
  EXPECT_EQ(store->FreeSlot(), 1);
  const clients::Client past_the_end = store->Get(1);
  EXPECT_EQ(past_the_end.number(), 0);
  EXPECT_EQ(past_the_end.text(clients::FieldId::kName), std::string(30, '\0'));
  EXPECT_FALSE(past_the_end.IsFree());
  EXPECT_EQ(ClientFile(), "") << "reading past the end changes nothing";
}

TEST_F(RecordsTest, PartialLastRecordTakesPartWithZeroBytesAfterItsEnd) {
  // 3 x 316 + 200 bytes count as 4 records; none of them is free.
  WriteClients({Stored(1, Named("A")), Stored(2, Named("B")), Stored(3, Named("C")),
                Stored(4, Named("D")).substr(0, 200)});
  Open();
  EXPECT_EQ(store->RecordCount(), 4);
  EXPECT_EQ(store->FindByName(""), 0);
  EXPECT_EQ(store->FindByName("D"), 4);
  const clients::Client d = store->Get(4);
  EXPECT_EQ(d.text(clients::FieldId::kDescription1), "MOW AND EDGE");
  EXPECT_EQ(d.text(clients::FieldId::kDescription2), "TRIM" + std::string(56, '\0'));
  EXPECT_EQ(d.text(clients::FieldId::kDescription3), std::string(60, '\0'));
}

}  // namespace
}  // namespace clients_test
