#include "clients/records.h"

#include <algorithm>

#include "files/replace_file.h"

namespace clients {

void BindConfigRecord(console::RecordFiles& files, ConfigRecord& record) {
  constexpr int kLine = static_cast<int>(kHeaderLineWidth);
  files.BindFields(kConfigFile, {{static_cast<int>(kHeaderLineOffset), &record.Unused},
                                 {kLine, &record.Header.Line1},
                                 {kLine, &record.Header.Line2},
                                 {kLine, &record.Header.Line3},
                                 {kLine, &record.Header.Line4}});
}

void WriteConfigFile(const std::filesystem::path& dir, std::span<const std::string, 4> lines) {
  std::string record(kConfigRecordLength, ' ');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t width = std::min(lines[i].size(), kHeaderLineWidth);
    record.replace(kHeaderLineOffset + i * kHeaderLineWidth, width, lines[i], 0, width);
  }
  console::FileReplacement next(dir / kConfigFileName);
  next.Append(record);
  next.Commit();
}

std::string_view TrimRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace clients
