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
      {"  SMITH  ", "  SMITH"},           // leading blanks stay
      {"SMITH\t", "SMITH\t"},             // only 20h is a blank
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
      {158, 0},                // half a record, 0 is even
      {159, 1},
      {316, 1},
      {3 * 316, 3},
      {3 * 316 + 100, 3},
      {3 * 316 + 200, 4},
      {2 * 316 + 158, 2},      // 2.5
      {3 * 316 + 158, 4},      // 3.5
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
      {"SMITH", 3},        // the lower of two
      {"JONES", 1},
      {"Smith", 0},        // case counts
      {"SMITH ", 0},       // the target is not trimmed
      {"SMIT", 0},
      {"", 4},             // the first free slot
      {"LEADING", 0},
      {"  LEADING", 6},
      {"DOE, JOHN", 7},
      {"SMITHSMITHSMITHSMITHSMITHSMITHX", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store->FindByName(c.target), c.found) << '"' << c.target << '"';
  }

  // On a match the buffer holds that record.
  ASSERT_EQ(store->FindByName("SMITH"), 3);
  EXPECT_EQ(record().StreetAddress.text(), Pad("1 ELM STREET", 30));
  EXPECT_EQ(files::DecodeInt16(record().ClientNumber.text()), 3);
}

TEST_F(RecordsTest, EmptyFileHasNoRecordsToRead) {
  Open();
  const auto buffer = files.Buffer(clients::kClientFile);
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{'#'});
  EXPECT_EQ(store->RecordCount(), 0);
  EXPECT_EQ(store->FindByName(""), 0);
  EXPECT_EQ(record().ClientName.text(), std::string(30, '#')) << "no record was read";
}

TEST_F(RecordsTest, PartialLastRecordTakesPartWithZeroBytesAfterItsEnd) {
  // 3 x 316 + 200 bytes count as 4 records; none of them is free.
  WriteClients({Stored(1, Named("A")), Stored(2, Named("B")), Stored(3, Named("C")),
                Stored(4, Named("D")).substr(0, 200)});
  Open();
  EXPECT_EQ(store->RecordCount(), 4);
  EXPECT_EQ(store->FindByName(""), 0);
  EXPECT_EQ(store->FindByName("D"), 4);
  EXPECT_EQ(record().Description1.text(), Pad("MOW AND EDGE", 60));
  EXPECT_EQ(record().Description2.text(), "TRIM" + std::string(56, '\0'));
  EXPECT_EQ(record().Description3.text(), std::string(60, '\0'));
}

TEST_F(RecordsTest, RecordsAreBoundAtTheirOffsets) {
  Open();
  const clients::ClientRecord& record = store->record();
  const struct {
    const files::Field& field;
    std::size_t offset, width;
  } layout[] = {
      {record.ClientNumber, 0, 2},    {record.ClientName, 2, 30},
      {record.StreetAddress, 32, 30}, {record.City, 62, 20},
      {record.Zip, 82, 5},            {record.Phone, 87, 13},
      {record.QuotedPrice, 100, 8},   {record.DateStarted, 108, 8},
      {record.HowOften, 116, 20},     {record.Description1, 136, 60},
      {record.Description2, 196, 60}, {record.Description3, 256, 60},
      {config.Unused, 0, 5},          {config.Header.Line1, 5, 30},
      {config.Header.Line2, 35, 30},  {config.Header.Line3, 65, 30},
      {config.Header.Line4, 95, 30},
  };
  const auto client_buffer = files.Buffer(clients::kClientFile);
  const auto config_buffer = files.Buffer(clients::kConfigFile);
  for (std::size_t i = 0; i < std::size(layout); ++i) {
    const auto& row = layout[i];
    const auto& buffer = i < 12 ? client_buffer : config_buffer;
    EXPECT_EQ(row.field.bytes().data(), buffer.data() + row.offset) << "field " << i;
    EXPECT_EQ(row.field.width(), row.width) << "field " << i;
  }
}

}  // namespace
}  // namespace clients_test
