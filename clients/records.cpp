#include "clients/records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace clients {

HeaderLines DecodeHeaderLines(std::span<const std::uint8_t, kConfigRecordLength> record) {
  HeaderLines lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = record.subspan(kHeaderLineOffset + i * kHeaderLineWidth, kHeaderLineWidth);
    lines[i].assign(reinterpret_cast<const char*>(line.data()), line.size());
  }
  return lines;
}

HeaderLines OpenConfigFile(files::RecordFiles& files) {
  files.OpenRecordFile(kConfigFileName, Number(DataFile::kConfig), kConfigRecordLength);
  return ReadConfigFile(files);
}

HeaderLines ReadConfigFile(files::RecordFiles& files) {
  const int file = Number(DataFile::kConfig);
  files.GetRecord(file, 1);
  return DecodeHeaderLines(files.Buffer(file).first<kConfigRecordLength>());
}

void CloseConfigFile(files::RecordFiles& files) { files.CloseFile(Number(DataFile::kConfig)); }

void WriteConfigFile(files::RecordFiles& files, std::span<const std::string, 4> lines) {
  std::string record(kConfigRecordLength, ' ');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t width = std::min(lines[i].size(), kHeaderLineWidth);
    record.replace(kHeaderLineOffset + i * kHeaderLineWidth, width, lines[i], 0, width);
  }
  const files::FileContents contents[] = {
      {Number(DataFile::kConfig),
       {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()}}};
  files.ReplaceContents(contents);
}

std::int16_t RecordCountOf(std::int64_t length) {
  std::int64_t count = length / kClientRecordLength;
  const std::int64_t rest = length % kClientRecordLength;
  // Half to even: 2.5 records' worth counts 2, 3.5 records' worth counts 4.
  if (2 * rest > kClientRecordLength || (2 * rest == kClientRecordLength && count % 2 == 1)) {
    ++count;
  }
  // Record numbers are 16-bit: what lies past record 32,767 is never read,
  // so it can neither be shown nor overwritten.
  return static_cast<std::int16_t>(std::min<std::int64_t>(count, kMaxRecords));
}

std::string_view TrimRight(std::string_view text) {
  // Eight blanks at a time: stored texts end in long runs of them, and a
  // full file's worth of fields passes through here.
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  std::size_t end = text.size();
  while (end >= 8) {
    std::uint64_t word;
    // Copied because the address may be unaligned; byte order is irrelevant, as all eight bytes
    // compared are equal.
    std::memcpy(&word, text.data() + end - 8, sizeof word);
    // At most seven blanks remain for the byte loop: "AB" with 28 blanks goes 30, 22, 14, 6, then
    // bytewise to 2.
    if (word != kBlanks) break;
    end -= 8;
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

}  // namespace clients
