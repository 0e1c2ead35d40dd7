// clientdat import: clients added from a file in one of the formats. Each
// record is converted and checked as the format reads it, whatever the
// format: what it takes to fit into a client record (a value changed or
// dropped, said per record as a Fitting) is done under --fit and refused
// without it, so that plain import stays all or nothing; --dry-run says
// what either would do and writes nothing.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/fitting.h"
#include "clientdat/format.h"
#include "clientdat/text.h"
#include "clients/client.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/system_calls.h"
#include "files/record_file.h"

namespace clientdat {
namespace {

namespace fs = std::filesystem;
using clients::FieldId;

constexpr std::size_t kMaxReportedRecords = 20;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// What a fitting is about: "TEL \"(555) 123-4567\"", "PHOTO".
std::string Subject(const Fitting& f) { return f.value.empty() ? f.from : f.from + " " + Quoted(f.value); }

// A fitting as plain import refuses it: what is wrong, and what --fit does.
std::string Refused(const Fitting& f) {
  return Subject(f) + " " + f.problem + (f.dropped ? "; --fit drops it" : "; --fit stores " + Quoted(f.result));
}

// A fitting as --fit reports it done.
std::string Done(const Fitting& f) {
  return (f.dropped ? "dropped " + Subject(f) : "changed " + Subject(f) + " to " + Quoted(f.result)) + ": it " +
         f.problem;
}

// CLIENT.DAT as the import begins: whose names are on file, which slots
// are live, which are free.
struct OnFile {
  std::map<std::string, std::int32_t, std::less<>> names;  // trimmed name -> slot
  std::map<std::int32_t, std::string> live;                // --keep-numbers: slot -> name
  std::vector<std::int32_t> free;                          // in order
  std::int32_t count = 0;                                  // records in the file

  void Read(clients::ClientStore& store, bool keep_numbers) {
    count = store.RecordCount();
    store.ForEach([&](std::int32_t n, clients::StoredRecord stored) {
      const std::string_view name = clients::StoredText(stored, FieldId::kName);
      if (clients::IsFreeName(name)) {
        free.push_back(n);
        return;
      }
      names.emplace(clients::TrimRight(name), n);
      if (keep_numbers) live.emplace(n, StoredToUtf8(name));
    });
  }
};

// What becomes of one record: the client it gives, the slot it takes, what
// fitting it did, or why it cannot be imported.
struct Outcome {
  clients::Client client;
  std::int32_t slot = 0;
  std::vector<Fitting> fittings;
  std::optional<TableError> skipped;
  bool clash = false;  // skipped for a name or slot already on file
};

// The records as the format reads them, each converted, checked, given its
// slot and put into the store as it comes.
class Importer {
 public:
  Importer(const Arguments& parsed, const Format& format, std::string where, OnFile on_file,
           clients::ClientStore* store, std::ostream& out, std::ostream& err)
      : fit_(parsed.fit),
        keep_numbers_(parsed.keep_numbers),
        format_(format),
        where_(std::move(where)),
        on_file_(std::move(on_file)),
        store_(store),
        out_(out),
        err_(err) {}

  void Take(ImportRecord& record) {
    Outcome outcome = Convert(record);
    if (!outcome.skipped) Place(record, outcome);
    ++records_;
    if (outcome.skipped) {
      ++skipped_;
      if (outcome.clash) ++clashes_;
      Report(record, outcome);
      return;
    }
    ++imported_;
    for (const Fitting& f : outcome.fittings) {
      auto& counts = f.dropped ? dropped_ : changed_;
      const auto at = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == f.from; });
      if (at == counts.end()) {
        counts.emplace_back(f.from, 1);
      } else {
        ++at->second;
      }
    }
    Report(record, outcome);
    // Plain import writes nothing once a record is refused.
    if (store_ != nullptr && (fit_ || bad_ == 0)) {
      outcome.client.set_number(static_cast<std::int16_t>(outcome.slot));
      store_->Put(outcome.slot, outcome.client);
    }
  }

  // After the last record: refused, or what was (or would be) done.
  void Finish(bool dry_run) {
    if (!fit_) {
      if (bad_ > kMaxReportedRecords) {
        err_ << "clientdat: ... and " << Plural(bad_ - kMaxReportedRecords, "more") << '\n';
      }
      if (bad_ > 0 || clashes_ > 0) Refuse(RefusalText());
      if (needed_ > clients::kMaxRecords) {
        Refuse("CLIENT.DAT would need " + std::to_string(needed_) + " records, more than " +
               std::to_string(clients::kMaxRecords) + "; nothing was imported");
      }
      out_ << (dry_run ? "would add " : "added ") << Plural(imported_, "client") << '\n';
      return;
    }
    out_ << (dry_run ? "would import " : "imported ") << imported_ << (dry_run ? ", skip " : ", skipped ")
         << skipped_ << '\n';
    for (const auto& [line, why] : skips_) out_ << "  " << where_ << ':' << line << ": " << why << '\n';
  }

  std::size_t imported() const { return imported_; }
  // The slots between the end of the file and a kept number, to be made
  // free slots as darodu's removal leaves them.
  std::vector<std::int32_t> Gaps() const {
    std::vector<std::int32_t> gaps;
    for (std::int32_t n = on_file_.count + 1; n < needed_; ++n) {
      if (!taken_.contains(n)) gaps.push_back(n);
    }
    return gaps;
  }

 private:
  // The record's values as stored bytes, and the checks a client must pass.
  Outcome Convert(const ImportRecord& record) {
    Outcome outcome;
    outcome.fittings = record.fittings;
    outcome.skipped = record.unreadable;
    if (outcome.skipped) return outcome;
    const auto skip = [&](int line, std::string why, bool clash = false) {
      outcome.skipped = TableError{line, std::move(why)};
      outcome.clash = clash;
      return outcome;
    };
    for (const clients::ClientField& field : clients::kClientFields) {
      const ImportValue& value = record.values[field.id];
      if (field.id == FieldId::kNumber || !value.given) continue;
      FittedValue fitted = FitValue(field.id, value);
      if (fitted.fitting) {
        if (field.id == FieldId::kName && fitted.fitting->dropped) {
          return skip(value.line, value.from + " " + fitted.fitting->problem + " (" +
                                      Quoted(value.text) + "), and a client needs a name");
        }
        outcome.fittings.push_back(std::move(*fitted.fitting));
      }
      outcome.client.SetText(field.id, fitted.bytes);
    }
    std::stable_sort(outcome.fittings.begin(), outcome.fittings.end(),
                     [](const Fitting& a, const Fitting& b) { return a.line < b.line; });
    const ImportValue& name_value = record.values[FieldId::kName];
    if (outcome.client.IsFree()) {
      return skip(record.line, (name_value.given ? name_value.from : std::string("ClientName")) +
                                   " is empty (darodu would take the slot as free)");
    }
    // Names compare as darodu's search compares them: without trailing
    // blanks, byte for byte.
    const std::string& name = outcome.client.text(FieldId::kName);
    if (const auto at = names_.find(name); at != names_.end()) {
      return skip(name_value.line, "the name " + Quoted(StoredToUtf8(name)) + " is also on line " +
                                       std::to_string(at->second));
    }
    if (const auto at = on_file_.names.find(name); at != on_file_.names.end()) {
      return skip(name_value.line,
                  "the name " + Quoted(StoredToUtf8(name)) + " is already on file (client " +
                      std::to_string(at->second) + ")",
                  true);
    }
    if (keep_numbers_) {
      const ImportValue& number = record.values[FieldId::kNumber];
      const std::optional<std::int32_t> n = ParseClientNumber(number.text);
      if (!n) {
        return skip(number.line, "ClientNumber " + Quoted(number.text) + " is not a client number (1 to 32767)");
      }
      if (const auto at = numbers_.find(*n); at != numbers_.end()) {
        return skip(number.line, "ClientNumber " + number.text + " is also the number on line " +
                                     std::to_string(at->second));
      }
      if (const auto at = on_file_.live.find(*n); at != on_file_.live.end()) {
        return skip(number.line, "client " + std::to_string(*n) + " is already on file (" + at->second + ")", true);
      }
      outcome.slot = *n;
    }
    return outcome;
  }

  // The slot of a client to import: its own, or where darodu's addition
  // would put it, one after the other (the free slots in order, then new
  // records at the end).
  void Place(const ImportRecord& record, Outcome& outcome) {
    if (!keep_numbers_) {
      std::int32_t slot = 0;
      if (next_free_ < on_file_.free.size()) {
        slot = on_file_.free[next_free_];
      } else {
        slot = std::max(on_file_.count, needed_) + 1;
      }
      if (slot > clients::kMaxRecords && fit_) {
        outcome.skipped = TableError{record.line, "CLIENT.DAT has no slot left (" +
                                                      std::to_string(clients::kMaxRecords) + " records)"};
        return;
      }
      if (next_free_ < on_file_.free.size()) ++next_free_;
      outcome.slot = slot;
    }
    needed_ = std::max(needed_, outcome.slot);
    taken_.emplace(outcome.slot);
    names_.emplace(outcome.client.text(FieldId::kName), record.values[FieldId::kName].line);
    if (keep_numbers_) numbers_.emplace(outcome.slot, record.values[FieldId::kNumber].line);
  }

  void Report(const ImportRecord& record, const Outcome& outcome) {
    if (fit_) {
      if (outcome.skipped) {
        skips_.emplace_back(outcome.skipped->line, outcome.skipped->message);
        return;
      }
      if (outcome.fittings.empty()) return;
      out_ << where_ << ':' << record.line << ": " << StoredToUtf8(outcome.client.text(FieldId::kName))
           << ", client " << outcome.slot << ":\n";
      for (const Fitting& f : outcome.fittings) {
        out_ << "  " << where_ << ':' << f.line << ": " << Done(f) << '\n';
      }
      return;
    }
    if (!outcome.skipped && outcome.fittings.empty()) return;
    if (!outcome.clash) ++bad_;
    if (bad_ + clashes_ > kMaxReportedRecords) return;
    if (outcome.skipped) {
      err_ << "clientdat: " << where_ << ':' << outcome.skipped->line << ": " << outcome.skipped->message << '\n';
    }
    for (const Fitting& f : outcome.fittings) {
      err_ << "clientdat: " << where_ << ':' << f.line << ": " << Refused(f) << '\n';
    }
  }

  // Plain import's refusal, ending with what --fit would do instead.
  std::string RefusalText() const {
    const std::string noun(format_.record_noun());
    std::string said;
    if (bad_ > 0) said = Plural(bad_, "bad " + noun) + " in " + where_;
    if (clashes_ > 0) {
      const std::string clashes = std::to_string(clashes_) + (clashes_ == 1 ? " clash" : " clashes");
      said += said.empty() ? clashes + " of " + where_ + " with CLIENT.DAT"
                           : ", and " + clashes + " with CLIENT.DAT";
    }
    const auto counted = [](const std::vector<std::pair<std::string, std::size_t>>& counts) {
      std::string listed;
      for (const auto& [what, count] : counts) {
        listed += (listed.empty() ? "" : ", ") + what + " (" + std::to_string(count) + ")";
      }
      return listed;
    };
    std::vector<std::string> parts;
    if (!changed_.empty()) parts.push_back("changing " + counted(changed_));
    if (!dropped_.empty()) parts.push_back("dropping " + counted(dropped_));
    if (skipped_ > 0) parts.push_back("skipping " + std::to_string(skipped_));
    said += "; nothing was imported\nclientdat: --fit would import " + std::to_string(imported_) +
            " of " + Plural(records_, noun);
    for (std::size_t i = 0; i < parts.size(); ++i) said += (i == 0 ? ": " : "; ") + parts[i];
    return said;
  }

  const bool fit_, keep_numbers_;
  const Format& format_;
  const std::string where_;
  const OnFile on_file_;
  clients::ClientStore* const store_;  // nullptr: nothing is written
  std::ostream& out_;
  std::ostream& err_;

  std::map<std::string, int, std::less<>> names_;  // name -> its first line
  std::map<std::int32_t, int> numbers_;            // --keep-numbers: slot -> its line
  std::size_t next_free_ = 0;
  std::int32_t needed_ = 0;  // the highest slot taken
  struct Taken {
    std::vector<bool> bits;
    bool contains(std::int32_t n) const { return n >= 0 && static_cast<std::size_t>(n) < bits.size() && bits[static_cast<std::size_t>(n)]; }
    void emplace(std::int32_t n) {
      if (static_cast<std::size_t>(n) >= bits.size()) bits.resize(static_cast<std::size_t>(n) + 1);
      bits[static_cast<std::size_t>(n)] = true;
    }
  } taken_;
  std::size_t records_ = 0, imported_ = 0, skipped_ = 0, bad_ = 0, clashes_ = 0;
  std::vector<std::pair<std::string, std::size_t>> changed_, dropped_;  // by what, in order
  std::vector<std::pair<int, std::string>> skips_;                      // --fit
};

}  // namespace

int Import(const Invocation& call) {
  const Arguments parsed = ParseArguments(
      call.args, {.format = true, .keep_numbers = true, .raw = true, .fit = true, .dry_run = true});
  if (parsed.operands.size() != 1) Refuse("import needs one file (\"-\": standard input)");
  const Format& format = ChosenFormat(parsed);
  const std::string& name = parsed.operands[0];
  const std::string where = name == "-" ? std::string("standard input") : name;

  base::UniqueFd file;
  if (name != "-") {
    const fs::path path = call.dir / name;
    file = base::UniqueFd(files::Retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!file) Refuse("cannot open " + name + ": " + SystemWords(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && S_ISDIR(st.st_mode)) Refuse("cannot read " + name + ": it is a directory");
  }
  ImportInput input = name == "-" ? ImportInput(call.in, where) : ImportInput(file.get(), where);
  // All of it before the lock is taken: a slow pipe or a typing user must
  // not keep every darodu waiting on the exclusive lock.
  input.ReadAll();

  // A dry run locks nothing and creates nothing: it reads CLIENT.DAT where
  // there is one.
  files::RecordFiles files(call.dir, SharedFiles(call));
  struct Opened {
    Opened(files::RecordFiles& files, clients::StoreMode mode) : store(OpenStore(files, mode)) {}
    clients::ClientStore store;
  };
  std::optional<Opened> opened;
  if (!parsed.dry_run) {
    opened.emplace(files, clients::StoreMode::kGathered);
  } else if (StatOf(call.dir / clients::kClientFileName, clients::kClientFileName)) {
    opened.emplace(files, clients::StoreMode::kRead);
  }
  clients::ClientStore* const store = opened ? &opened->store : nullptr;
  try {
    OnFile on_file;
    if (store) on_file.Read(*store, parsed.keep_numbers);
    Importer importer(parsed, format, where, std::move(on_file), parsed.dry_run ? nullptr : store,
                      call.out, call.err);
    std::vector<TableError> notes;
    const std::optional<TableError> fault = format.ReadRecords(
        input, ImportOptions{.unguard = !parsed.raw, .keep_numbers = parsed.keep_numbers},
        [&](ImportRecord& record) { importer.Take(record); }, notes);
    for (const TableError& note : notes) {
      call.err << "clientdat: " << where << ':' << note.line << ": " << note.message << '\n';
    }
    if (fault) {
      Refuse(where + (fault->line > 0 ? ":" + std::to_string(fault->line) + ": " : " ") + fault->message +
             "; nothing was imported");
    }
    importer.Finish(parsed.dry_run);
    if (parsed.dry_run) return 0;
    for (const std::int32_t gap : importer.Gaps()) store->Put(gap, clients::Client());
  } catch (const Refusal&) {
    // Refused, it leaves no CLIENT.DAT where there was none.
    if (!parsed.dry_run) files.DiscardIfCreated(clients::Number(clients::DataFile::kClient));
    throw;
  }
  store->Commit();
  call.outcome.changed = true;
  return 0;
}

}  // namespace clientdat
