// clientdat check: the damage CLIENT.DAT can hold, reported.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A hash of a stored name, blanks and all: two names are the same once
// trimmed exactly when their stored bytes are the same. A few multiplies
// over the name's words, last one overlapping, as every live name of a
// full file passes through here.
std::uint64_t NameHash(std::string_view name) {
  constexpr std::size_t kWidth = clients::Field(clients::FieldId::kName).width;
  static_assert(kWidth >= 8);
  std::uint64_t hash = kWidth;
  const auto mix = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + at, sizeof word);
    hash = std::rotl((hash ^ word) * 0x9E3779B97F4A7C15, 29);
  };
  for (std::size_t at = 0; at + 8 < kWidth; at += 8) mix(at);
  mix(kWidth - 8);
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93;
  return hash ^ (hash >> 29);
}

// The name hashes of a file's live clients, each marked once it comes a
// second time: an open-addressed table of twice the records' count or
// more, so that a full file's names go in at the cost of a probe or two.
// A slot holds the hash with its lowest bit set (0 is a free slot) and its
// second bit for the mark.
class NameHashes {
 public:
  explicit NameHashes(std::size_t count)
      : slots_(std::bit_ceil(std::max<std::size_t>(2 * count, 16))) {}
  // Adds the hash; marks it when it was there already.
  void Add(std::uint64_t hash) {
    std::uint64_t& slot = Find(hash);
    if (slot == 0) {
      slot = Key(hash);
    } else if ((slot & kRepeated) == 0) {
      slot |= kRepeated;
      any_repeated_ = true;
    }
  }
  bool AnyRepeated() const { return any_repeated_; }
  bool Repeated(std::uint64_t hash) { return (Find(hash) & kRepeated) != 0; }

 private:
  static constexpr std::uint64_t kRepeated = 2;
  static std::uint64_t Key(std::uint64_t hash) { return (hash | 1) & ~kRepeated; }
  std::uint64_t& Find(std::uint64_t hash) {
    const std::uint64_t key = Key(hash);
    const std::size_t mask = slots_.size() - 1;
    for (auto i = static_cast<std::size_t>(hash >> 32) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0 || (slots_[i] & ~kRepeated) == key) return slots_[i];
    }
  }
  std::vector<std::uint64_t> slots_;
  bool any_repeated_ = false;
};

// One pass that reports each slot's own faults (a name of zero bytes, a
// client number other than the slot's) and adds every live name's hash;
// returns the number of live clients.
std::size_t CheckSlots(const CheckedRecords& records, const Finding& finding, NameHashes& names) {
  std::size_t live = 0;
  records.for_each([&](clients::StoredRun run) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      const clients::StoredRecord record = run[i];
      const std::string_view name = clients::StoredText(record, clients::FieldId::kName);
      if (clients::IsFreeName(name)) continue;
      ++live;
      names.Add(NameHash(name));
      const auto n = run.first + static_cast<std::int32_t>(i);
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
    }
  });
  return live;
}

// A second pass over the names whose hash came twice: each name used by
// two clients or more, in the order of its first client, with its slots.
void CheckRepeatedNames(const CheckedRecords& records, NameHashes& hashes, const Finding& finding) {
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> names;
  std::map<std::string, std::size_t, std::less<>> index;
  records.for_each([&](clients::StoredRun run) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      const std::string_view name = clients::StoredText(run[i], clients::FieldId::kName);
      if (clients::IsFreeName(name) || !hashes.Repeated(NameHash(name))) continue;
      const std::string_view trimmed = clients::TrimRight(name);
      auto [at, added] = index.try_emplace(std::string(trimmed), names.size());
      if (added) names.emplace_back(std::string(trimmed), std::vector<std::int32_t>{});
      names[at->second].second.push_back(run.first + static_cast<std::int32_t>(i));
    }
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
  NameHashes names(static_cast<std::size_t>(std::max<std::int16_t>(records.count, 0)));
  const std::size_t live = CheckSlots(records, finding, names);
  if (names.AnyRepeated()) CheckRepeatedNames(records, names, finding);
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
  // Every pass reads the one view that the shared lock keeps still, a
  // window of records at a time; the findings are written as they come.
  const files::RecordFiles::Hold reading = LockFiles(file.files(), files::LockMode::kShared);
  clients::ClientStore& store = file.store();
  const std::int32_t length = store.FileLength();
  const std::int16_t count = clients::RecordCountOf(length);
  const std::size_t live = CheckRecords(
      {clients::kClientFileName, length, count,
       [&](const std::function<void(clients::StoredRun)>& each) { store.ForEachRun(each); }},
      finding);
  if (!found) {
    output.Append("no problems found (" + Plural(live, "client") + " in " +
                  Plural(static_cast<std::size_t>(count), "record") + ")\n");
  }
  output.Flush();
  return found ? 1 : 0;
}

}  // namespace clientdat
