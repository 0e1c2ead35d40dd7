#include "clients/client.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "clients/records.h"
#include "tests/clients/stored_record.h"

namespace clients_test {
namespace {

using clients::Client;
using clients::FieldId;

std::string AsText(const clients::EncodedRecord& record) {
  return {reinterpret_cast<const char*>(record.data()), record.size()};
}

Client Decoded(std::string_view bytes) {
  return Client::Decode(
      std::span<const std::uint8_t, 316>(reinterpret_cast<const std::uint8_t*>(bytes.data()), 316));
}

// Each field filled with a letter of its own, at the widths written out by
// hand: 2 + 30 + 30 + 20 + 5 + 13 + 8 + 8 + 20 + 60 + 60 + 60 = 316.
const std::string kMarked = std::string("\x02\x01") + std::string(30, 'N') + std::string(30, 'S') +
                            std::string(20, 'C') + std::string(5, 'Z') + std::string(13, 'P') +
                            std::string(8, '$') + std::string(8, 'D') + std::string(20, 'O') +
                            std::string(60, '1') + std::string(60, '2') + std::string(60, '3');

TEST(ClientTest, DecodeFindsEveryFieldAtItsPlace) {
  ASSERT_EQ(kMarked.size(), 316u);
  const Client client = Decoded(kMarked);
  EXPECT_EQ(client.number(), 258);
  const struct {
    FieldId id;
    std::string text;
  } cases[] = {
      {FieldId::kName, std::string(30, 'N')},
      {FieldId::kStreet, std::string(30, 'S')},
      {FieldId::kCity, std::string(20, 'C')},
      {FieldId::kZip, std::string(5, 'Z')},
      {FieldId::kPhone, std::string(13, 'P')},
      {FieldId::kPrice, std::string(8, '$')},
      {FieldId::kStarted, std::string(8, 'D')},
      {FieldId::kOften, std::string(20, 'O')},
      {FieldId::kDescription1, std::string(60, '1')},
      {FieldId::kDescription2, std::string(60, '2')},
      {FieldId::kDescription3, std::string(60, '3')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.text(c.id), c.text) << clients::Field(c.id).name;
  }
}

TEST(ClientTest, EncodingADecodedRecordGivesItsBytesBack) {
  std::string every_byte;
  for (int i = 0; i < 316; ++i) every_byte += static_cast<char>((i * 7 + 3) % 256);
  const std::string smith =
      StoredRecord(5, {"SMITH", "1 ELM STREET", "SPRINGFIELD", "12345", "555-0101", "40.00",
                       "06/01/90", "WEEKLY", "MOW AND EDGE", "", "RAKE LEAVES"});
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a client", smith},
      {"a free slot", std::string(316, ' ')},
      {"past the end of the file", std::string(316, '\0')},
      {"cut off by the end of the file", smith.substr(0, 200) + std::string(116, '\0')},
      {"blanks before and inside texts",
       StoredRecord(-1, {"  A  B", " ", "\t", "", "", "", "", "", std::string(60, 'X'), "", ""})},
      {"every byte value", every_byte},
      {"the marked fields", kMarked},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.bytes.size(), 316u) << c.what;
    const Client client = Decoded(c.bytes);
    EXPECT_EQ(AsText(client.Encode()), c.bytes) << c.what;
    EXPECT_EQ(Decoded(AsText(client.Encode())), client) << c.what;
  }
}

TEST(ClientTest, FreeSlotsAndRecordsPastTheEndAreTheirOwnClients) {
  const Client blank = Decoded(std::string(316, ' '));
  EXPECT_EQ(blank.number(), 8224);
  EXPECT_TRUE(blank.IsFree());
  EXPECT_EQ(blank, Client()) << "a new client is a free slot's record";
  EXPECT_EQ(AsText(Client().Encode()), std::string(316, ' '));

  const Client zeros = Decoded(std::string(316, '\0'));
  EXPECT_EQ(zeros.number(), 0);
  EXPECT_FALSE(zeros.IsFree()) << "a name of zero bytes is not free";
  EXPECT_EQ(zeros.Stored(FieldId::kCity), std::string(20, '\0'));
}

TEST(ClientTest, TextsAreCutToTheirWidthWithoutTrailingBlanks) {
  const struct {
    FieldId id;
    std::string given;
    std::string kept;
    std::string stored;
  } cases[] = {
      {FieldId::kName, "SMITH", "SMITH", "SMITH" + std::string(25, ' ')},
      {FieldId::kName, "SMITH   ", "SMITH", "SMITH" + std::string(25, ' ')},
      {FieldId::kName, "  SMITH", "  SMITH", "  SMITH" + std::string(23, ' ')},
      {FieldId::kName, std::string(29, 'W') + " X", std::string(29, 'W'),
       std::string(29, 'W') + " "},
      {FieldId::kName, "   ", "", std::string(30, ' ')},
      {FieldId::kZip, "1234567", "12345", "12345"},
      {FieldId::kZip, "12\t", "12\t", "12\t  "},
      {FieldId::kZip, std::string("1\0", 2), std::string("1\0", 2), std::string("1\0   ", 5)},
      {FieldId::kDescription3, std::string(70, 'D'), std::string(60, 'D'), std::string(60, 'D')},
  };
  for (const auto& c : cases) {
    Client client;
    client.SetText(c.id, c.given);
    EXPECT_EQ(client.text(c.id), c.kept) << '"' << c.given << '"';
    EXPECT_EQ(client.Stored(c.id), c.stored) << '"' << c.given << '"';
  }

  // Texts that store alike are alike.
  Client typed, stored;
  typed.SetText(FieldId::kName, "SMITH  ");
  stored.SetText(FieldId::kName, "SMITH");
  EXPECT_EQ(typed, stored);
}

TEST(HeaderLinesTest, AreTheFourThirtyByteTextsAfterFiveUnusedBytes) {
  const std::string record = "xxxxx" + std::string(29, 'A') + "a" + std::string(30, 'B') + "CCC" +
                             std::string(27, ' ') + std::string(30, '\0');
  ASSERT_EQ(record.size(), 125u);
  const clients::HeaderLines lines = clients::DecodeHeaderLines(std::span<const std::uint8_t, 125>(
      reinterpret_cast<const std::uint8_t*>(record.data()), 125));
  EXPECT_EQ(lines[0], std::string(29, 'A') + "a");
  EXPECT_EQ(lines[1], std::string(30, 'B'));
  EXPECT_EQ(lines[2], "CCC" + std::string(27, ' ')) << "kept as stored, blanks and all";
  EXPECT_EQ(lines[3], std::string(30, '\0'));
}

}  // namespace
}  // namespace clients_test
