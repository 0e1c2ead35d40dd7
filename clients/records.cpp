#include "clients/records.h"

#include <algorithm>

namespace clients {
namespace {

std::string_view TrimmedView(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// TrimRight(name) == target, decided from the front: the name starts with
// the target and has only blanks after it, and the target does not itself
// end in a blank (no trimmed name does). Most names differ in their first
// byte, so a scan rarely looks further. Byte by byte on purpose: the name
// was copied into the record buffer just before, and narrow loads take the
// copy's bytes straight from the store buffer where a wide compare stalls.
bool TrimmedEquals(std::string_view name, std::string_view target) {
  if (target.size() > name.size()) return false;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (name[i] != target[i]) return false;
  }
  if (!target.empty() && target.back() == ' ') return false;
  for (std::size_t i = target.size(); i < name.size(); ++i) {
    if (name[i] != ' ') return false;
  }
  return true;
}

}  // namespace

void BindClientRecord(console::RecordFiles& files, ClientRecord& record) {
  files.BindFields(kClientFile, {{2, &record.ClientNumber},
                                 {30, &record.ClientName},
                                 {30, &record.StreetAddress},
                                 {20, &record.City},
                                 {5, &record.Zip},
                                 {13, &record.Phone},
                                 {8, &record.QuotedPrice},
                                 {8, &record.DateStarted},
                                 {20, &record.HowOften},
                                 {60, &record.Description1},
                                 {60, &record.Description2},
                                 {60, &record.Description3}});
}

void BindConfigRecord(console::RecordFiles& files, ConfigRecord& record) {
  files.BindFields(kConfigFile, {{5, &record.Unused},
                                 {30, &record.Header.Line1},
                                 {30, &record.Header.Line2},
                                 {30, &record.Header.Line3},
                                 {30, &record.Header.Line4}});
}

std::string TrimRight(std::string_view text) { return std::string(TrimmedView(text)); }

std::int16_t RecordCount(console::RecordFiles& files) {
  const std::int32_t length = files.FileLength(kClientFile);
  std::int32_t count = length / kClientRecordLength;
  const std::int32_t rest = length % kClientRecordLength;
  // Half to even: 2.5 records' worth counts 2, 3.5 records' worth counts 4.
  if (2 * rest > kClientRecordLength || (2 * rest == kClientRecordLength && count % 2 == 1)) {
    ++count;
  }
  // Record numbers are 16-bit: what lies past record 32,767 is never read,
  // so it can neither be shown nor overwritten.
  return static_cast<std::int16_t>(std::min<std::int32_t>(count, kMaxRecords));
}

std::int16_t FindByName(console::RecordFiles& files, const ClientRecord& record,
                        std::string_view target) {
  const std::int16_t count = RecordCount(files);
  for (std::int32_t k = 1; k <= count; ++k) {
    files.GetRecord(kClientFile, k);
    if (TrimmedEquals(record.ClientName.text(), target)) return static_cast<std::int16_t>(k);
  }
  return 0;
}

}  // namespace clients
