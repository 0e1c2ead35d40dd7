// clientdat header: the four header lines of CFG.DAT, shown or written.
#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"
#include "clients/records.h"
#include "files/journal.h"
#include "files/record_file.h"

namespace clientdat {
namespace {

namespace fs = std::filesystem;

// CFG.DAT as darodu leaves it when it starts without one: missing, empty,
// or nothing but zero bytes and blanks. Such a file holds no header lines
// worth keeping.
bool HoldsNoHeader(const std::optional<std::string>& config) {
  return !config || ShowsAsNothing(*config);
}

// The four lines, each on a line of its own, in UTF-8 without trailing
// blanks.
int ShowHeader(const Invocation& call) {
  // As darodu would read it: under the shared lock, after any unfinished
  // change is undone.
  std::optional<std::string> config;
  {
    files::RecordFiles files(call.dir, SharedFiles(call));
    const files::RecordFiles::Hold reading = LockFiles(files, files::LockMode::kShared);
    config = ReadWholeFile(call.dir / clients::kConfigFileName);
  }
  std::ostream& out = call.out;
  if (!config) {
    Refuse(
        "there is no CFG.DAT in this directory; write it with clientdat header LINE1 LINE2 "
        "LINE3 LINE4");
  }
  std::string record = *config;
  record.resize(clients::kConfigRecordLength, '\0');  // as darodu reads a short file
  for (std::size_t i = 0; i < 4; ++i) {
    out << StoredToUtf8(std::string_view(record).substr(
               clients::kHeaderLineOffset + i * clients::kHeaderLineWidth,
               clients::kHeaderLineWidth))
        << '\n';
  }
  return 0;
}

}  // namespace

int Header(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.force = true});
  if (parsed.operands.empty() && !parsed.force) return ShowHeader(call);
  if (parsed.operands.size() != 4) {
    Refuse("header needs exactly four lines (give \"\" for an empty one), not " +
           std::to_string(parsed.operands.size()));
  }
  std::array<std::string, 4> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Converted line = Utf8ToStored(parsed.operands[i]);
    if (!line.problem.empty()) Refuse("header line " + std::to_string(i + 1) + " " + line.problem);
    if (line.bytes.size() > clients::kHeaderLineWidth) {
      call.err << "clientdat: warning: header line " << i + 1 << " cut to 30 characters\n";
    }
    lines[i] = std::move(line.bytes);
  }

  // Changed in place, as darodu's files always are: the file keeps its
  // owner and mode, and only who may write it may change it. What is there
  // is looked at and replaced under one exclusive hold, so that lines
  // written meanwhile by another program are not lost unseen. (Without a
  // CLIENT.DAT there is no lock, and no darodu at work yet.)
  files::RecordFiles files(call.dir, SharedFiles(call));
  const files::RecordFiles::Hold writing = LockFiles(files, files::LockMode::kExclusive);
  clients::OpenConfigFile(files);
  if (!parsed.force && !HoldsNoHeader(ReadWholeFile(call.dir / clients::kConfigFileName))) {
    Refuse(
        "CFG.DAT already holds header lines (see clientdat header); give --force to "
        "replace them");
  }
  clients::WriteConfigFile(files, lines);
  call.outcome.changed = true;
  return 0;
}

}  // namespace clientdat
