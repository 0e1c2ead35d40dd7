// clientdat import: clients added from a file in one of the formats, all
// or none.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <functional>
#include <istream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/format.h"
#include "clientdat/text.h"
#include "clients/client.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"

namespace clientdat {
namespace {

namespace fs = std::filesystem;
using clients::FieldId;

std::string ReadInput(const std::string& name, const fs::path& dir, std::istream& in) {
  if (name == "-") {
    // read() turns a failure of the stream's source into badbit rather
    // than letting it escape.
    std::string text;
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) Refuse("cannot read standard input");
    return text;
  }
  std::optional<std::string> text = ReadWholeFile(dir / name, name);
  if (!text) Refuse("cannot open " + name + ": " + SystemWords(ENOENT));
  return std::move(*text);
}

constexpr std::size_t kMaxReportedRows = 20;

// The rows of the file named on the command line ("-": standard input).
// Refused when the format finds a fault or there is no row; the format's
// notes go to err.
Table ReadImportTable(const Invocation& call, const Format& format, const std::string& name,
                      const std::string& where, bool raw) {
  Table table = format.ReadTable(ReadInput(name, call.dir, call.in), ImportOptions{.unguard = !raw});
  if (table.error) {
    Refuse(where + ":" + std::to_string(table.error->line) + ": " + table.error->message +
           "; nothing was imported");
  }
  for (const TableError& note : table.notes) {
    call.err << "clientdat: " << where << ':' << note.line << ": " << note.message << '\n';
  }
  if (table.rows.empty()) {
    Refuse(where + " is empty (its first row must name the fields); nothing was imported");
  }
  return table;
}

// The field of each column, from the names in the first row.
std::vector<FieldId> FieldsOfColumns(const TableRow& header, const std::string& where,
                                     bool keep_numbers) {
  std::vector<FieldId> columns;
  clients::PerField<bool> seen;
  for (const std::string& column : header.fields) {
    const std::optional<FieldId> field = FindField(column);
    if (!field) {
      Refuse(where + ":" + std::to_string(header.line) + ": \"" + column +
             "\" is not a field name; the first row must name the fields (see "
             "clientdat --help); nothing was imported");
    }
    if (seen[*field]) {
      Refuse(where + ":" + std::to_string(header.line) + ": the field " +
             std::string(clients::Field(*field).name) + " is named twice; nothing was imported");
    }
    seen[*field] = true;
    columns.push_back(*field);
  }
  if (!seen[FieldId::kName]) {
    Refuse(where + ":" + std::to_string(header.line) +
           ": the first row names no ClientName column; nothing was imported");
  }
  if (keep_numbers && !seen[FieldId::kNumber]) {
    Refuse(where + ":" + std::to_string(header.line) +
           ": --keep-numbers needs a ClientNumber column; nothing was imported");
  }
  return columns;
}

// The clients of the rows after the first, as far as they have been read.
struct ClientsToAdd {
  std::vector<clients::Client> clients_to_add;
  std::vector<int> lines;                               // the line of each
  std::vector<std::int32_t> kept_numbers;               // --keep-numbers: each one's slot
  std::map<std::string, int, std::less<>> names;        // name -> its first line
  std::map<std::int32_t, int> numbers;                  // slot -> its first line
};

// One row's ClientNumber under --keep-numbers, taken into read's numbers;
// what is wrong with it, or "" when it is good.
std::string ReadKeptNumber(const TableRow& row, const std::string& text, ClientsToAdd& read) {
  const std::optional<std::int32_t> number = ParseClientNumber(text);
  if (!number) return "ClientNumber \"" + text + "\" is not a client number (1 to 32767)";
  if (const auto [at, added] = read.numbers.try_emplace(*number, row.line); !added) {
    return "ClientNumber " + text + " is also the number on line " + std::to_string(at->second);
  }
  read.kept_numbers.push_back(*number);
  return "";
}

// One row converted into a client; what is wrong with it, or "" when it
// is good. A good row's name is taken into read's names.
std::string ReadRow(const TableRow& row, const std::vector<FieldId>& columns,
                    bool keep_numbers, ClientsToAdd& read, clients::Client& client) {
  if (row.fields.size() != columns.size()) {
    return Plural(row.fields.size(), "field") + " where the first row names " +
           std::to_string(columns.size());
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const clients::ClientField& field = clients::Field(columns[c]);
    if (field.id == FieldId::kNumber) {
      // Without --keep-numbers the slot decides the number.
      if (!keep_numbers) continue;
      std::string problem = ReadKeptNumber(row, row.fields[c], read);
      if (!problem.empty()) return problem;
      continue;
    }
    Converted value = Utf8ToStored(row.fields[c], static_cast<int>(field.width));
    if (!value.problem.empty()) return std::string(field.name) + " " + value.problem;
    client.SetText(field.id, value.bytes);
  }
  if (client.IsFree()) return "ClientName is empty (darodu would take the slot as free)";
  // Names compare as darodu's search compares them: without trailing
  // blanks, byte for byte.
  const std::string& name = client.text(FieldId::kName);
  const auto [at, added] = read.names.try_emplace(name, row.line);
  if (!added) {
    return "the name \"" + StoredToUtf8(name) + "\" is also on line " +
           std::to_string(at->second);
  }
  return "";
}

// Every row after the first, checked before anything is written; refused,
// each bad row reported, unless every row is good.
ClientsToAdd ReadClients(const Table& table, const std::vector<FieldId>& columns,
                         bool keep_numbers, const std::string& where, std::ostream& err) {
  ClientsToAdd read;
  std::size_t bad_rows = 0;
  for (std::size_t r = 1; r < table.rows.size(); ++r) {
    const TableRow& row = table.rows[r];
    clients::Client client;
    const std::string problem = ReadRow(row, columns, keep_numbers, read, client);
    if (!problem.empty() && keep_numbers && read.kept_numbers.size() > read.clients_to_add.size()) {
      read.kept_numbers.pop_back();
    }
    if (!problem.empty()) {
      if (++bad_rows <= kMaxReportedRows) {
        err << "clientdat: " << where << ':' << row.line << ": " << problem << '\n';
      }
      continue;
    }
    read.clients_to_add.push_back(std::move(client));
    read.lines.push_back(row.line);
  }
  if (bad_rows > 0) {
    if (bad_rows > kMaxReportedRows) {
      err << "clientdat: ... and " << Plural(bad_rows - kMaxReportedRows, "more bad row") << '\n';
    }
    Refuse(Plural(bad_rows, "bad row") + " in " + where + "; nothing was imported");
  }
  return read;
}

// A name already on file is refused as one repeated in the file: darodu's
// search would only ever find the first of the two. So is, with
// --keep-numbers, a slot in use.
void RefuseClashes(clients::ClientStore& store, const ClientsToAdd& read,
                   bool keep_numbers, const std::string& where, std::ostream& err) {
  std::size_t clashes = 0;
  std::map<std::int32_t, std::string> live;  // --keep-numbers: the slots in use
  store.ForEach([&](std::int32_t n, clients::StoredRecord stored) {
    const std::string_view on_file = clients::StoredText(stored, FieldId::kName);
    if (clients::IsFreeName(on_file)) return;
    if (keep_numbers) live.emplace(n, StoredToUtf8(on_file));
    const auto at = read.names.find(clients::TrimRight(on_file));
    if (at == read.names.end()) return;
    if (++clashes <= kMaxReportedRows) {
      err << "clientdat: " << where << ':' << at->second << ": the name \""
          << StoredToUtf8(at->first) << "\" is already on file (client " << n << ")\n";
    }
  });
  if (keep_numbers) {
    for (std::size_t i = 0; i < read.kept_numbers.size(); ++i) {
      const auto at = live.find(read.kept_numbers[i]);
      if (at == live.end()) continue;
      if (++clashes <= kMaxReportedRows) {
        err << "clientdat: " << where << ':' << read.lines[i] << ": client "
            << read.kept_numbers[i] << " is already on file (" << at->second << ")\n";
      }
    }
  }
  if (clashes > 0) {
    if (clashes > kMaxReportedRows) {
      err << "clientdat: ... and " << clashes - kMaxReportedRows << " more\n";
    }
    Refuse(std::to_string(clashes) + (clashes == 1 ? " clash" : " clashes") + " of " + where +
           " with CLIENT.DAT; nothing was imported");
  }
}

// Each client's slot: its own (--keep-numbers), or where darodu's addition
// would put it, one after the other: the free slots in order, then new
// records at the end.
std::vector<std::int32_t> ChooseSlots(clients::ClientStore& store, const ClientsToAdd& read,
                                      bool keep_numbers) {
  if (!keep_numbers) {
    std::vector<std::int32_t> slots = store.FreeSlots(read.clients_to_add.size());
    if (!slots.empty() && slots.back() > clients::kMaxRecords) {
      Refuse("CLIENT.DAT would need " + std::to_string(slots.back()) + " records, more than " +
             std::to_string(clients::kMaxRecords) + "; nothing was imported");
    }
    return slots;
  }
  const std::vector<std::int32_t>& slots = read.kept_numbers;
  // Slots between the end of the file and a kept number become free
  // slots, as darodu's removal leaves them, not records of zero bytes.
  const std::int32_t count = store.RecordCount();
  const std::int32_t last = slots.empty() ? 0 : *std::max_element(slots.begin(), slots.end());
  std::vector<bool> taken(static_cast<std::size_t>(std::max(last, count)) + 1, false);
  for (const std::int32_t n : slots) taken[static_cast<std::size_t>(n)] = true;
  for (std::int32_t n = count + 1; n < last; ++n) {
    if (!taken[static_cast<std::size_t>(n)]) store.Put(n, clients::Client());
  }
  return slots;
}

}  // namespace

int Import(const Invocation& call) {
  const Arguments parsed =
      ParseArguments(call.args, {.format = true, .keep_numbers = true, .raw = true});
  if (parsed.operands.size() != 1) Refuse("import needs one file (\"-\": standard input)");
  const Format& format = ChosenFormat(parsed);
  const std::string& name = parsed.operands[0];
  const std::string where = name == "-" ? std::string("standard input") : name;

  const Table table = ReadImportTable(call, format, name, where, parsed.raw);
  const std::vector<FieldId> columns =
      FieldsOfColumns(table.rows.front(), where, parsed.keep_numbers);
  ClientsToAdd read = ReadClients(table, columns, parsed.keep_numbers, where, call.err);

  files::RecordFiles files(call.dir, SharedFiles(call));
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  std::vector<std::int32_t> slots;
  try {
    RefuseClashes(store, read, parsed.keep_numbers, where, call.err);
    slots = ChooseSlots(store, read, parsed.keep_numbers);
  } catch (const Refusal&) {
    // Refused, it leaves no CLIENT.DAT where there was none.
    files.DiscardIfCreated(clients::Number(clients::DataFile::kClient));
    throw;
  }
  for (std::size_t i = 0; i < read.clients_to_add.size(); ++i) {
    clients::Client& client = read.clients_to_add[i];
    client.set_number(static_cast<std::int16_t>(slots[i]));
    store.Put(slots[i], client);
  }
  store.Commit();
  call.outcome.changed = true;
  call.out << "added " << Plural(read.clients_to_add.size(), "client") << '\n';
  return 0;
}

}  // namespace clientdat
