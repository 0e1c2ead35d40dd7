#include "clientdat/commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "clientdat/format.h"
#include "clientdat/text.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"
#include "files/replace_file.h"

#ifndef DARODU_VERSION
#error "DARODU_VERSION must name the project version"
#endif

namespace clientdat {
namespace {

namespace fs = std::filesystem;
using clients::kClientFields;
using clients::kNameField;
using clients::kNumberField;

std::string Usage() {
  std::string formats;
  for (const Format* format : Formats()) {
    formats += (formats.empty() ? "" : ", ") + std::string(format->name());
  }
  return "Usage: clientdat COMMAND [ARGUMENTS]\n"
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
         "  export [--output FILE] [--format NAME]\n"
         "        every client as CSV in UTF-8, to standard output or FILE\n"
         "  import [--format NAME] FILE\n"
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
         "Formats of export and import (--format; the first is the default):\n"
         "  " + formats + "\n"
         "\n"
         "Commands that write CLIENT.DAT are refused while darodu has it open.\n"
         "See clientdat(1).\n";
}

// An error the user is told about; the command stops and exits with 1.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Refuse(const std::string& message) { throw Refusal(message); }

// Separates a command's arguments into its known options and its operands.
// Only the exact spellings of the command's options count as options (so a
// header line may well start with "-"); "--" ends them.
struct Options {
  bool force = false;
  bool output = false;
  bool format = false;
};

struct Arguments {
  std::vector<std::string> operands;
  bool force = false;
  std::optional<std::string> output;
  std::optional<std::string> format;
};

Arguments ParseArguments(std::span<const std::string> args, Options takes = {}) {
  Arguments parsed;
  bool options_ended = false;
  // --name VALUE, --name=VALUE, or the short spelling followed by VALUE.
  const auto valued = [&](std::size_t& i, std::string_view name, std::string_view short_name,
                          std::optional<std::string>& value) {
    const std::string& arg = args[i];
    if (arg == name || (!short_name.empty() && arg == short_name)) {
      if (i + 1 == args.size()) Refuse(arg + " needs a " + (name == "--output" ? "file " : "") + "name");
      value = args[++i];
      return true;
    }
    const std::string prefix = std::string(name) + "=";
    if (arg.starts_with(prefix)) {
      value = arg.substr(prefix.size());
      return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended) {
      parsed.operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (takes.force && arg == "--force") {
      parsed.force = true;
    } else if (takes.output && valued(i, "--output", "-o", parsed.output)) {
    } else if (takes.format && valued(i, "--format", "", parsed.format)) {
    } else {
      parsed.operands.push_back(arg);
    }
  }
  return parsed;
}

const Format& ChosenFormat(const Arguments& parsed) {
  if (!parsed.format) return *Formats().front();
  const Format* format = FindFormat(*parsed.format);
  if (format == nullptr) {
    Refuse("unknown format \"" + *parsed.format + "\" (see clientdat --help)");
  }
  return *format;
}

std::string Plural(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// A sink that writes to a stream.
TextOut::Sink ToStream(std::ostream& stream) {
  return [&stream](std::string_view bytes) {
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
}

// Read commands and edit need an existing file: opening would create it,
// and an empty file made by a typing error in the directory helps nobody.
void RequireClientFile(const fs::path& dir) {
  std::error_code ignored;
  if (!fs::exists(dir / clients::kClientFileName, ignored)) {
    Refuse("there is no CLIENT.DAT in this directory");
  }
}

// CLIENT.DAT through the client store; a writer refused the lock is told
// who holds it.
clients::ClientStore OpenStore(console::RecordFiles& files, clients::StoreMode mode) {
  try {
    return clients::ClientStore(files, mode);
  } catch (const console::FatalError& error) {
    if (mode != clients::StoreMode::kRead && error.error() == console::Error::PermissionDenied) {
      Refuse("CLIENT.DAT is in use by another program (is darodu running in this "
             "directory?); nothing was written");
    }
    throw;
  }
}

std::string_view Field(std::span<const std::uint8_t> record, std::size_t field) {
  return clients::FieldText(record, kClientFields[field]);
}

// Calls each(n, record) for every client to list, find or export: the live
// slots with a name to show, in slot order. Nameless live slots (a name of
// zero bytes, as a crash can leave in a file) are left out with a warning:
// they are live to darodu, yet show as nothing and could never be imported
// back.
void ForEachShownClient(const fs::path& dir, std::ostream& err,
                        const std::function<void(std::int32_t, std::span<const std::uint8_t>)>& each) {
  RequireClientFile(dir);
  console::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kRead);
  store.ForEachRecord([&](std::int32_t n, std::span<const std::uint8_t> record) {
    const std::string_view name = Field(record, kNameField);
    if (clients::IsFreeName(name)) return;
    if (ShowsAsNothing(name)) {
      err << "clientdat: warning: client " << n
          << " has a name of zero bytes and is left out (see clientdat check)\n";
      return;
    }
    each(n, record);
  });
}

void WriteClientLine(TextOut& out, std::int32_t n, std::span<const std::uint8_t> record) {
  const std::string_view name = Field(record, kNameField);
  char* next = out.Room(16 + 2 + kMaxUtf8PerByte * name.size() + kWriteSlack + 1);
  // The number right-aligned in five columns.
  char digits[16];
  const char* const digits_end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  const auto length = static_cast<std::size_t>(digits_end - digits);
  for (std::size_t i = length; i < 5; ++i) *next++ = ' ';
  std::memcpy(next, digits, length);
  next += length;
  *next++ = ' ';
  *next++ = ' ';
  next = WriteStoredAsUtf8(name, next);
  *next++ = '\n';
  out.Advance(next);
}

// --- header ---------------------------------------------------------------

int Header(std::span<const std::string> args, const fs::path& dir, std::ostream& err) {
  const Arguments parsed = ParseArguments(args, {.force = true});
  if (parsed.operands.size() != 4) {
    Refuse("header needs exactly four lines (give \"\" for an empty one), not " +
           std::to_string(parsed.operands.size()));
  }
  std::array<std::string, 4> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Converted line = Utf8ToStored(parsed.operands[i]);
    if (!line.problem.empty()) Refuse("header line " + std::to_string(i + 1) + " " + line.problem);
    if (line.bytes.size() > clients::kHeaderLineWidth) {
      err << "clientdat: warning: header line " << i + 1 << " cut to 30 characters\n";
    }
    lines[i] = std::move(line.bytes);
  }

  std::error_code ignored;
  if (fs::exists(dir / clients::kConfigFileName, ignored) && !parsed.force) {
    Refuse("CFG.DAT already exists; give --force to replace it");
  }
  clients::WriteConfigFile(dir, lines);
  return 0;
}

// --- list, find -----------------------------------------------------------

int List(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
         std::ostream& err) {
  if (!ParseArguments(args).operands.empty()) Refuse("list takes no arguments");
  TextOut output(ToStream(out));
  ForEachShownClient(dir, err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    WriteClientLine(output, n, record);
  });
  output.Flush();
  return 0;
}

int Find(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
         std::ostream& err) {
  const Arguments parsed = ParseArguments(args);
  if (parsed.operands.size() != 1) Refuse("find needs one text to look for");
  const Converted needle = Utf8ToStored(parsed.operands[0]);
  if (!needle.problem.empty()) Refuse("the text to find " + needle.problem);
  constexpr std::size_t kSearched[] = {kNameField, 2, 3, 5};  // name, address, city, phone
  TextOut output(ToStream(out));
  const CaseFreeSearch search(needle.bytes);
  ForEachShownClient(dir, err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    for (std::size_t field : kSearched) {
      if (search.In(clients::TrimRight(Field(record, field)))) {
        WriteClientLine(output, n, record);
        break;
      }
    }
  });
  output.Flush();
  return 0;
}

// --- export ---------------------------------------------------------------

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ignored;
  return fs::equivalent(a, b, ignored);
}

int Export(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
           std::ostream& err) {
  const Arguments parsed = ParseArguments(args, {.output = true, .format = true});
  if (!parsed.operands.empty()) Refuse("export takes no arguments but --output FILE");
  const Format& format = ChosenFormat(parsed);

  // To a file: relative to dir, as the data files are, and put in place
  // whole once every client is in it.
  std::optional<console::FileReplacement> file;
  std::string file_name;
  if (parsed.output && *parsed.output != "-") {
    file_name = *parsed.output;
    const fs::path output = dir / file_name;
    for (const char* data_file : {clients::kClientFileName, clients::kConfigFileName}) {
      if (SameFile(output, dir / data_file)) {
        Refuse("will not write the export over " + std::string(data_file));
      }
    }
    RequireClientFile(dir);
    try {
      file.emplace(output);
    } catch (const console::FatalError& error) {
      Refuse("cannot create " + file_name + ": " + std::string(console::Message(error.error())));
    }
  }
  const auto written = [&](const std::function<void()>& write) {
    try {
      write();
    } catch (const console::FatalError& error) {
      Refuse("cannot write " + file_name + ": " + std::string(console::Message(error.error())));
    }
  };
  TextOut output(file ? TextOut::Sink([&](std::string_view bytes) {
                         written([&] { file->Append(bytes); });
                       })
                       : ToStream(out));

  format.BeginExport(output);
  ExportedClient client;
  // The values' UTF-8, written anew for each client, with room past the
  // last for what a format may read beyond a value.
  std::array<char, 16 + kMaxUtf8PerByte * clients::kClientRecordLength + kWriteSlack +
                       ExportedClient::kReadSlack>
      text{};
  std::array<std::size_t, kClientFields.size() + 1> ends{};
  ForEachShownClient(dir, err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    char* next = std::to_chars(text.data(), text.data() + 16, n).ptr;
    ends[1] = static_cast<std::size_t>(next - text.data());
    for (std::size_t i = 1; i < kClientFields.size(); ++i) {
      next = WriteStoredAsUtf8(Field(record, i), next);
      ends[i + 1] = static_cast<std::size_t>(next - text.data());
    }
    for (std::size_t i = 0; i < kClientFields.size(); ++i) {
      client.values[i] = std::string_view(text.data() + ends[i], ends[i + 1] - ends[i]);
    }
    format.ExportClient(client, output);
    ++client.index;
  });
  format.EndExport(output);
  output.Flush();
  if (file) written([&] { file->Commit(); });
  return 0;
}

// --- import ---------------------------------------------------------------

std::string ReadInput(const std::string& name, const fs::path& dir, std::istream& in) {
  if (name == "-") {
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
using ClientValues = std::array<std::string, kClientFields.size()>;

constexpr std::size_t kMaxReportedRows = 20;

int Import(std::span<const std::string> args, const fs::path& dir, std::istream& in,
           std::ostream& out, std::ostream& err) {
  const Arguments parsed = ParseArguments(args, {.format = true});
  if (parsed.operands.size() != 1) Refuse("import needs one CSV file (\"-\": standard input)");
  const Format& format = ChosenFormat(parsed);
  const std::string& name = parsed.operands[0];
  const std::string where = name == "-" ? std::string("standard input") : name;

  const Table table = format.ReadTable(ReadInput(name, dir, in));
  if (table.error) {
    Refuse(where + ":" + std::to_string(table.error->line) + ": " + table.error->message +
           "; nothing was imported");
  }
  if (table.rows.empty()) {
    Refuse(where + " is empty (its first row must name the fields); nothing was imported");
  }

  // The first row maps columns to fields.
  const TableRow& header = table.rows.front();
  std::vector<std::size_t> columns;
  std::array<bool, kClientFields.size()> seen{};
  for (const std::string& column : header.fields) {
    const std::optional<std::size_t> field = FindField(column);
    if (!field) {
      Refuse(where + ":" + std::to_string(header.line) + ": \"" + column +
             "\" is not a field name; the first row must name the fields (see "
             "clientdat --help); nothing was imported");
    }
    if (seen[*field]) {
      Refuse(where + ":" + std::to_string(header.line) + ": the field " +
             std::string(kClientFields[*field].name) + " is named twice; nothing was imported");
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
    const TableRow& row = table.rows[r];
    std::string problem;
    ClientValues values;
    if (row.fields.size() != columns.size()) {
      problem = Plural(row.fields.size(), "field") + " where the first row names " +
                std::to_string(columns.size());
    } else {
      for (std::size_t c = 0; c < columns.size() && problem.empty(); ++c) {
        const clients::ClientField& field = kClientFields[columns[c]];
        if (columns[c] == kNumberField) continue;  // the slot decides the number
        Converted value = Utf8ToStored(row.fields[c], static_cast<int>(field.width));
        if (!value.problem.empty()) {
          problem = std::string(field.name) + " " + value.problem;
        } else {
          values[columns[c]] = std::move(value.bytes);
        }
      }
      if (problem.empty() && clients::IsFreeName(values[kNameField])) {
        problem = "ClientName is empty (darodu would take the slot as free)";
      }
    }
    if (!problem.empty()) {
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

  // Each client goes where darodu's addition would put it, one after the
  // other: the free slots in order, then new records at the end.
  console::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  const std::vector<std::int32_t> slots = store.SlotsForAdditions(clients_to_add.size());
  if (!slots.empty() && slots.back() > clients::kMaxRecords) {
    Refuse("CLIENT.DAT would need " + std::to_string(slots.back()) + " records, more than " +
           std::to_string(clients::kMaxRecords) + "; nothing was imported");
  }
  const clients::ClientRecord& record = store.record();
  for (std::size_t i = 0; i < clients_to_add.size(); ++i) {
    for (std::size_t f = 1; f < kClientFields.size(); ++f) {
      console::AssignField(record.*kClientFields[f].member, clients_to_add[i][f]);
    }
    store.Add(static_cast<std::int16_t>(slots[i]));
  }
  store.Commit();
  out << "added " << Plural(clients_to_add.size(), "client") << '\n';
  return 0;
}

// --- edit -----------------------------------------------------------------

std::optional<std::int32_t> ParseClientNumber(std::string_view text) {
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
  const Arguments parsed = ParseArguments(args);
  if (parsed.operands.size() < 2) Refuse("edit needs a client number and FIELD=VALUE");
  const std::optional<std::int32_t> n = ParseClientNumber(parsed.operands[0]);
  if (!n) Refuse("\"" + parsed.operands[0] + "\" is not a client number (1 to 32767)");

  std::map<std::size_t, std::string> changes;
  for (std::size_t i = 1; i < parsed.operands.size(); ++i) {
    const std::string& change = parsed.operands[i];
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) Refuse("\"" + change + "\" is not FIELD=VALUE");
    const std::string field_name = change.substr(0, equals);
    const std::optional<std::size_t> field = FindField(field_name);
    if (!field) Refuse("\"" + field_name + "\" is not a field name (see clientdat --help)");
    const clients::ClientField& info = kClientFields[*field];
    if (*field == kNumberField) Refuse("ClientNumber is the client's slot and cannot be changed");
    if (changes.contains(*field)) Refuse(std::string(info.name) + " is given twice");
    Converted value =
        Utf8ToStored(std::string_view(change).substr(equals + 1), static_cast<int>(info.width));
    if (!value.problem.empty()) Refuse(std::string(info.name) + " " + value.problem);
    if (*field == kNameField && clients::IsFreeName(value.bytes)) {
      Refuse("ClientName cannot be empty (darodu would take the slot as free)");
    }
    changes.emplace(*field, std::move(value.bytes));
  }

  RequireClientFile(dir);
  console::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  const std::string no_client = "there is no client " + std::to_string(*n);
  const std::int16_t count = store.RecordCount();
  if (*n > count) {
    Refuse(no_client + " (CLIENT.DAT holds " + Plural(static_cast<std::size_t>(count), "record") +
           ")");
  }
  store.Read(*n);
  if (!store.BufferIsLive()) Refuse(no_client + ": its slot is free");
  const clients::ClientRecord& record = store.record();
  for (const auto& [field, value] : changes) {
    console::AssignField(record.*kClientFields[field].member, value);
  }
  store.Write(*n);
  store.Commit();
  return 0;
}

// --- check ----------------------------------------------------------------

int Check(std::span<const std::string> args, const fs::path& dir, std::ostream& out) {
  if (!ParseArguments(args).operands.empty()) Refuse("check takes no arguments");
  RequireClientFile(dir);
  console::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kRead);
  TextOut output(ToStream(out));
  bool found = false;
  const auto finding = [&](const std::string& line) {
    output.Append(line);
    output.Append("\n");
    found = true;
  };

  const std::int32_t length = store.FileLength();
  const std::int32_t whole = length / clients::kClientRecordLength;
  if (length % clients::kClientRecordLength != 0) {
    finding("CLIENT.DAT is " + Plural(static_cast<std::size_t>(length), "byte") +
            " long, not a whole number of " + std::to_string(clients::kClientRecordLength) +
            "-byte records (" + Plural(static_cast<std::size_t>(whole), "record") + " and " +
            Plural(static_cast<std::size_t>(length % clients::kClientRecordLength), "byte") +
            " more)");
  }
  if (whole > clients::kMaxRecords) {
    finding("CLIENT.DAT holds " + Plural(static_cast<std::size_t>(whole), "record") +
            "; darodu sees only the first " + std::to_string(clients::kMaxRecords));
  }

  // One pass reports each slot's own faults and keeps a hash of every
  // live name; only names whose hash comes twice are looked at again.
  const std::int16_t count = store.RecordCount();
  std::size_t live = 0;
  std::vector<std::size_t> name_hashes;
  const std::hash<std::string_view> hash;
  store.ForEachRecord([&](std::int32_t n, std::span<const std::uint8_t> record) {
    const std::string_view name = Field(record, kNameField);
    if (clients::IsFreeName(name)) return;
    ++live;
    const bool nameless = ShowsAsNothing(name);
    if (nameless) {
      finding("client " + std::to_string(n) +
              " has a name of zero bytes: darodu takes its slot as used, yet no search can "
              "find it");
    }
    const std::int16_t number = console::DecodeInt16(Field(record, kNumberField));
    if (number != n) {
      const std::string shown_name = nameless ? "" : " (" + StoredToUtf8(name) + ")";
      finding("client " + std::to_string(n) + shown_name + " has the client number " +
              std::to_string(number) + ", not its slot number");
    }
    name_hashes.push_back(hash(clients::TrimRight(name)));
  });

  std::vector<std::size_t> repeated = name_hashes;
  std::sort(repeated.begin(), repeated.end());
  std::vector<std::size_t> twice;
  for (std::size_t i = 1; i < repeated.size(); ++i) {
    if (repeated[i] == repeated[i - 1] && (twice.empty() || twice.back() != repeated[i])) {
      twice.push_back(repeated[i]);
    }
  }
  name_hashes = {};
  repeated = {};
  if (!twice.empty()) {
    // The names in the order of their first client, each with its slots.
    std::vector<std::pair<std::string, std::vector<std::int32_t>>> names;
    std::map<std::string, std::size_t, std::less<>> index;
    store.ForEachRecord([&](std::int32_t n, std::span<const std::uint8_t> record) {
      const std::string_view name = Field(record, kNameField);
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

  if (!found) {
    output.Append("no problems found (" + Plural(live, "client") + " in " +
                  Plural(static_cast<std::size_t>(count), "record") + ")\n");
  }
  output.Flush();
  return found ? 1 : 0;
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

int Run(std::span<const std::string> args, const fs::path& dir, std::istream& in,
        std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << Usage();
    return 1;
  }
  const std::string_view command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << Usage();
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
    status = Dispatch(command, args.subspan(1), dir, in, out, err);
  } catch (const Refusal& refusal) {
    err << "clientdat: " << refusal.what() << '\n';
    return 1;
  } catch (const console::FatalError& error) {
    const char* file = command == "header" ? clients::kConfigFileName : clients::kClientFileName;
    err << "clientdat: " << file << ": " << console::Message(error.error()) << '\n';
    return 1;
  } catch (const std::bad_alloc&) {
    err << "clientdat: out of memory\n";
    return 1;
  }
  out.flush();
  if (!out) {
    err << "clientdat: cannot write standard output\n";
    return 1;
  }
  return status;
}

}  // namespace clientdat
