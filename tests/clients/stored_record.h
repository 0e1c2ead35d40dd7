// Client records as CLIENT.DAT holds them, spelled out field by field with
// the widths written here by hand: the tests that use them check the
// record's layout, so the expected bytes never come from its field table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace clients_test {

// One client's texts in the order the record stores them: the date and
// the frequency before the three descriptions.
struct StoredTexts {
  std::string_view name = {}, street = {}, city = {}, zip = {}, phone = {}, price = {},
                   started = {}, often = {};
  std::string_view description1 = {}, description2 = {}, description3 = {};
};

// The 316 bytes of a client with this number: the number least
// significant byte first, then each text cut to its width or padded with
// blanks.
inline std::string StoredRecord(std::int16_t number, const StoredTexts& t) {
  const auto bits = static_cast<std::uint16_t>(number);
  std::string record{static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
  const auto field = [&](std::string_view text, std::size_t width) {
    std::string cut(text.substr(0, std::min(text.size(), width)));
    cut.resize(width, ' ');
    record += cut;
  };
  field(t.name, 30);          // offset 2
  field(t.street, 30);        // 32
  field(t.city, 20);          // 62
  field(t.zip, 5);            // 82
  field(t.phone, 13);         // 87
  field(t.price, 8);          // 100
  field(t.started, 8);        // 108
  field(t.often, 20);         // 116
  field(t.description1, 60);  // 136
  field(t.description2, 60);  // 196
  field(t.description3, 60);  // 256, ending at 316
  return record;
}

}  // namespace clients_test
