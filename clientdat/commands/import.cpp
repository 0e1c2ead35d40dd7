// clientdat import: clients added from a file in one of the formats. Each
// record is converted and checked as the format reads it, whatever the
// format: what it takes to fit into a client record (a value changed or
// dropped, said per record as a Fitting) is done under --fit and refused
// without it, so that plain import stays all or nothing; --dry-run says
// what either would do and writes nothing.
//
// A client goes into CLIENT.DAT as soon as its record is read and found
// good, through one change of the journal written as it goes
// (ClientStore::BeginStream), which a refusal at any later record takes
// back whole: memory holds about one record and the names seen, however
// long the file.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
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
#include "clientdat/encoding.h"
#include "clientdat/fitting.h"
#include "clientdat/format.h"
#include "clientdat/text.h"
#include "clientdat/words.h"
#include "clients/client.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"
#include "files/system_calls.h"

namespace clientdat {
namespace {

namespace fs = std::filesystem;
using clients::FieldId;

constexpr std::size_t kMaxReportedRecords = 20;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// What a fitting is about: "TEL \"(555) 123-4567\"", "PHOTO".
std::string Subject(const Fitting& f) {
  return f.value.empty() ? f.from : f.from + " " + Quoted(f.value);
}

// A fitting as plain import refuses it: what is wrong, and what --fit does.
std::string Refused(const Fitting& f) {
  return Subject(f) + " " + f.problem +
         (f.dropped ? "; --fit drops it" : "; --fit stores " + Quoted(f.result));
}

// A fitting as --fit reports it done.
std::string Done(const Fitting& f) {
  return (f.dropped ? "dropped " + Subject(f)
                    : "changed " + Subject(f) + " to " + Quoted(f.result)) +
         ": it " + f.problem;
}

constexpr std::size_t kNameWidth = clients::Field(FieldId::kName).width;
constexpr std::size_t kNameOffset = clients::Field(FieldId::kName).offset;

// Names as darodu's search compares them, without trailing blanks, byte
// for byte: each kept as its stored field, padded with blanks, with where
// it is, a client on file or a record of the import. A table of its own
// rather than a map of strings: a full file's 32,767 names take a tenth of
// the memory and of the time.
class NameIndex {
 public:
  struct Entry {
    std::array<char, kNameWidth> name;
    std::int32_t client;  // on file: its number
    int line;             // in the import: its record's line; 0 on file
  };

  // Room for a full file's names, allocated once (a page is used only
  // once it is written).
  NameIndex() : table_(kTableSize, Slot{0, 0}) { entries_.reserve(clients::kMaxRecords); }

  static std::uint64_t Hash(const char* name) {
    static_assert(kNameWidth >= 8 && kNameWidth <= 32);
    std::uint64_t hash = 0;
    for (const std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{16}, kNameWidth - 8}) {
      std::uint64_t word;
      std::memcpy(&word, name + at, sizeof word);
      hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
      hash ^= hash >> 29;
    }
    return hash;
  }

  // Asks for the place of a name of this hash to be fetched, for a Find
  // soon after: the table is too large to stay in the cache, and the other
  // fields are converted meanwhile.
  void Prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&table_[hash & (table_.size() - 1)]);
  }

  // The entry of this name (kNameWidth bytes, padded, of this hash), or
  // nullptr when there is none.
  const Entry* Find(const char* name, std::uint64_t hash) const {
    const Slot& slot = table_[Probe(name, hash)];
    return slot.entry == 0 ? nullptr : &entries_[slot.entry - 1];
  }
  // The entry of this name, or nullptr when there was none and it is
  // added.
  const Entry* Add(const char* name, std::int32_t client, int line) {
    if (2 * (entries_.size() + 1) > table_.size()) Grow();
    const std::uint64_t hash = Hash(name);
    Slot& slot = table_[Probe(name, hash)];
    if (slot.entry != 0) return &entries_[slot.entry - 1];
    Entry& entry = entries_.emplace_back();
    std::memcpy(entry.name.data(), name, kNameWidth);
    entry.client = client;
    entry.line = line;
    slot = {static_cast<std::uint32_t>(entries_.size()), static_cast<std::uint32_t>(hash >> 32)};
    return nullptr;
  }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  std::size_t IndexOf(const Entry& entry) const {
    return static_cast<std::size_t>(&entry - entries_.data());
  }
  std::size_t size() const { return entries_.size(); }

 private:
  // A place of the table: the entry's index + 1 (0: empty) and more bits
  // of its name's hash, so that a name compared is nearly always the same.
  struct Slot {
    std::uint32_t entry;
    std::uint32_t tag;
  };

  // The place of the name in the table, or the empty one where it would go.
  std::size_t Probe(const char* name, std::uint64_t hash) const {
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = table_[at];
      if (slot.entry == 0) return at;
      if (slot.tag == tag &&
          std::memcmp(entries_[slot.entry - 1].name.data(), name, kNameWidth) == 0)
        return at;
    }
  }

  void Grow() {
    std::vector<Slot> table(2 * table_.size(), Slot{0, 0});
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::uint64_t hash = Hash(entries_[i].name.data());
      std::size_t at = hash & mask;
      while (table[at].entry != 0) at = (at + 1) & mask;
      table[at] = {static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(hash >> 32)};
    }
    table_ = std::move(table);
  }

  // Twice the names a file can hold, rounded up to a power of two.
  static constexpr std::size_t kTableSize = std::size_t{1}
                                            << std::bit_width(2u * clients::kMaxRecords);
  std::vector<Entry> entries_;
  std::vector<Slot> table_;
};

std::string NameShown(const char* name) { return StoredToUtf8(std::string_view(name, kNameWidth)); }

// CLIENT.DAT as the import begins: whose names are on file, which slots
// are live, which are free.
struct OnFile {
  std::vector<std::int32_t> live;  // --keep-numbers: by slot, its name's entry; -1: free
  std::vector<std::int32_t> free;  // in order
  std::int32_t count = 0;          // records in the file

  // The names on file go into names. Pre: live, with keep_numbers, holds
  // a place for every slot.
  void Read(clients::ClientStore& store, bool keep_numbers, NameIndex& names) {
    count = store.RecordCount();
    store.ForEach([&](std::int32_t n, clients::StoredRecord stored) {
      const std::string_view name = clients::StoredText(stored, FieldId::kName);
      if (clients::IsFreeName(name)) {
        free.push_back(n);
        return;
      }
      // The same name twice on file is for clientdat check to tell.
      const NameIndex::Entry* same = names.Add(name.data(), n, 0);
      if (keep_numbers) {
        live[static_cast<std::size_t>(n)] =
            static_cast<std::int32_t>(same != nullptr ? names.IndexOf(*same) : names.size() - 1);
      }
    });
  }
};

// Copies text to out when it is all printable ASCII (20h-7Eh), as nearly
// every value of a file is, a word at a time; false (out then holds part
// of it) when it is not.
bool CopyPrintable(std::string_view text, char* out) {
  const char* const in = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = words::Load(in + i);
    if (!words::AllPrintableAscii(word)) return false;
    std::memcpy(out + i, &word, 8);
  }
  if (i < size) {
    // The last bytes as one word, overlapping those already copied.
    if (size >= 8) {
      const std::uint64_t word = words::Load(in + size - 8);
      if (!words::AllPrintableAscii(word)) return false;
      std::memcpy(out + size - 8, &word, 8);
      return true;
    }
    for (; i < size; ++i) {
      if (in[i] < 0x20 || in[i] >= 0x7F) return false;
      out[i] = in[i];
    }
  }
  return true;
}

// A record of blanks, sixteen bytes a step: twenty stores, where the
// compiler's memset of the same bytes ("rep stos") takes longer to start
// than they take, once for every record.
void Blank(char* record) {
  words::Bytes16 blanks = words::Splat(' ');
#if defined(__SSE2__)
  // The value hidden from the compiler, which would make the loop a memset.
  asm("" : "+x"(blanks));
#endif
  static_assert(clients::kClientRecordLength > 16);
  for (std::size_t i = 0; i + 16 <= clients::kClientRecordLength; i += 16)
    std::memcpy(record + i, &blanks, 16);
  std::memcpy(record + clients::kClientRecordLength - 16, &blanks, 16);
}

// What becomes of one record: the client it gives, the slot it takes, what
// fitting it did, or why it cannot be imported.
struct Outcome {
  clients::EncodedRecord record;  // as stored, but for the number
  std::int32_t slot = 0;
  std::vector<Fitting> fittings;
  std::optional<TableError> skipped;
  bool clash = false;  // skipped for a name or slot already on file
};

// The records as the format reads them, each converted, checked, given its
// slot and put into the store as it comes.
class Importer {
 public:
  // store: nullptr writes nothing (--dry-run); else the store of
  // CLIENT.DAT, read first for its names and slots.
  Importer(const Arguments& parsed, const Format& format, std::string where,
           clients::ClientStore* read, clients::ClientStore* store, std::ostream& out,
           std::ostream& err)
      : fit_(parsed.fit),
        keep_numbers_(parsed.keep_numbers),
        format_(format),
        where_(std::move(where)),
        store_(store),
        out_(out),
        err_(err) {
    if (keep_numbers_) {
      on_file_.live.assign(static_cast<std::size_t>(clients::kMaxRecords) + 1, -1);
      numbers_.assign(static_cast<std::size_t>(clients::kMaxRecords) + 1, 0);
    }
    if (read != nullptr) on_file_.Read(*read, keep_numbers_, names_);
  }

  void Take(ImportRecord& record) {
    outcome_.fittings.clear();
    outcome_.skipped.reset();
    outcome_.clash = false;
    outcome_.slot = 0;
    Outcome& outcome = outcome_;
    Convert(record, outcome);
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
      const auto at = std::find_if(counts.begin(), counts.end(),
                                   [&](const auto& c) { return c.first == f.from; });
      if (at == counts.end()) {
        counts.emplace_back(f.from, 1);
      } else {
        ++at->second;
      }
    }
    Report(record, outcome);
    // Plain import writes nothing once a record is refused.
    if (store_ != nullptr && (fit_ || (bad_ == 0 && clashes_ == 0))) {
      const auto number = static_cast<std::uint16_t>(outcome.slot);
      outcome.record[0] = static_cast<std::uint8_t>(number & 0xFF);
      outcome.record[1] = static_cast<std::uint8_t>(number >> 8);
      Write(outcome.slot, outcome.record);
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
    out_ << (dry_run ? "would import " : "imported ") << imported_
         << (dry_run ? ", skip " : ", skipped ") << skipped_ << '\n';
    for (const auto& [line, why] : skips_)
      out_ << "  " << where_ << ':' << line << ": " << why << '\n';
  }

  std::size_t imported() const { return imported_; }
  // The slots between the end of the file and a kept number become free
  // slots, as darodu's removal leaves them, not records of zero bytes.
  void FillGaps() {
    clients::EncodedRecord blank;
    blank.fill(' ');
    for (std::int32_t n = on_file_.count + 1; n < needed_; ++n) {
      if (!taken_.contains(n)) Write(n, blank);
    }
  }

 private:
  void Write(std::int32_t slot, const clients::EncodedRecord& record) {
    if (!streaming_) {
      // The journal keeps the free slots, the only records inside the
      // file that an import writes.
      store_->BeginStream(on_file_.free);
      streaming_ = true;
    }
    store_->PutStored(slot, record);
  }

  static void Skip(Outcome& outcome, int line, std::string why, bool clash = false) {
    outcome.skipped = TableError{line, std::move(why)};
    outcome.clash = clash;
  }

  // The record's values as stored bytes, and the checks a client must pass.
  // Pre: outcome is as Take clears it.
  void Convert(const ImportRecord& record, Outcome& outcome) {
    outcome.fittings.assign(record.fittings.begin(), record.fittings.end());
    outcome.skipped = record.unreadable;
    if (outcome.skipped || !Store(record, outcome)) return;
    const ImportValue& name_value = record.values[FieldId::kName];
    const char* const name = reinterpret_cast<const char*>(outcome.record.data()) + kNameOffset;
    if (clients::IsFreeName(std::string_view(name, kNameWidth))) {
      return Skip(outcome, record.line,
                  (name_value.given ? name_value.from : std::string("ClientName")) +
                      " is empty (darodu would take the slot as free)");
    }
    // Names compare as darodu's search compares them: without trailing
    // blanks, byte for byte.
    if (const NameIndex::Entry* other = names_.Find(name, NameIndex::Hash(name))) {
      if (other->line != 0) {
        return Skip(outcome, name_value.line,
                    "the name " + Quoted(NameShown(name)) + " is also on line " +
                        std::to_string(other->line));
      }
      return Skip(outcome, name_value.line,
                  "the name " + Quoted(NameShown(name)) + " is already on file (client " +
                      std::to_string(other->client) + ")",
                  true);
    }
    if (keep_numbers_) TakeNumber(record.values[FieldId::kNumber], outcome);
  }

  // Each value given into its field of outcome's record, as it is where it
  // can be, else fitted (FitValue); false when the record is skipped.
  bool Store(const ImportRecord& record, Outcome& outcome) {
    char* const stored = reinterpret_cast<char*>(outcome.record.data());
    Blank(stored);
    for (const clients::ClientField& field : clients::kClientFields) {
      const ImportValue& value = record.values[field.id];
      if (field.id == FieldId::kNumber || !value.given) continue;
      // Trailing blanks are not stored, which in the record is the same.
      const std::string_view text = value.Text();
      if (text.size() <= field.width && CopyPrintable(text, stored + field.offset)) {
        // Looked up once the other fields are done: its place in the table
        // is fetched meanwhile.
        if (field.id == FieldId::kName) names_.Prefetch(NameIndex::Hash(stored + kNameOffset));
        continue;
      }
      std::memset(stored + field.offset, ' ', field.width);
      FittedValue fitted = FitValue(field.id, value);
      if (fitted.fitting) {
        if (field.id == FieldId::kName && fitted.fitting->dropped) {
          Skip(outcome, value.line,
               value.from + " " + fitted.fitting->problem + " (" + Quoted(text) +
                   "), and a client needs a name");
          return false;
        }
        outcome.fittings.push_back(std::move(*fitted.fitting));
      }
      std::memcpy(stored + field.offset, fitted.bytes.data(),
                  std::min(fitted.bytes.size(), field.width));
    }
    std::stable_sort(outcome.fittings.begin(), outcome.fittings.end(),
                     [](const Fitting& a, const Fitting& b) { return a.line < b.line; });
    return true;
  }

  // --keep-numbers: the slot the record's number names, when it is free.
  void TakeNumber(const ImportValue& number, Outcome& outcome) {
    const std::string_view number_text = number.Text();
    const std::optional<std::int32_t> n = ParseClientNumber(number_text);
    if (!n) {
      return Skip(outcome, number.line,
                  "ClientNumber " + Quoted(number_text) + " is not a client number (1 to 32767)");
    }
    const auto slot = static_cast<std::size_t>(*n);
    if (numbers_[slot] != 0) {
      return Skip(outcome, number.line,
                  "ClientNumber " + std::string(number_text) + " is also the number on line " +
                      std::to_string(numbers_[slot]));
    }
    if (on_file_.live[slot] >= 0) {
      return Skip(outcome, number.line,
                  "client " + std::to_string(*n) + " is already on file (" +
                      NameShown(names_[static_cast<std::size_t>(on_file_.live[slot])].name.data()) +
                      ")",
                  true);
    }
    outcome.slot = *n;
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
        outcome.skipped =
            TableError{record.line, "CLIENT.DAT has no slot left (" +
                                        std::to_string(clients::kMaxRecords) + " records)"};
        return;
      }
      if (next_free_ < on_file_.free.size()) ++next_free_;
      outcome.slot = slot;
    }
    needed_ = std::max(needed_, outcome.slot);
    taken_.emplace(outcome.slot);
    names_.Add(reinterpret_cast<const char*>(outcome.record.data()) + kNameOffset, 0,
               record.values[FieldId::kName].line);
    if (keep_numbers_)
      numbers_[static_cast<std::size_t>(outcome.slot)] = record.values[FieldId::kNumber].line;
  }

  void Report(const ImportRecord& record, const Outcome& outcome) {
    if (fit_) {
      if (outcome.skipped) {
        skips_.emplace_back(outcome.skipped->line, outcome.skipped->message);
        return;
      }
      if (outcome.fittings.empty()) return;
      out_ << where_ << ':' << record.line << ": "
           << NameShown(reinterpret_cast<const char*>(outcome.record.data()) + kNameOffset)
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
      err_ << "clientdat: " << where_ << ':' << outcome.skipped->line << ": "
           << outcome.skipped->message << '\n';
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
      const std::string clashes =
          std::to_string(clashes_) + (clashes_ == 1 ? " clash" : " clashes");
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
  OnFile on_file_;
  clients::ClientStore* const store_;  // nullptr: nothing is written
  bool streaming_ = false;             // the store's change has begun
  std::ostream& out_;
  std::ostream& err_;

  NameIndex names_;           // on file, then those of the records taken
  Outcome outcome_;           // the record being taken, used again for each
  std::vector<int> numbers_;  // --keep-numbers: by slot, the line that took it
  std::size_t next_free_ = 0;
  std::int32_t needed_ = 0;  // the highest slot taken
  struct Taken {
    std::vector<bool> bits;
    bool contains(std::int32_t n) const {
      return n >= 0 && static_cast<std::size_t>(n) < bits.size() &&
             bits[static_cast<std::size_t>(n)];
    }
    void emplace(std::int32_t n) {
      if (static_cast<std::size_t>(n) >= bits.size()) bits.resize(static_cast<std::size_t>(n) + 1);
      bits[static_cast<std::size_t>(n)] = true;
    }
  } taken_;
  std::size_t records_ = 0, imported_ = 0, skipped_ = 0, bad_ = 0, clashes_ = 0;
  std::vector<std::pair<std::string, std::size_t>> changed_, dropped_;  // by what, in order
  std::vector<std::pair<int, std::string>> skips_;                      // --fit
};

// How the records of the input are read, from the command line: the
// encoding and separator given are checked here.
ImportOptions OptionsOf(const Arguments& parsed) {
  ImportOptions options;
  options.unguard = !parsed.raw;
  options.keep_numbers = parsed.keep_numbers;
  if (parsed.encoding) {
    if (!Utf8Reader::Known(*parsed.encoding)) {
      Refuse("unknown encoding \"" + *parsed.encoding + "\" (iconv --list names those known)");
    }
    options.encoding = *parsed.encoding;
  }
  if (parsed.separator) {
    const std::string& given = *parsed.separator;
    if (given == "," || given == ";") {
      options.separator = given[0];
    } else if (given == "tab" || given == "\t") {
      options.separator = '\t';
    } else {
      Refuse("--separator takes , or ; or tab, not \"" + given + "\"");
    }
  }
  return options;
}

// The input file named, open for reading; refused when it cannot be opened
// or is a directory.
base::UniqueFd OpenInput(const Invocation& call, const std::string& name) {
  const fs::path path = call.dir / name;
  base::UniqueFd file(files::Retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file) Refuse("cannot open " + name + ": " + SystemWords(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) == 0 && S_ISDIR(st.st_mode))
    Refuse("cannot read " + name + ": it is a directory");
  return file;
}

// CLIENT.DAT as the import finds it: opened to be written, or, for a dry
// run, which locks nothing and creates nothing, read where there is one.
class ImportTarget {
 public:
  ImportTarget(const Invocation& call, bool dry_run) : files_(call.dir, SharedFiles(call)) {
    if (!dry_run) {
      store_.emplace(files_, clients::StoreMode::kGathered);
    } else if (StatOf(call.dir / clients::kClientFileName, clients::kClientFileName)) {
      store_.emplace(files_, clients::StoreMode::kRead);
    }
  }
  files::RecordFiles& files() { return files_; }
  // nullptr: a dry run where there is no CLIENT.DAT.
  clients::ClientStore* store() { return store_ ? &store_->store : nullptr; }

 private:
  struct Opened {
    Opened(files::RecordFiles& files, clients::StoreMode mode) : store(OpenStore(files, mode)) {}
    clients::ClientStore store;
  };
  files::RecordFiles files_;
  std::optional<Opened> store_;
};

// The format --format names, else the one the input's first bytes or its
// name's ending tell, else the first.
const Format* FormatOfInput(const Arguments& parsed, const std::string& name, ImportInput& input) {
  if (parsed.format) return &ChosenFormat(parsed);
  input.ReadMore();
  const Format* format = FormatOfFile(name, input.Data());
  return format != nullptr ? format : Formats().front();
}

}  // namespace

int Import(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.format = true,
                                                      .keep_numbers = true,
                                                      .raw = true,
                                                      .fit = true,
                                                      .dry_run = true,
                                                      .encoding = true,
                                                      .separator = true});
  if (parsed.operands.size() != 1) Refuse("import needs one file (\"-\": standard input)");
  const ImportOptions options = OptionsOf(parsed);
  const std::string& name = parsed.operands[0];
  const std::string where = name == "-" ? std::string("standard input") : name;
  const base::UniqueFd file = name == "-" ? base::UniqueFd() : OpenInput(call, name);
  ImportInput input = name == "-" ? ImportInput(call.in, where) : ImportInput(file.get(), where);
  const Format* const format = FormatOfInput(parsed, name, input);
  // All of an input that could keep the lock waiting (a pipe, a typing
  // user) is read before the lock is taken, into a file of its own so that
  // memory does not hold it; a file is read as the records are written.
  input.Gather();

  ImportTarget target(call, parsed.dry_run);
  clients::ClientStore* const store = target.store();
  files::RecordFiles& files = target.files();
  try {
    Importer importer(parsed, *format, where, store, parsed.dry_run ? nullptr : store, call.out,
                      call.err);
    std::vector<TableError> notes;
    const std::optional<TableError> fault = format->ReadRecords(
        input, options, [&](ImportRecord& record) { importer.Take(record); }, notes);
    for (const TableError& note : notes) {
      call.err << "clientdat: " << where
               << (note.line > 0 ? ":" + std::to_string(note.line) : std::string()) << ": "
               << note.message << '\n';
    }
    if (fault) {
      Refuse(where + (fault->line > 0 ? ":" + std::to_string(fault->line) + ": " : " ") +
             fault->message + "; nothing was imported");
    }
    importer.Finish(parsed.dry_run);
    if (parsed.dry_run) return 0;
    importer.FillGaps();
  } catch (const Refusal&) {
    // Refused, it takes back what it wrote, and leaves no CLIENT.DAT where
    // there was none.
    if (!parsed.dry_run) {
      store->Abandon();
      files.DiscardIfCreated(clients::Number(clients::DataFile::kClient));
    }
    throw;
  }
  store->Commit();
  call.outcome.changed = true;
  return 0;
}

}  // namespace clientdat
