// The client and configuration records: their layouts, and the rules on
// names that every use of the client file shares.
//
// CLIENT.DAT: records of 316 bytes, one client per slot, client number =
// slot number. A slot is free when its name is all blanks. CFG.DAT: one
// record of 125 bytes, 5 unused bytes and four 30-character header lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "files/record_file.h"

namespace clients {

inline constexpr int kConfigFile = 1;
inline constexpr int kClientFile = 2;
inline constexpr int kConfigRecordLength = 125;
inline constexpr int kClientRecordLength = 316;
inline constexpr std::int16_t kMaxRecords = 32767;
inline constexpr const char* kConfigFileName = "CFG.DAT";
inline constexpr const char* kClientFileName = "CLIENT.DAT";

// The twelve fields of CLIENT.DAT's record buffer, in file order.
struct ClientRecord {
  files::Field ClientNumber;   // 2, EncodeInt16
  files::Field ClientName;     // 30
  files::Field StreetAddress;  // 30
  files::Field City;           // 20
  files::Field Zip;            // 5
  files::Field Phone;          // 13
  files::Field QuotedPrice;    // 8
  files::Field DateStarted;    // 8
  files::Field HowOften;       // 20
  files::Field Description1;   // 60
  files::Field Description2;   // 60
  files::Field Description3;   // 60
};

// One field of the client record: the name clientdat knows it by, where it
// lies in the record, and its member of ClientRecord.
struct ClientField {
  std::string_view name;
  std::size_t offset;
  std::size_t width;
  files::Field ClientRecord::*member;
};

// The record's layout: everything that binds, reads or writes a client's
// fields by position is made from this table.
inline constexpr std::array<ClientField, 12> kClientFields{{
    {"ClientNumber", 0, 2, &ClientRecord::ClientNumber},
    {"ClientName", 2, 30, &ClientRecord::ClientName},
    {"StreetAddress", 32, 30, &ClientRecord::StreetAddress},
    {"City", 62, 20, &ClientRecord::City},
    {"Zip", 82, 5, &ClientRecord::Zip},
    {"Phone", 87, 13, &ClientRecord::Phone},
    {"QuotedPrice", 100, 8, &ClientRecord::QuotedPrice},
    {"DateStarted", 108, 8, &ClientRecord::DateStarted},
    {"HowOften", 116, 20, &ClientRecord::HowOften},
    {"Description1", 136, 60, &ClientRecord::Description1},
    {"Description2", 196, 60, &ClientRecord::Description2},
    {"Description3", 256, 60, &ClientRecord::Description3},
}};
inline constexpr std::size_t kNumberField = 0;
inline constexpr std::size_t kNameField = 1;

// The fields follow each other without a gap and fill the record.
constexpr bool FieldsTileTheRecord() {
  std::size_t end = 0;
  for (const ClientField& field : kClientFields) {
    if (field.offset != end) return false;
    end += field.width;
  }
  return end == kClientRecordLength;
}
static_assert(FieldsTileTheRecord());

// A field's bytes within a record's 316 bytes, as stored.
inline std::string_view FieldText(std::span<const std::uint8_t> record, const ClientField& field) {
  return {reinterpret_cast<const char*>(record.data()) + field.offset, field.width};
}

// The four header lines of CFG.DAT, as stored.
struct HeaderLines {
  files::Field Line1, Line2, Line3, Line4;
};

struct ConfigRecord {
  files::Field Unused;  // 5
  HeaderLines Header;
};
inline constexpr std::size_t kHeaderLineOffset = 5;
inline constexpr std::size_t kHeaderLineWidth = 30;

// Pre: file number kConfigFile is open with record length 125.
void BindConfigRecord(files::RecordFiles& files, ConfigRecord& record);
// Writes CFG.DAT of dir with these header lines, each cut or padded with
// blanks to 30 characters after 5 blanks. All or nothing: CFG.DAT is the
// old file or the whole new one.
void WriteConfigFile(const std::filesystem::path& dir, std::span<const std::string, 4> lines);

// The text without its trailing blanks (20h only: tabs and zero bytes stay,
// and so do leading blanks). A view of text.
std::string_view TrimRight(std::string_view text);
// Whether a slot with this name field holds no client: the name is all
// blanks. A name of zero bytes (a record read past the end of the file) is
// not free.
inline bool IsFreeName(std::string_view name) {
  return name.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace clients
