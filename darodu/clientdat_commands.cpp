/*
 * Carries out the clientdat commands on CLIENT.DAT and CFG.DAT in a given directory. Run passes
 * the command to Dispatch, which calls one function per command; those functions return an exit
 * status or throw a Refusal, which Run turns into a message and status 1. Client records travel
 * through ClientFile, whose single record buffer is filled by a read and sent out by a write, and
 * ReadSlot copies that buffer into a Slot that can be kept. The commands that change data check
 * their arguments and input in full before they write, so that a refusal leaves the data files'
 * records as they were.
 */
#include "darodu/clientdat_commands.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <istream>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "clients/records.h"
#include "base/error.h"
#include "files/record_file.h"
#include "darodu/clientdat_csv.h"
#include "darodu/clientdat_fields.h"

#ifndef DARODU_VERSION
#error "DARODU_VERSION must name the project version"
#endif

namespace clientdat {
namespace {

namespace fs = std::filesystem;

// The field names, options and limits are spelled out by hand, so a change to kFields,
// ParseArguments or the header width needs a matching change here.
constexpr std::string_view kUsage =
    "Usage: clientdat COMMAND [ARGUMENTS]\n"
    "Prepares and maintains the data files of darodu in the current directory.\n"
    "\n"
    "Commands:\n"
    "  header [--force] LINE1 LINE2 LINE3 LINE4\n"
    "        write CFG.DAT, the four header lines naming the business (30\n"
    "        characters each); --force replaces an existing CFG.DAT\n"
    "  list  the number and name of every client\n"
    "  find TEXT\n"
    "        the clients whose name, address, city or phone contains TEXT,\n"
    "        ignoring case\n"
    "  export [--output FILE]\n"
    "        every client as CSV in UTF-8, to standard output or FILE\n"
    "  import FILE\n"
    "        add the clients of a CSV file (\"-\": standard input) as darodu\n"
    "        adds a client; nothing is added unless every row is good\n"
    "  edit N FIELD=VALUE...\n"
    "        change fields of client N\n"
    "  check\n"
    "        report damage in CLIENT.DAT: a length that is not a whole number\n"
    "        of records, client numbers that differ from their slot, names\n"
    "        used twice; exit status 1 when anything is found\n"
    "\n"
    "Fields (the export's first row; names match in any case):\n"
    "  ClientNumber ClientName StreetAddress City Zip Phone QuotedPrice\n"
    "  DateStarted HowOften Description1 Description2 Description3\n"
    "\n"
    "Commands that write CLIENT.DAT are refused while darodu has it open.\n"
    "See clientdat(1).\n";

// An error the user is told about; the command stops and exits with 1.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Run puts "clientdat: " before the message, so callers leave that out. Being [[noreturn]], it
// lets callers use a value right after refusing its absence, as Edit does with *n, and lets
// Dispatch end without a return.
[[noreturn]] void Refuse(const std::string& message) { throw Refusal(message); }

// Separates a command's arguments into its known options and its operands.
// Only the exact spellings of the command's options count as options (so a
// header line may well start with "-"); "--" ends them.
struct Arguments {
  // What is left after the options, in the order given; each command checks the count itself.
  std::vector<std::string> operands;
  bool force = false;
  // Not set when the option was not given; export takes "-" as standard output too. When the
  // option is repeated, the last one counts.
  std::optional<std::string> output;
};

// The two flags say which options the command knows. An unknown one is kept as an operand instead
// of being refused here: "list --force" then fails because list takes no operands, while "find
// --force" looks for the text "--force".
Arguments ParseArguments(std::span<const std::string> args, bool takes_force,
                         bool takes_output) {
  Arguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested before anything else, so that after the first "--" even a second "--" is an operand.
    if (options_ended) {
      parsed.operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (takes_force && arg == "--force") {
      parsed.force = true;
    } else if (takes_output && (arg == "--output" || arg == "-o")) {
      // The next argument is taken whatever it looks like, so "--output --" names a file "--". The
      // test keeps the step to args[i + 1] inside the span.
      if (i + 1 == args.size()) Refuse(arg + " needs a file name");
      parsed.output = args[++i];
    } else if (takes_output && arg.starts_with("--output=")) {
      // "--output=" is 9 characters long, so "--output=a.csv" gives "a.csv".
      parsed.output = arg.substr(9);
    } else {
      parsed.operands.push_back(arg);
    }
  }
  return parsed;
}

// Appends a plain "s" unless the count is 1: "0 clients", "1 client", "2 clients". The noun may be
// a phrase as long as its last word takes that plural, as in "3 more bad rows".
std::string Plural(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// CLIENT.DAT opened through the record files with its twelve fields bound.
class ClientFile {
 public:
  // Creates the file when missing. for_writing takes the exclusive lock;
  // sync makes every written record reach the disk before Write returns.
  ClientFile(const fs::path& dir, bool for_writing, bool sync = false) : files_(dir) {
    try {
      files_.OpenRecordFile(clients::kClientFileName, clients::kClientFile,
                            clients::kClientRecordLength,
                            {.exclusive_lock = for_writing, .sync_writes = sync});
    } catch (const console::FatalError& error) {
      // Only a refused lock while opening for writing gets this message. Other failures go on to
      // Run, which reports them with the file's name. Nothing has been written at this point,
      // because Write needs a constructed object.
      if (for_writing && error.error() == console::Error::PermissionDenied) {
        Refuse("CLIENT.DAT is in use by another program (is darodu running in this "
               "directory?); nothing was written");
      }
      throw;
    }
    // From here on GetRecord fills record_ and PutRecord sends what record_ holds, so Read and
    // Write need no buffer argument.
    clients::BindClientRecord(files_, record_);
  }
  // The binding ties files_ to the record_ of this very object, so the two must stay together.
  // Deleting the copies also keeps the class from being moved.
  ClientFile(const ClientFile&) = delete;
  ClientFile& operator=(const ClientFile&) = delete;

  // A 16-bit count, so it can't describe a file with more records than that; check uses Length to
  // see the rest.
  std::int16_t Count() { return clients::RecordCount(files_); }
  std::int32_t Length() { return files_.FileLength(clients::kClientFile); }
  // Returns the shared buffer, not a copy: the next Read overwrites what the reference shows. Use
  // ReadSlot for values that must last.
  clients::ClientRecord& Read(std::int32_t n) {
    files_.GetRecord(clients::kClientFile, n);
    return record_;
  }
  clients::ClientRecord& record() { return record_; }
  // Writes the whole buffer, so all fields must be right beforehand: either read from slot n, as
  // Edit does, or assigned one by one, as Import does.
  void Write(std::int32_t n) { files_.PutRecord(clients::kClientFile, n); }

 private:
  console::RecordFiles files_;
  clients::ClientRecord record_;
};

// Read commands and edit need an existing file: opening would create it,
// and an empty file made by a typing error in the directory helps nobody.
void RequireClientFile(const fs::path& dir) {
  // With an error code, exists() returns false instead of throwing when the path can't be
  // examined, so that case is refused in the same way as a missing file.
  std::error_code ignored;
  if (!fs::exists(dir / clients::kClientFileName, ignored)) {
    Refuse("there is no CLIENT.DAT in this directory");
  }
}

// One record's twelve fields as stored (code page 437, full width).
struct Slot {
  std::int32_t number = 0;
  // Indexed like kFields, so kNameField and kNumberField pick the name and the number. The number
  // here is the one stored in the record, which check compares with the slot.
  std::array<std::string, kFields.size()> stored;

  // Holds a client, as darodu judges a slot: the name is not all blanks.
  bool live() const { return !clients::TrimRight(stored[kNameField]).empty(); }
  // A name of zero bytes (as a crash can leave in a file) is live to
  // darodu, yet shows as nothing and could never be imported back.
  bool nameless() const { return StoredToUtf8(stored[kNameField]).empty(); }
};

// Also leaves record n in the file's buffer. Edit relies on this: it changes some fields there and
// writes the record back.
Slot ReadSlot(ClientFile& file, std::int32_t n) {
  const clients::ClientRecord& record = file.Read(n);
  Slot slot;
  slot.number = n;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // Copied into strings of its own, because the next read reuses the record.
    slot.stored[i] = std::string((record.*kFields[i].member).text());
  }
  return slot;
}

// The clients to list, find or export: live slots with a name to show.
// Nameless live slots are left out with a warning.
std::vector<Slot> ShownClients(const fs::path& dir, std::ostream& err) {
  // Must come before the ClientFile is made, since opening creates a missing file.
  RequireClientFile(dir);
  ClientFile file(dir, false);
  std::vector<Slot> shown;
  const std::int16_t count = file.Count();
  for (std::int32_t n = 1; n <= count; ++n) {
    Slot slot = ReadSlot(file, n);
    // A free slot is normal and is passed over silently; only a slot that counts as used but has
    // nothing to show earns the warning below.
    if (!slot.live()) continue;
    if (slot.nameless()) {
      err << "clientdat: warning: client " << n
          << " has a name of zero bytes and is left out (see clientdat check)\n";
      continue;
    }
    shown.push_back(std::move(slot));
  }
  return shown;
}

void PrintClientLine(std::ostream& out, const Slot& slot) {
  // Five places hold the largest client number, 32767, so the names line up: client 7 is printed
  // with four blanks before the 7.
  out << std::setw(5) << slot.number << "  " << StoredToUtf8(slot.stored[kNameField]) << '\n';
}

// --- header ---------------------------------------------------------------

int Header(std::span<const std::string> args, const fs::path& dir, std::ostream& err) {
  const Arguments parsed = ParseArguments(args, true, false);
  if (parsed.operands.size() != 4) {
    Refuse("header needs exactly four lines (give \"\" for an empty one), not " +
           std::to_string(parsed.operands.size()));
  }
  std::array<std::string, 4> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Converted line = Utf8ToStored(parsed.operands[i]);
    if (!line.problem.empty()) Refuse("header line " + std::to_string(i + 1) + " " + line.problem);
    // Counted after conversion, when a character is one byte: 30 times é is 60 bytes of UTF-8 but
    // fits. This only warns; lines[i] keeps the whole text, and the cut is left to the assignment
    // to the record field below.
    if (line.bytes.size() > 30) {
      err << "clientdat: warning: header line " << i + 1 << " cut to 30 characters\n";
    }
    lines[i] = std::move(line.bytes);
  }

  const fs::path target = dir / clients::kConfigFileName;
  std::error_code ignored;
  if (fs::exists(target, ignored) && !parsed.force) {
    Refuse("CFG.DAT already exists; give --force to replace it");
  }

  // Written beside the target and renamed over it, so that CFG.DAT is
  // always either the old record or exactly the new 125 bytes.
  const std::string temporary = std::string(clients::kConfigFileName) + ".new";
  // Clears away a ".new" file left by an interrupted run, which would otherwise be opened with its
  // old contents. That there is none is the usual case, hence the ignored error.
  fs::remove(dir / temporary, ignored);
  try {
    console::RecordFiles files(dir);
    files.OpenRecordFile(temporary, clients::kConfigFile, clients::kConfigRecordLength);
    clients::ConfigRecord record;
    clients::BindConfigRecord(files, record);
    console::AssignField(record.Unused, "");
    console::AssignField(record.Header.Line1, lines[0]);
    console::AssignField(record.Header.Line2, lines[1]);
    console::AssignField(record.Header.Line3, lines[2]);
    console::AssignField(record.Header.Line4, lines[3]);
    files.PutRecord(clients::kConfigFile, 1);
    // Closed before the rename, so that the finished file is what takes the place of CFG.DAT.
    files.CloseFile(clients::kConfigFile);
    std::error_code renamed;
    fs::rename(dir / temporary, target, renamed);
    if (renamed) Refuse("cannot replace CFG.DAT: " + renamed.message());
  } catch (...) {
    // Covers a failed open, write or rename alike: the temporary file goes, CFG.DAT stays as it
    // was, and the error travels on to Run.
    fs::remove(dir / temporary, ignored);
    throw;
  }
  return 0;
}

// --- list, find -----------------------------------------------------------

int List(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
         std::ostream& err) {
  if (!ParseArguments(args, false, false).operands.empty()) Refuse("list takes no arguments");
  for (const Slot& slot : ShownClients(dir, err)) PrintClientLine(out, slot);
  return 0;
}

int Find(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
         std::ostream& err) {
  const Arguments parsed = ParseArguments(args, false, false);
  if (parsed.operands.size() != 1) Refuse("find needs one text to look for");
  // The text is brought into the code page of the stored fields, so that both sides are compared
  // byte for byte in the same encoding.
  const Converted needle = Utf8ToStored(parsed.operands[0]);
  if (!needle.problem.empty()) Refuse("the text to find " + needle.problem);
  constexpr std::size_t kSearched[] = {kNameField, 2, 3, 5};  // name, address, city, phone
  for (const Slot& slot : ShownClients(dir, err)) {
    for (std::size_t field : kSearched) {
      // Trimmed, so that the blanks that pad a field to its width can't match a text that contains
      // blanks.
      if (ContainsIgnoringCase(clients::TrimRight(slot.stored[field]), needle.bytes)) {
        PrintClientLine(out, slot);
        // A client that matches in several fields is listed once.
        break;
      }
    }
  }
  return 0;
}

// --- export ---------------------------------------------------------------

std::vector<std::string> FieldNames() {
  std::vector<std::string> names;
  for (const FieldInfo& field : kFields) names.emplace_back(field.name);
  return names;
}

// Compares the files themselves rather than the spelling of the paths, so "./CLIENT.DAT" or a link
// to it is recognised. An error, such as a path that doesn't exist, counts as not the same.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ignored;
  return fs::equivalent(a, b, ignored);
}

int Export(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
           std::ostream& err) {
  const Arguments parsed = ParseArguments(args, false, true);
  if (!parsed.operands.empty()) Refuse("export takes no arguments but --output FILE");

  // The whole CSV is built in memory before the output file is opened. Opening truncates it, so a
  // failure while reading the clients leaves an earlier export untouched.
  std::string csv = FormatRow(FieldNames());
  for (const Slot& slot : ShownClients(dir, err)) {
    std::vector<std::string> row;
    row.push_back(std::to_string(slot.number));
    // Starts at 1 because field 0, the client number, was added above from the slot, not from the
    // number stored in the record.
    for (std::size_t i = 1; i < kFields.size(); ++i) row.push_back(StoredToUtf8(slot.stored[i]));
    csv += FormatRow(row);
  }

  if (!parsed.output || *parsed.output == "-") {
    out << csv;
    return 0;
  }
  // Relative to dir, as the data files are.
  const fs::path output = dir / *parsed.output;
  for (const char* data_file : {clients::kClientFileName, clients::kConfigFileName}) {
    if (SameFile(output, dir / data_file)) {
      Refuse("will not write the export over " + std::string(data_file));
    }
  }
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  if (!file) Refuse("cannot create " + *parsed.output + ": " + std::strerror(errno));
  file << csv;
  // Closing flushes the buffered text, so the test after it also catches a write that fails only
  // then, for example on a full disk.
  file.close();
  if (!file) Refuse("cannot write " + *parsed.output);
  return 0;
}

// --- import ---------------------------------------------------------------

std::string ReadInput(const std::string& name, const fs::path& dir, std::istream& in) {
  // Only the exact name "-" means standard input; a file of that name can be given as "./-".
  if (name == "-") {
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Reaching the end of the input sets other flags; bad() is set only by a real read error, so
    // an empty input passes here and is refused by Import.
    if (in.bad()) Refuse("cannot read standard input");
    return text;
  }
  std::ifstream file(dir / name, std::ios::binary);
  if (!file) Refuse("cannot open " + name + ": " + std::strerror(errno));
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) Refuse("cannot read " + name);
  return text;
}

// The client values of one row, code page 437, by field index; the
// ClientNumber entry stays empty.
using ClientValues = std::array<std::string, kFields.size()>;

constexpr std::size_t kMaxReportedRows = 20;

int Import(std::span<const std::string> args, const fs::path& dir, std::istream& in,
           std::ostream& out, std::ostream& err) {
  const Arguments parsed = ParseArguments(args, false, false);
  if (parsed.operands.size() != 1) Refuse("import needs one CSV file (\"-\": standard input)");
  const std::string& name = parsed.operands[0];
  const std::string where = name == "-" ? std::string("standard input") : name;

  const CsvTable table = ParseCsv(ReadInput(name, dir, in));
  if (table.error) {
    Refuse(where + ":" + std::to_string(table.error->line) + ": " + table.error->message +
           "; nothing was imported");
  }
  if (table.rows.empty()) {
    Refuse(where + " is empty (its first row must name the fields); nothing was imported");
  }

  // The first row maps columns to fields.
  const CsvRow& header = table.rows.front();
  // columns[c] is the field index of CSV column c. With a first row "City,ClientName", a row's
  // first value goes to the City field; the columns may come in any order, and fields without a
  // column stay empty.
  std::vector<std::size_t> columns;
  std::array<bool, kFields.size()> seen{};
  for (const std::string& column : header.fields) {
    const std::optional<std::size_t> field = FindField(column);
    if (!field) {
      Refuse(where + ":" + std::to_string(header.line) + ": \"" + column +
             "\" is not a field name; the first row must name the fields (see "
             "clientdat --help); nothing was imported");
    }
    if (seen[*field]) {
      Refuse(where + ":" + std::to_string(header.line) + ": the field " +
             std::string(kFields[*field].name) + " is named twice; nothing was imported");
    }
    seen[*field] = true;
    columns.push_back(*field);
  }
  if (!seen[kNameField]) {
    Refuse(where + ":" + std::to_string(header.line) +
           ": the first row names no ClientName column; nothing was imported");
  }

  // Every row is checked before anything is written.
  std::vector<ClientValues> clients_to_add;
  std::size_t bad_rows = 0;
  for (std::size_t r = 1; r < table.rows.size(); ++r) {
    const CsvRow& row = table.rows[r];
    std::string problem;
    ClientValues values;
    // Checked first, because the loop below indexes row.fields by the columns of the first row.
    if (row.fields.size() != columns.size()) {
      problem = Plural(row.fields.size(), "field") + " where the first row names " +
                std::to_string(columns.size());
    } else {
      for (std::size_t c = 0; c < columns.size() && problem.empty(); ++c) {
        const FieldInfo& field = kFields[columns[c]];
        // A ClientNumber column is accepted, so that an export can be imported again, but its
        // values are neither checked nor used.
        if (columns[c] == kNumberField) continue;  // the slot decides the number
        Converted value = Utf8ToStored(row.fields[c], field.width);
        if (!value.problem.empty()) {
          problem = std::string(field.name) + " " + value.problem;
        } else {
          values[columns[c]] = std::move(value.bytes);
        }
      }
      // A blank name would make the new record look like a free slot, and the next import could
      // write over it.
      if (problem.empty() && clients::TrimRight(values[kNameField]).empty()) {
        problem = "ClientName is empty (darodu would take the slot as free)";
      }
    }
    if (!problem.empty()) {
      // Each bad row is counted but only the first 20 are described: with 23 of them, the line
      // after the loop says "... and 3 more bad rows".
      if (++bad_rows <= kMaxReportedRows) {
        err << "clientdat: " << where << ':' << row.line << ": " << problem << '\n';
      }
      continue;
    }
    clients_to_add.push_back(std::move(values));
  }
  if (bad_rows > 0) {
    if (bad_rows > kMaxReportedRows) {
      err << "clientdat: ... and " << Plural(bad_rows - kMaxReportedRows, "more bad row") << '\n';
    }
    Refuse(Plural(bad_rows, "bad row") + " in " + where + "; nothing was imported");
  }

  // The slots AddClient would pick, one addition after the other: the free
  // slots in order, then new records at the end.
  ClientFile file(dir, true);
  const std::int16_t count = file.Count();
  std::vector<std::int32_t> slots;
  // With 5 records of which 2 and 4 are free, three new clients get slots 2, 4 and 6: this loop
  // finds 2 and 4, and the next one goes on at count + 1.
  for (std::int32_t n = 1; n <= count && slots.size() < clients_to_add.size(); ++n) {
    if (!ReadSlot(file, n).live()) slots.push_back(n);
  }
  for (std::int32_t n = count + 1; slots.size() < clients_to_add.size(); ++n) slots.push_back(n);
  // The slots are in ascending order, so the last one is the highest. Testing it before the first
  // write keeps the import all or nothing, and keeps the slot numbers within the limit before they
  // are narrowed to 16 bits. With a CSV of only a first row, slots is empty and back() must not be
  // called.
  if (!slots.empty() && slots.back() > clients::kMaxRecords) {
    Refuse("CLIENT.DAT would need " + std::to_string(slots.back()) + " records, more than " +
           std::to_string(clients::kMaxRecords) + "; nothing was imported");
  }

  clients::ClientRecord& record = file.record();
  for (std::size_t i = 0; i < clients_to_add.size(); ++i) {
    const std::int32_t slot = slots[i];
    console::AssignField(record.ClientNumber,
                         console::EncodeInt16(static_cast<std::int16_t>(slot)));
    // All other fields are assigned, those without a column as empty text, because the buffer
    // still holds the slot last read or the client last written.
    for (std::size_t f = 1; f < kFields.size(); ++f) {
      console::AssignField(record.*kFields[f].member, clients_to_add[i][f]);
    }
    file.Write(slot);
  }
  out << "added " << Plural(clients_to_add.size(), "client") << '\n';
  return 0;
}

// --- edit -----------------------------------------------------------------

std::optional<std::int32_t> ParseClientNumber(std::string_view text) {
  // Five digits give at most 99999, so the sum below can't overflow.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > clients::kMaxRecords) return std::nullopt;
  return n;
}

int Edit(std::span<const std::string> args, const fs::path& dir) {
  const Arguments parsed = ParseArguments(args, false, false);
  if (parsed.operands.size() < 2) Refuse("edit needs a client number and FIELD=VALUE");
  const std::optional<std::int32_t> n = ParseClientNumber(parsed.operands[0]);
  if (!n) Refuse("\"" + parsed.operands[0] + "\" is not a client number (1 to 32767)");

  // Keyed by field index, with values already converted. All changes are gathered and checked
  // before the file is opened, so one bad change means that none is made.
  std::map<std::size_t, std::string> changes;
  for (std::size_t i = 1; i < parsed.operands.size(); ++i) {
    const std::string& change = parsed.operands[i];
    // Split at the first "=", so a value may contain more of them: "City=a=b" sets City to "a=b".
    // "City=" empties the field.
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) Refuse("\"" + change + "\" is not FIELD=VALUE");
    const std::string field_name = change.substr(0, equals);
    const std::optional<std::size_t> field = FindField(field_name);
    if (!field) Refuse("\"" + field_name + "\" is not a field name (see clientdat --help)");
    const FieldInfo& info = kFields[*field];
    if (*field == kNumberField) Refuse("ClientNumber is the client's slot and cannot be changed");
    if (changes.contains(*field)) Refuse(std::string(info.name) + " is given twice");
    Converted value = Utf8ToStored(std::string_view(change).substr(equals + 1), info.width);
    if (!value.problem.empty()) Refuse(std::string(info.name) + " " + value.problem);
    if (*field == kNameField && clients::TrimRight(value.bytes).empty()) {
      Refuse("ClientName cannot be empty (darodu would take the slot as free)");
    }
    changes.emplace(*field, std::move(value.bytes));
  }

  RequireClientFile(dir);
  // The second true asks for synchronous writes: when edit reports success, the changed record has
  // reached the disk.
  ClientFile file(dir, true, true);
  const std::string no_client = "there is no client " + std::to_string(*n);
  const std::int16_t count = file.Count();
  // Tested before the read, so that only a record that exists is read.
  if (*n > count) {
    Refuse(no_client + " (CLIENT.DAT holds " + Plural(static_cast<std::size_t>(count), "record") +
           ")");
  }
  // This read also loads the record into the buffer used below, so the fields that aren't changed
  // are written back as they were.
  if (!ReadSlot(file, *n).live()) Refuse(no_client + ": its slot is free");
  clients::ClientRecord& record = file.record();
  for (const auto& [field, value] : changes) {
    console::AssignField(record.*kFields[field].member, value);
  }
  file.Write(*n);
  return 0;
}

// --- check ----------------------------------------------------------------

int Check(std::span<const std::string> args, const fs::path& dir, std::ostream& out) {
  if (!ParseArguments(args, false, false).operands.empty()) Refuse("check takes no arguments");
  RequireClientFile(dir);
  ClientFile file(dir, false);
  std::vector<std::string> findings;

  // Taken from the file's length rather than Count(), so that a partial record at the end and
  // records past the limit are noticed. If a record has L bytes, a file of 3L + 7 bytes is
  // reported as "3 records and 7 bytes more".
  const std::int32_t length = file.Length();
  const std::int32_t whole = length / clients::kClientRecordLength;
  if (length % clients::kClientRecordLength != 0) {
    findings.push_back("CLIENT.DAT is " + Plural(static_cast<std::size_t>(length), "byte") +
                       " long, not a whole number of " +
                       std::to_string(clients::kClientRecordLength) + "-byte records (" +
                       Plural(static_cast<std::size_t>(whole), "record") + " and " +
                       Plural(static_cast<std::size_t>(length % clients::kClientRecordLength),
                              "byte") +
                       " more)");
  }
  if (whole > clients::kMaxRecords) {
    findings.push_back("CLIENT.DAT holds " + Plural(static_cast<std::size_t>(whole), "record") +
                       "; darodu sees only the first " + std::to_string(clients::kMaxRecords));
  }

  const std::int16_t count = file.Count();
  std::size_t live = 0;
  std::map<std::string, std::vector<std::int32_t>> slots_by_name;
  // The names in order of first use. The map alone would give them in byte order, so this list
  // keeps the findings in slot order.
  std::vector<std::string> names_in_order;
  for (std::int32_t n = 1; n <= count; ++n) {
    const Slot slot = ReadSlot(file, n);
    if (!slot.live()) continue;
    ++live;
    if (slot.nameless()) {
      findings.push_back("client " + std::to_string(n) +
                         " has a name of zero bytes: darodu takes its slot as used, yet no "
                         "search can find it");
    }
    // The number stored in the record must equal its slot, which is what import writes there.
    const std::int16_t number = console::DecodeInt16(slot.stored[kNumberField]);
    if (number != n) {
      const std::string shown_name =
          slot.nameless() ? "" : " (" + StoredToUtf8(slot.stored[kNameField]) + ")";
      findings.push_back("client " + std::to_string(n) + shown_name + " has the client number " +
                         std::to_string(number) + ", not its slot number");
    }
    // Names count as the same when their stored bytes agree after trimming; upper and lower case
    // differ here, unlike in find.
    const std::string name = clients::TrimRight(slot.stored[kNameField]);
    std::vector<std::int32_t>& slots = slots_by_name[name];
    if (slots.empty()) names_in_order.push_back(name);
    slots.push_back(n);
  }
  // One finding per repeated name: if slots 3 and 8 share one, the line ends in "is used by
  // clients 3, 8" and the note on the search.
  for (const std::string& name : names_in_order) {
    const std::vector<std::int32_t>& slots = slots_by_name[name];
    if (slots.size() < 2) continue;
    std::string line = "the name \"" + StoredToUtf8(name) + "\" is used by clients";
    for (std::size_t i = 0; i < slots.size(); ++i) {
      line += (i == 0 ? " " : ", ") + std::to_string(slots[i]);
    }
    findings.push_back(line + " (darodu's search finds only the first)");
  }

  // The findings are the command's result, so they go to standard output; the status tells scripts
  // whether there were any.
  for (const std::string& finding : findings) out << finding << '\n';
  if (findings.empty()) {
    out << "no problems found (" << Plural(live, "client") << " in "
        << Plural(static_cast<std::size_t>(count), "record") << ")\n";
  }
  return findings.empty() ? 0 : 1;
}

int Dispatch(std::string_view command, std::span<const std::string> args, const fs::path& dir,
             std::istream& in, std::ostream& out, std::ostream& err) {
  if (command == "header") return Header(args, dir, err);
  if (command == "list") return List(args, dir, out, err);
  if (command == "find") return Find(args, dir, out, err);
  if (command == "export") return Export(args, dir, out, err);
  if (command == "import") return Import(args, dir, in, out, err);
  if (command == "edit") return Edit(args, dir);
  if (command == "check") return Check(args, dir, out);
  Refuse("unknown command \"" + std::string(command) + "\" (see clientdat --help)");
}

}  // namespace

// The entry point. Returns the exit status: 0 for success, 1 for a refusal, a failure or findings
// of check. The usage text goes to out when asked for, but to err when the command is missing.
int Run(std::span<const std::string> args, const fs::path& dir, std::istream& in,
        std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 1;
  }
  const std::string_view command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    out.flush();
    return out ? 0 : 1;
  }
  if (command == "--version") {
    out << "clientdat " DARODU_VERSION "\n";
    out.flush();
    return out ? 0 : 1;
  }

  int status = 1;
  try {
    // args isn't empty here, so subspan(1) is valid; it is empty itself when the command has no
    // arguments.
    status = Dispatch(command, args.subspan(1), dir, in, out, err);
  } catch (const Refusal& refusal) {
    err << "clientdat: " << refusal.what() << '\n';
    return 1;
  } catch (const console::FatalError& error) {
    // A FatalError doesn't say which file it concerns, so the name is derived from the command:
    // header works on CFG.DAT, the others on CLIENT.DAT.
    const char* file = command == "header" ? clients::kConfigFileName : clients::kClientFileName;
    err << "clientdat: " << file << ": " << console::Message(error.error()) << '\n';
    return 1;
  } catch (const std::bad_alloc&) {
    err << "clientdat: out of memory\n";
    return 1;
  }
  // Output may sit in a buffer until now, so only after a flush does the stream's state show
  // whether it was written, for instance when export is redirected to a full disk.
  out.flush();
  if (!out) {
    err << "clientdat: cannot write standard output\n";
    return 1;
  }
  return status;
}

}  // namespace clientdat
