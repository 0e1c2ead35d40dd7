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
// byte, which settles a scan's comparison without a call to memcmp.
bool TrimmedEquals(std::string_view name, std::string_view target) {
  if (!target.empty() && (name.empty() || name.front() != target.front())) return false;
  if (!name.starts_with(target)) return false;
  if (!target.empty() && target.back() == ' ') return false;
  return name.find_first_not_of(' ', target.size()) == std::string_view::npos;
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
  // Reads records 1 to RecordCount in turn and judges each by its name, as
  // GetRecord and a comparison of the name field would, without copying the
  // records passed over into the buffer.
  const auto buffer = files.Buffer(kClientFile);
  const auto name_at = static_cast<std::size_t>(record.ClientName.bytes().data() - buffer.data());
  const std::size_t name_width = record.ClientName.width();
  const std::int32_t found = files.ScanRecords(
      kClientFile, 1, RecordCount(files), [&](std::span<const std::uint8_t> bytes) {
        const auto name = bytes.subspan(name_at, name_width);
        return TrimmedEquals({reinterpret_cast<const char*>(name.data()), name.size()}, target);
      });
  return static_cast<std::int16_t>(found);
}

}  // namespace clients
