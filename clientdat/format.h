// The data formats that clientdat exports clients to and imports them from.
// Each format is one file that defines a Format; formats.cpp lists them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clients/records.h"

namespace clientdat {

// The rows of a file to import, the first naming the fields.
struct TableRow {
  int line = 0;  // the line of the text the row starts on, from 1
  std::vector<std::string> fields;
};

struct TableError {
  int line = 0;
  std::string message;
};

struct Table {
  std::vector<TableRow> rows;
  // Set when the text breaks the format's rules; rows then holds the rows
  // before the fault.
  std::optional<TableError> error;
};

// One client as an export receives it: each field's text in UTF-8 without
// its trailing blanks, by the index of clients::kClientFields, with the
// client's number in decimal for ClientNumber. Valid during the call only.
struct ExportedClient {
  std::size_t index = 0;  // how many clients came before this one
  std::array<std::string_view, clients::kClientFields.size()> values;
};

class Format {
 public:
  virtual ~Format() = default;
  // The name that --format takes.
  virtual std::string_view name() const = 0;
  // An export is BeginExport, ExportClient for each client in slot order,
  // then EndExport, each appending its text to out.
  virtual void BeginExport(std::string& out) const = 0;
  virtual void ExportClient(const ExportedClient& client, std::string& out) const = 0;
  virtual void EndExport(std::string& out) const = 0;
  // The rows of a file to import. The first row names the fields by their
  // names in clients::kClientFields; the rows after it are clients, their
  // values in UTF-8.
  virtual Table ReadTable(std::string_view text) const = 0;
};

// Every format; the first is the default.
std::span<const Format* const> Formats();
// The format of this name, or nullptr.
const Format* FindFormat(std::string_view name);

}  // namespace clientdat
