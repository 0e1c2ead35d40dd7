// clientdat check: the damage CLIENT.DAT can hold, reported.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clientdat/commands/check.h"
#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/data_lock.h"
#include "files/journal.h"
#include "files/record_file.h"

namespace clientdat {

namespace {

using Finding = std::function<void(const std::string&)>;

// A length that is not a whole number of records, or more records than
// darodu reads.
void CheckLength(const CheckedRecords& records, const Finding& finding) {
  const std::string file_name(records.file_name);
  const std::int32_t length = records.length;
  const std::int32_t whole = length / clients::kClientRecordLength;
  if (length % clients::kClientRecordLength != 0) {
    finding(file_name + " is " + Plural(static_cast<std::size_t>(length), "byte") +
            " long, not a whole number of " + std::to_string(clients::kClientRecordLength) +
            "-byte records (" + Plural(static_cast<std::size_t>(whole), "record") + " and " +
            Plural(static_cast<std::size_t>(length % clients::kClientRecordLength), "byte") +
            " more)");
  }
  if (whole > clients::kMaxRecords) {
    finding(file_name + " holds " + Plural(static_cast<std::size_t>(whole), "record") +
            "; darodu sees only the first " + std::to_string(clients::kMaxRecords));
  }
}

// One pass that reports each slot's own faults (a name of zero bytes, a
// client number other than the slot's) and keeps a hash of every live
// name; returns the number of live clients.
std::size_t CheckSlots(const CheckedRecords& records, const Finding& finding,
                       std::vector<std::size_t>& name_hashes) {
  std::size_t live = 0;
  const std::hash<std::string_view> hash;
  records.for_each([&](std::int32_t n, clients::StoredRecord record) {
    const std::string_view name = clients::StoredText(record, clients::FieldId::kName);
    if (clients::IsFreeName(name)) return;
    ++live;
    const bool nameless = ShowsAsNothing(name);
    if (nameless) {
      finding("client " + std::to_string(n) +
              " has a name of zero bytes: darodu takes its slot as used, yet no search can "
              "find it");
    }
    const std::int16_t number =
        files::DecodeInt16(clients::StoredText(record, clients::FieldId::kNumber));
    if (number != n) {
      const std::string shown_name = nameless ? "" : " (" + StoredToUtf8(name) + ")";
      finding("client " + std::to_string(n) + shown_name + " has the client number " +
              std::to_string(number) + ", not its slot number");
    }
    name_hashes.push_back(hash(clients::TrimRight(name)));
  });
  return live;
}

// The hashes that come more than once, sorted, each once.
std::vector<std::size_t> RepeatedHashes(std::vector<std::size_t> hashes) {
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::size_t> twice;
  for (std::size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i] == hashes[i - 1] && (twice.empty() || twice.back() != hashes[i])) {
      twice.push_back(hashes[i]);
    }
  }
  return twice;
}

// A second pass over the names whose hash comes twice: each name used by
// two clients or more, in the order of its first client, with its slots.
void CheckRepeatedNames(const CheckedRecords& records, const std::vector<std::size_t>& twice,
                        const Finding& finding) {
  const std::hash<std::string_view> hash;
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> names;
  std::map<std::string, std::size_t, std::less<>> index;
  records.for_each([&](std::int32_t n, clients::StoredRecord record) {
    const std::string_view name = clients::StoredText(record, clients::FieldId::kName);
    if (clients::IsFreeName(name)) return;
    const std::string_view trimmed = clients::TrimRight(name);
    if (!std::binary_search(twice.begin(), twice.end(), hash(trimmed))) return;
    auto [at, added] = index.try_emplace(std::string(trimmed), names.size());
    if (added) names.emplace_back(std::string(trimmed), std::vector<std::int32_t>{});
    names[at->second].second.push_back(n);
  });
  for (const auto& [name, slots] : names) {
    if (slots.size() < 2) continue;
    std::string line = "the name \"" + StoredToUtf8(name) + "\" is used by clients";
    for (std::size_t i = 0; i < slots.size(); ++i) {
      line += (i == 0 ? " " : ", ") + std::to_string(slots[i]);
    }
    finding(line + " (darodu's search finds only the first)");
  }
}

// "2, 5-7": the records that byte ranges of a file of records of length
// bytes touch.
std::string RecordsOf(const std::vector<files::JournalFile::Range>& ranges, std::int64_t length) {
  std::vector<std::pair<std::int64_t, std::int64_t>> records;
  for (const auto& range : ranges) {
    const std::int64_t first = range.offset / length + 1;
    const std::int64_t last =
        (range.offset + std::max<std::int64_t>(range.length, 1) - 1) / length + 1;
    if (!records.empty() && first <= records.back().second + 1) {
      records.back().second = std::max(records.back().second, last);
    } else {
      records.emplace_back(first, last);
    }
  }
  std::string text;
  for (const auto& [first, last] : records) {
    if (!text.empty()) text += ", ";
    text += std::to_string(first);
    if (last > first) text += "-" + std::to_string(last);
  }
  return text;
}

// What a journal holds, file by file: "CLIENT.DAT (316 bytes long before
// it, records 2, 5-7)".
std::string JournalText(const std::vector<files::JournalFile>& held) {
  std::string text;
  for (const files::JournalFile& file : held) {
    if (!text.empty()) text += " and ";
    text += file.name;
    if (file.old_length < 0) {
      text += " (made by the change)";
      continue;
    }
    const std::int64_t length = file.name == clients::kClientFileName ? clients::kClientRecordLength
                                : file.name == clients::kConfigFileName
                                    ? clients::kConfigRecordLength
                                    : 1;
    text += " (" + Plural(static_cast<std::size_t>(file.old_length), "byte") + " long before it";
    if (!file.ranges.empty()) {
      const std::string records = RecordsOf(file.ranges, length);
      const bool one = records.find_first_of(",-") == std::string::npos;
      text += std::string(length == 1 ? ", bytes " : one ? ", record " : ", records ") + records;
    }
    text += ")";
  }
  return text;
}

// Says what a journal left behind by a change that did not finish held,
// after undoing that change as every command does first: a note, since the
// files are then as they were. False, after a finding, when it could not be
// undone: the files may then hold part of it.
bool CheckJournal(const std::filesystem::path& dir, const Finding& note, const Finding& finding) {
  using Found = files::JournalReport::Found;
  const std::string journal(files::kJournalName);
  try {
    const files::JournalReport report = files::RollBackHotJournal(dir);
    if (report.found == Found::kRolledBack) {
      note(journal +
           " held a change that did not finish, now undone: " + JournalText(report.files));
    } else if (report.found == Found::kDiscarded) {
      note(journal + " held a change that never began (its files were untouched); it is removed");
    } else if (report.found == Found::kInvalidLeft) {
      note(journal +
           " holds a change that never began (its files are untouched), and may not be "
           "removed here");
    }
    return true;
  } catch (const base::FatalError& failure) {
    const std::optional<std::vector<files::JournalFile>> held = files::ReadJournal(dir);
    finding(journal + " holds a change that did not finish" +
            (held ? " (" + JournalText(*held) + ")" : std::string()) +
            " and could not be undone here: " + ToldFailure(failure));
    return false;
  }
}

}  // namespace

std::size_t CheckRecords(const CheckedRecords& records, const Finding& finding) {
  CheckLength(records, finding);
  // Only names whose hash comes twice are looked at again.
  std::vector<std::size_t> name_hashes;
  const std::size_t live = CheckSlots(records, finding, name_hashes);
  const std::vector<std::size_t> twice = RepeatedHashes(std::move(name_hashes));
  if (!twice.empty()) CheckRepeatedNames(records, twice, finding);
  return live;
}

int Check(const Invocation& call) {
  if (!ParseArguments(call.args).operands.empty()) Refuse("check takes no arguments");
  RequireClientFile(call.dir);
  TextOut output(ToStream(call.out));
  bool found = false;
  const auto finding = [&](const std::string& line) {
    output.Append(line);
    output.Append("\n");
    found = true;
  };
  const auto note = [&](const std::string& line) {
    output.Append(line);
    output.Append("\n");
  };
  if (const auto local = files::LocalOnlyLocks(call.dir / clients::kClientFileName)) {
    call.err << "clientdat: warning: " << clients::LocalLocksWarning(*local) << '\n';
  }
  // A change left part way is undone, and told, under the exclusive lock
  // (for one who may only read the file, the shared one), so that nobody
  // reads it half undone.
  files::DataLock lock(call.dir / clients::kClientFileName, clients::kClientFileName,
                       files::RealSystemCalls());
  try {
    const auto deadline = std::chrono::steady_clock::now() + call.lock_wait;
    lock.Take(files::LockMode::kShared, deadline);
    if (StatOf(call.dir / files::kJournalName, std::string(files::kJournalName), false) &&
        lock.CanHoldAlone()) {
      lock.Release();
      lock.Take(files::LockMode::kExclusive, deadline);
    }
  } catch (const base::FatalError& error) {
    RefuseInUse(error, false);
    throw;
  }
  const bool undone = CheckJournal(call.dir, note, finding);
  lock.Release();
  if (!undone) {
    output.Flush();
    return 1;
  }
  ExistingClientFile file(call, clients::StoreMode::kRead);
  // One consistent view, read under the shared lock; the findings are
  // written after it ends.
  const RecordsRead records = ReadAllRecords(file.files(), file.store());
  const std::int16_t count = records.count;
  const std::size_t live =
      CheckRecords({clients::kClientFileName, records.length, count,
                    [&](const std::function<void(std::int32_t, clients::StoredRecord)>& each) {
                      for (std::int32_t n = 1; n <= count; ++n) each(n, records.Record(n));
                    }},
                   finding);
  if (!found) {
    output.Append("no problems found (" + Plural(live, "client") + " in " +
                  Plural(static_cast<std::size_t>(count), "record") + ")\n");
  }
  output.Flush();
  return found ? 1 : 0;
}

}  // namespace clientdat
