// The client and configuration records, and the name scan that the client
// actions share.
//
// CLIENT.DAT: records of 316 bytes, one client per slot, client number =
// slot number. A slot is free when its name is all blanks. CFG.DAT: one
// record of 125 bytes, 5 unused bytes and four 30-character header lines.
#pragma once

#include <cstdint>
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
  console::Field ClientNumber;   // 2, EncodeInt16
  console::Field ClientName;     // 30
  console::Field StreetAddress;  // 30
  console::Field City;           // 20
  console::Field Zip;            // 5
  console::Field Phone;          // 13
  console::Field QuotedPrice;    // 8
  console::Field DateStarted;    // 8
  console::Field HowOften;       // 20
  console::Field Description1;   // 60
  console::Field Description2;   // 60
  console::Field Description3;   // 60
};

// The four header lines of CFG.DAT, as stored.
struct HeaderLines {
  console::Field Line1, Line2, Line3, Line4;
};

struct ConfigRecord {
  console::Field Unused;  // 5
  HeaderLines Header;
};

// Pre: file number kClientFile is open with record length 316.
void BindClientRecord(console::RecordFiles& files, ClientRecord& record);
// Pre: file number kConfigFile is open with record length 125.
void BindConfigRecord(console::RecordFiles& files, ConfigRecord& record);

// The text without its trailing blanks (20h only).
std::string TrimRight(std::string_view text);
// FileLength / 316 rounded half to even, at most kMaxRecords.
std::int16_t RecordCount(console::RecordFiles& files);
// The first record whose trimmed name equals target, byte for byte, or 0;
// on a match the record buffer holds it. An empty target finds the first
// free slot.
std::int16_t FindByName(console::RecordFiles& files, const ClientRecord& record,
                        std::string_view target);

}  // namespace clients
