// The data formats that clientdat exports clients to and imports them from.
// Each format is one file that defines a Format; formats.cpp lists them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "clients/client.h"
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
  // What the reading left out and the user should hear of.
  std::vector<TableError> notes;
};

// One client as an export receives it: its number and its record as
// stored, code page 437. Valid during the call only. The record may be read
// up to kReadPast bytes past its end (they hold nothing of it), so that its
// last field too can be looked at sixteen bytes at a time. A format that
// wants the values as text takes Texts(); CSV writes straight from the
// stored bytes, as that is the export that has to keep up with the disk.
struct ExportedClient {
  static constexpr std::size_t kReadPast = 16;
  std::size_t index = 0;  // how many clients came before this one
  std::int32_t number = 0;
  std::span<const std::uint8_t> record;
  // Each field's text in UTF-8 without its trailing blanks, with the
  // client's number in decimal for ClientNumber.
  clients::PerField<std::string> Texts() const;
};

// Where a command's text goes: one buffer, reused, passed on to the sink
// whenever the next piece would not fit, so that memory does not grow with
// the file.
class TextOut {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit TextOut(Sink sink) : sink_(std::move(sink)) {}

  // Room for n more bytes from the pointer returned; Advance keeps what was
  // written there, up to end.
  char* Room(std::size_t n) {
    if (used_ + n > size_) {
      Flush();
      if (n > size_) Allocate(n);
    }
    return buffer_.get() + used_;
  }
  void Advance(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
  void Append(std::string_view text) {
    char* at = Room(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    Advance(at + text.size());
  }
  // Passes on what the buffer holds.
  void Flush() {
    if (used_ > 0) sink_(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  // Left uncleared: a page of it takes memory only once text is written
  // there. Pre: the buffer is empty.
  void Allocate(std::size_t size) {
    buffer_ = std::make_unique_for_overwrite<char[]>(size);
    size_ = size;
  }
  Sink sink_;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kSize);
  std::size_t size_ = kSize;
  std::size_t used_ = 0;
};

// How an export is written (export's options).
struct ExportOptions {
  // Formula guards for spreadsheets (CSV): a field that a spreadsheet would
  // run as a formula gets a leading '. --raw turns them off.
  bool guard = true;
  // A UTF-8 byte order mark first (CSV, --bom), for spreadsheets that
  // otherwise take a file for a legacy code page.
  bool bom = false;
};

// How a file to import is read (import's options).
struct ImportOptions {
  // Whether the guards of an export are taken off again (off: --raw).
  bool unguard = true;
  // Each client goes into the slot of its ClientNumber (--keep-numbers).
  bool keep_numbers = false;
  // CSV: the text's encoding, as iconv names it (--encoding); empty:
  // UTF-8, with or without a byte order mark, else Windows-1252.
  std::string encoding;
  // CSV: the separator of the fields (--separator); 0: the one of comma,
  // semicolon and tab that the first row has most of.
  char separator = 0;
};

// The input of an import, read through one buffer: a format looks at the
// bytes read so far, takes what it has parsed, and asks for more, so that
// memory holds about one record, not the file.
class ImportInput {
 public:
  // Reads in, or the file open as fd (which stays the caller's); shown
  // names the input in messages.
  ImportInput(std::istream& in, std::string shown);
  ImportInput(int fd, std::string shown);
  // The bytes read and not yet taken.
  std::string_view Data() const { return {buffer_.data() + begin_, end_ - begin_}; }
  // Reads more after what Data holds, keeping it (the buffer grows when it
  // is full of it); false at the end of the input. A read error is refused.
  bool ReadMore();
  // Takes the first n bytes of Data.
  void Take(std::size_t n) { begin_ += n; }
  // Reads all that is left into Data, for the formats that parse a file
  // whole.
  void ReadAll() {
    while (ReadMore()) {
    }
  }
  // Reads at once all of an input that is no regular file (a pipe, a
  // terminal, standard input), into a file without a name in the
  // temporary directory that the reading then goes on from: what may come
  // slowly is in before the data files are locked, and memory holds none
  // of it. What Data holds is kept. A regular file is left to be read as
  // it goes.
  void Gather();
  // Up to size bytes into `into`, taken: first what Data holds, then
  // straight from the input, for a format with a buffer of its own (CSV,
  // whose text may be converted first); 0 at the end.
  std::size_t ReadInto(char* into, std::size_t size);
  // The whole input as a descriptor that can be read at any offset (a zip
  // archive is read from its end): the file itself when it is a regular
  // one, else Gather's copy. Pre: nothing was taken yet. The descriptor is
  // valid as long as this object, which is not read otherwise after it.
  int SeekableFd();

 private:
  // Up to size bytes from the input itself; a read error is refused.
  std::size_t ReadSome(char* into, std::size_t size);
  std::istream* in_ = nullptr;
  int fd_ = -1;
  std::string shown_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  base::UniqueFd copy_;  // Gather's copy
};

// One value of a record read from a file: its UTF-8 text, the line it
// stands on and what the file calls it (a CSV column, a vCard property),
// for what is said of it.
struct ImportValue {
  std::string text;
  int line = 0;
  std::string from;
  bool given = false;  // the file has the value (a CSV column, a property)
  // Set instead of text by a reader that keeps the text in its own buffer
  // until the sink returns (the table readers), so that nothing is copied.
  std::string_view view;
  // The text, wherever it is.
  std::string_view Text() const { return view.data() != nullptr ? view : std::string_view(text); }
};

// What fitting a record into a client record did to one of its values,
// or (without --fit) must do. Said as "FROM PROBLEM (VALUE)", then what is
// done: the value dropped, or stored as result.
struct Fitting {
  int line = 0;
  std::string from;     // "EMAIL", "TEL", "ClientName"
  std::string problem;  // "has no field in a client record"
  std::string value;    // the value as the file has it; may be empty
  bool dropped = true;
  std::string result;  // what is stored instead, when not dropped
};

// One record of a file to import, as a format reads it.
struct ImportRecord {
  int line = 0;  // where it starts
  // Each field's value; ClientNumber's only under --keep-numbers.
  clients::PerField<ImportValue> values;
  // What the format could not map as it is.
  std::vector<Fitting> fittings;
  // Set when the record cannot be imported at all, with the line of the
  // fault.
  std::optional<TableError> unreadable;
};

// Receives each record as soon as it is read; valid during the call only.
using RecordSink = std::function<void(ImportRecord&)>;

// The records of a table whose first row names the fields (CSV, a
// sheet), made row by row into one record that is used again, so that a
// row's values need no memory of their own once the first rows are read.
class TableRecords {
 public:
  TableRecords(const ImportOptions& options, const RecordSink& sink)
      : options_(options), sink_(sink) {}
  // The first row: the field of each column. A row that names no field,
  // names one twice or lacks ClientName (or, with keep_numbers,
  // ClientNumber) is the error returned.
  std::optional<TableError> Header(std::span<const std::string_view> fields, int line);
  // A row after the first, to sink; pre: Header took the first.
  void Row(std::span<const std::string_view> fields, int line);
  // Whether Header took a first row.
  bool has_header() const { return !columns_.empty(); }

 private:
  const ImportOptions& options_;
  const RecordSink& sink_;
  std::vector<clients::FieldId> columns_;
  ImportRecord record_;
};

// An export under way: a format that keeps state from one client to the
// next (xlsx) makes its own; the others' is their BeginExport,
// ExportClient and EndExport.
class Exporter {
 public:
  virtual ~Exporter() = default;
  virtual void Add(const ExportedClient& client) = 0;
  virtual void Finish() = 0;
};

// A failure of a format's export that is no failure to write its text
// (the library that makes an xlsx file refusing).
class ExportFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Format {
 public:
  virtual ~Format() = default;
  // The name that --format takes.
  virtual std::string_view name() const = 0;
  // An export is BeginExport, ExportClient for each client in slot order,
  // then EndExport, each writing its text to out.
  virtual void BeginExport(const ExportOptions& options, TextOut& out) const;
  virtual void ExportClient(const ExportedClient& client, const ExportOptions& options,
                            TextOut& out) const;
  virtual void EndExport(TextOut& out) const;
  // An export to out, client by client; by default through the three
  // above. Pre: options and out outlive it.
  virtual std::unique_ptr<Exporter> StartExport(const ExportOptions& options, TextOut& out) const;
  // The ending of its files' names (".xlsx"), by which export and import
  // choose the format when --format does not; empty: none.
  virtual std::string_view extension() const { return ""; }
  // Whether a file's first bytes mark it as of this format.
  virtual bool Recognises(std::string_view /*first_bytes*/) const { return false; }
  // What a record of the format is called: "row", "card".
  virtual std::string_view record_noun() const = 0;
  // Reads a file to import, each record to sink as soon as it is read,
  // until the end of the input or a fault that leaves the rest unreadable,
  // which is returned (the records before it have gone to sink). notes:
  // what the user should hear of that changes nothing of a record.
  virtual std::optional<TableError> ReadRecords(ImportInput& input, const ImportOptions& options,
                                                const RecordSink& sink,
                                                std::vector<TableError>& notes) const = 0;
};

// Every format; the first is the default.
std::span<const Format* const> Formats();
// The format of this name, or nullptr.
const Format* FindFormat(std::string_view name);
// The format of a file of this name and first bytes (either may be empty),
// or nullptr: by the first bytes, else by the name's ending, ignoring case.
const Format* FormatOfFile(std::string_view file_name, std::string_view first_bytes);

}  // namespace clientdat
