#include "clientdat/commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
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
#include "clientdat/due.h"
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
// The other fields by their index in kClientFields.
constexpr std::size_t kStreetField = 2, kCityField = 3, kZipField = 4, kPhoneField = 5,
                      kPriceField = 6, kStartedField = 7, kOftenField = 8;

// The list of formats is built from Formats() at run time, so a format registered there shows up
// in the help without a change to this text. Its order matters: the text calls the first one the
// default, and ChosenFormat takes the front of the same list.
std::string Usage() {
  std::string formats;
  for (const Format* format : Formats()) {
    formats += (formats.empty() ? "" : ", ") + std::string(format->name());
  }
  return "Usage: clientdat COMMAND [ARGUMENTS]\n"
         "Prepares and maintains the data files of darodu in the current directory.\n"
         "\n"
         "Commands:\n"
         "  header [--force] [LINE1 LINE2 LINE3 LINE4]\n"
         "        without lines: print the four header lines of CFG.DAT; with them:\n"
         "        write CFG.DAT (30 characters a line); --force replaces lines\n"
         "        already there (a missing, empty or blank CFG.DAT needs none)\n"
         "  list [--long]\n"
         "        the number and name of every client; --long adds city and phone\n"
         "  find [--long] TEXT\n"
         "        the clients whose name, address, city, zip or phone contains\n"
         "        TEXT, ignoring case; exit status 1 when none does\n"
         "  show N\n"
         "        client N whole, labelled as on darodu's record screen\n"
         "  export [--output FILE] [--format NAME] [--raw] [--bom]\n"
         "        every client with its number, in UTF-8, to standard output or\n"
         "        FILE; CSV fields starting with = + - @ get a leading ' so that\n"
         "        spreadsheets take them as text (--raw: not); --bom starts a CSV\n"
         "        file with a UTF-8 byte order mark\n"
         "  import [--format NAME] [--keep-numbers] [--raw] FILE\n"
         "        add the clients of FILE (\"-\": standard input) as darodu adds a\n"
         "        client, or each into the slot of its number (--keep-numbers);\n"
         "        refused: a name already on file or given twice, a slot in use;\n"
         "        nothing is added unless every row is good; the export's ' is\n"
         "        taken off again (--raw: not)\n"
         "  edit N FIELD=VALUE...\n"
         "        change fields of client N\n"
         "  delete N\n"
         "        remove client N as darodu does: its slot becomes blank\n"
         "  check\n"
         "        report damage in CLIENT.DAT: a length that is not a whole number\n"
         "        of records, client numbers that differ from their slot, names\n"
         "        used twice; exit status 1 when anything is found\n"
         "  backup DIR\n"
         "        write DIR/CLIENT-YYYYMMDD-HHMMSS.DAT and DIR/CFG-....DAT, copies\n"
         "        of both files taken under the lock\n"
         "  restore FILE...\n"
         "        put such copies back (CLIENT-... and/or CFG-...), each checked as\n"
         "        check does and replacing its file in one step\n"
         "  due [--on DATE] [--within DAYS]\n"
         "        the clients whose next service (from DATE STARTED, every HOW\n"
         "        OFTEN) falls from DATE (today) to DAYS (0) later, soonest first;\n"
         "        then those whose two fields cannot be read\n"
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

// Being noreturn, it lets callers go on after a failed test without an else or a return. The
// message carries no program name, because Run puts "clientdat: " before it.
[[noreturn]] void Refuse(const std::string& message) { throw Refusal(message); }

// Separates a command's arguments into its known options and its operands.
// Only the exact spellings of the command's options count as options (so a
// header line may well start with "-"); "--" ends them.
struct Options {
  // True means the command accepts the option; one left false makes that spelling an ordinary
  // operand. Callers set these with designated initialisers, which C++ requires in the order of
  // declaration, so reordering the fields breaks their calls.
  bool force = false;
  bool output = false;
  bool format = false;
  bool long_listing = false;
  bool keep_numbers = false;
  bool raw = false;
  bool bom = false;
  bool on = false;
  bool within = false;
};

// What ParseArguments found. Flags say whether an option was given; the optional values tell an
// option that was left out (nullopt) from one given with an empty value, such as --format=.
struct Arguments {
  std::vector<std::string> operands;
  bool force = false;
  bool long_listing = false;
  bool keep_numbers = false;
  bool raw = false;
  bool bom = false;
  std::optional<std::string> output;
  std::optional<std::string> format;
  std::optional<std::string> on;
  std::optional<std::string> within;
};

// Goes through the arguments once, left to right. An argument matching no accepted option becomes
// an operand instead of an error, so an unknown option is refused later, by the command's own
// check of its operands. When a valued option is repeated, the last value wins.
Arguments ParseArguments(std::span<const std::string> args, Options takes = {}) {
  Arguments parsed;
  bool options_ended = false;
  // --name VALUE, --name=VALUE, or the short spelling followed by VALUE.
  const auto valued = [&](std::size_t& i, std::string_view name, std::string_view short_name,
                          std::optional<std::string>& value) {
    // Returns true when args[i] was this option, with its value stored. The calls below sit in the
    // conditions of the else-if chain and do their whole work there, which is why the bodies of
    // those branches are empty.
    const std::string& arg = args[i];
    if (arg == name || (!short_name.empty() && arg == short_name)) {
      // The option is the last argument, so there is nothing to take as its value. This test also
      // keeps the ++i below within args.
      if (i + 1 == args.size()) {
        Refuse(arg + " needs " + (name == "--output"   ? "a file name"
                                  : name == "--format" ? "a name"
                                  : name == "--on"     ? "a date"
                                                       : "a number of days"));
      }
      // Moves the caller's index on, so that the loop does not see the value again as an operand.
      // The next argument is taken whatever it looks like: "--output --raw" names a file called
      // --raw.
      value = args[++i];
      return true;
    }
    // The spelling with "=" exists for the long name alone; "-o=x" is not matched here and ends up
    // as an operand.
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
      // The "--" itself is dropped and is recognised for every command, also one that takes no
      // options. "header -- --force B C D" therefore yields four operands, the first being the
      // text --force.
      options_ended = true;
    } else if (takes.force && arg == "--force") {
      parsed.force = true;
    } else if (takes.long_listing && (arg == "--long" || arg == "-l")) {
      parsed.long_listing = true;
    } else if (takes.keep_numbers && arg == "--keep-numbers") {
      parsed.keep_numbers = true;
    } else if (takes.raw && arg == "--raw") {
      parsed.raw = true;
    } else if (takes.bom && arg == "--bom") {
      parsed.bom = true;
    } else if (takes.output && valued(i, "--output", "-o", parsed.output)) {
    } else if (takes.format && valued(i, "--format", "", parsed.format)) {
    } else if (takes.on && valued(i, "--on", "", parsed.on)) {
    } else if (takes.within && valued(i, "--within", "", parsed.within)) {
    } else {
      parsed.operands.push_back(arg);
    }
  }
  return parsed;
}

// Without --format the first registered format is used. Export and Import call this before they
// read or create any file, so a mistyped format name has no side effects.
const Format& ChosenFormat(const Arguments& parsed) {
  if (!parsed.format) return *Formats().front();
  const Format* format = FindFormat(*parsed.format);
  if (format == nullptr) {
    Refuse("unknown format \"" + *parsed.format + "\" (see clientdat --help)");
  }
  return *format;
}

// Adds a plain "s" for any count but 1, zero included: "0 records", "1 record", "3 more bad rows".
// The noun must be one whose plural is formed that way.
std::string Plural(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

void AppendNumber(std::string& out, std::int64_t n) {
  // A 64-bit number takes at most 20 characters with its sign, so to_chars cannot run out of room
  // here and its error code needs no test.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  out.append(digits, end);
}

// A sink that writes to a stream.
TextOut::Sink ToStream(std::ostream& stream) {
  // The stream is captured by reference and must outlive the sink. A failed write is not reported
  // here; it stays in the stream's state, which Run tests after the command.
  return [&stream](std::string_view bytes) {
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
}

// Read commands and edit need an existing file: opening would create it,
// and an empty file made by a typing error in the directory helps nobody.
void RequireClientFile(const fs::path& dir) {
  // With the error code given, exists does not throw; a path that cannot be examined counts as
  // missing and is refused with the same message.
  std::error_code ignored;
  if (!fs::exists(dir / clients::kClientFileName, ignored)) {
    Refuse("there is no CLIENT.DAT in this directory");
  }
}

// CLIENT.DAT through the client store; a writer refused the lock is told
// who holds it.
clients::ClientStore OpenStore(files::RecordFiles& files, clients::StoreMode mode) {
  try {
    return clients::ClientStore(files, mode);
  } catch (const base::FatalError& error) {
    if (mode != clients::StoreMode::kRead && error.error() == base::Error::PermissionDenied) {
      Refuse("CLIENT.DAT is in use by another program (is darodu running in this "
             "directory?); nothing was written");
    }
    throw;
  }
}

// The result is a view into record's bytes, without a copy, so it must not be used after those
// bytes are overwritten or released.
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
  files::RecordFiles files(dir);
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

// The fast path of list and find without --long: it formats straight into the output buffer in
// place of building a string for each client. AppendClientLine produces the same kind of line by
// appending, so a change of layout belongs in both.
void WriteClientLine(TextOut& out, std::int32_t n, std::span<const std::uint8_t> record) {
  const std::string_view name = Field(record, kNameField);
  // Reserves the largest size the line can reach before anything is written: the digits with their
  // padding, two blanks, the name with each stored byte at its longest in UTF-8, the slack that
  // WriteFieldAsUtf8 asks for, and the newline. The raw pointer writes below are not checked, so
  // anything added to the line must be added here too.
  char* next = out.Room(16 + 2 + kMaxUtf8PerByte * name.size() + kWriteSlack + 1);
  // The number right-aligned in five columns.
  char digits[16];
  const char* const digits_end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  const auto length = static_cast<std::size_t>(digits_end - digits);
  // Client 42 has two digits, so three blanks go first and the number ends in column five.
  for (std::size_t i = length; i < 5; ++i) *next++ = ' ';
  std::memcpy(next, digits, length);
  next += length;
  *next++ = ' ';
  *next++ = ' ';
  next = WriteFieldAsUtf8(record, kNameField, next);  // read on into the fields after it
  *next++ = '\n';
  // Tells the buffer where the line ended; what was reserved beyond that point is not part of the
  // output.
  out.Advance(next);
}

// A stored field in UTF-8, then blanks up to the field's width, so that the
// next column starts in the same place on every line.
void AppendPadded(std::string& out, std::string_view stored) {
  // The view is built with an explicit length because the second character is a zero byte, which
  // would otherwise end the literal. For SMITH in a field of 30 bytes, last is 4 and shown is 5; a
  // field of blanks or zero bytes gives npos and shows nothing.
  const std::size_t last = stored.find_last_not_of(std::string_view(" \0", 2));
  const std::size_t shown = last == std::string_view::npos ? 0 : last + 1;
  AppendStoredAsUtf8(out, stored);
  // Counts stored bytes, not UTF-8 bytes: in code page 437 a character is one byte, so an accented
  // letter that grows to two bytes in UTF-8 does not shift the next column. SMITH in 30 bytes gets
  // 25 blanks. This relies on AppendStoredAsUtf8 leaving off the same trailing bytes.
  out.append(stored.size() - shown, ' ');
}

// "    1  SMITH"; long: the name padded, then city and phone.
void AppendClientLine(std::string& out, std::int32_t n, std::span<const std::uint8_t> record,
                      bool long_listing = false) {
  // The number right-aligned in five columns.
  const std::size_t start = out.size();
  // The digits are appended first and the padding inserted before them at start, not at the
  // beginning of out, because out may already hold text: Due puts the date there.
  AppendNumber(out, n);
  const std::size_t digits = out.size() - start;
  if (digits < 5) out.insert(start, 5 - digits, ' ');
  out += "  ";
  // Name and city keep their padding so that the columns line up. The phone ends the line and is
  // not padded, and with an empty phone the loop removes the blanks left by the columns before it;
  // it stops at the latest at the digits of the number.
  if (long_listing) {
    AppendPadded(out, Field(record, kNameField));
    out += "  ";
    AppendPadded(out, Field(record, kCityField));
    out += "  ";
    AppendStoredAsUtf8(out, Field(record, kPhoneField));
    while (out.back() == ' ') out.pop_back();
  } else {
    AppendStoredAsUtf8(out, Field(record, kNameField));
  }
  out += '\n';
}

// --- header ---------------------------------------------------------------

// The whole of a small file, or nullopt when it does not exist.
std::optional<std::string> ReadWholeFile(const fs::path& path) {
  // Binary, so that the bytes arrive as stored; both data files and their backups are read through
  // here.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // A file that does not exist must be told apart from one that exists but cannot be opened.
    // Were both to give nullopt, Header would take an unreadable CFG.DAT for an empty one and go
    // on to write over it without --force.
    if (errno == ENOENT) return std::nullopt;
    Refuse("cannot open " + path.filename().string() + ": " + std::strerror(errno));
  }
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) Refuse("cannot read " + path.filename().string());
  return bytes;
}

// CFG.DAT as darodu leaves it when it starts without one: missing, empty,
// or nothing but zero bytes and blanks. Such a file holds no header lines
// worth keeping.
bool HoldsNoHeader(const std::optional<std::string>& config) {
  // The absent case is tested first, so the dereference is reached with a value in place.
  return !config || ShowsAsNothing(*config);
}

// The four lines, each on a line of its own, in UTF-8 without trailing
// blanks.
int ShowHeader(const fs::path& dir, std::ostream& out) {
  const std::optional<std::string> config = ReadWholeFile(dir / clients::kConfigFileName);
  if (!config) {
    Refuse("there is no CFG.DAT in this directory; write it with clientdat header LINE1 LINE2 "
           "LINE3 LINE4");
  }
  std::string record = *config;
  // Gives the record its full length before it is cut up, since substr throws when its start lies
  // past the end. A longer file loses its tail here.
  record.resize(clients::kConfigRecordLength, '\0');  // as darodu reads a short file
  // The four lines of 30 bytes fill the end of the 125-byte record, so they start at byte 5; the
  // third (i = 2) covers bytes 65 to 94.
  for (std::size_t i = 0; i < 4; ++i) {
    out << StoredToUtf8(std::string_view(record).substr(
               clients::kHeaderLineOffset + i * clients::kHeaderLineWidth, clients::kHeaderLineWidth))
        << '\n';
  }
  return 0;
}

// One command with two uses: without operands it prints, with four it writes. All four lines are
// converted before CFG.DAT is looked at, so a line that cannot be stored leaves the file as it
// was.
int Header(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
           std::ostream& err) {
  const Arguments parsed = ParseArguments(args, {.force = true});
  // --force without lines does not print: it falls through to the count below and is refused as
  // "not 0".
  if (parsed.operands.empty() && !parsed.force) return ShowHeader(dir, out);
  if (parsed.operands.size() != 4) {
    Refuse("header needs exactly four lines (give \"\" for an empty one), not " +
           std::to_string(parsed.operands.size()));
  }
  std::array<std::string, 4> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // No width is passed to the conversion, unlike in Import and Edit: a header line that is too
    // long draws a warning and is accepted, where a client field has its width handed to the
    // converter.
    Converted line = Utf8ToStored(parsed.operands[i]);
    if (!line.problem.empty()) Refuse("header line " + std::to_string(i + 1) + " " + line.problem);
    if (line.bytes.size() > clients::kHeaderLineWidth) {
      err << "clientdat: warning: header line " << i + 1 << " cut to 30 characters\n";
    }
    lines[i] = std::move(line.bytes);
  }

  // With --force the old file is not even read, so an existing CFG.DAT that cannot be opened for
  // reading does not stop the command at this point.
  if (!parsed.force && !HoldsNoHeader(ReadWholeFile(dir / clients::kConfigFileName))) {
    Refuse("CFG.DAT already holds header lines (see clientdat header); give --force to "
           "replace them");
  }
  clients::WriteConfigFile(dir, lines);
  return 0;
}

// --- list, find -----------------------------------------------------------

// One client's line of list and find: number and name, or with --long also
// city and phone. line is scratch space kept from record to record.
void WriteListedClient(TextOut& output, std::string& line, std::int32_t n,
                       std::span<const std::uint8_t> record, bool long_listing) {
  // The long form goes through line, which is cleared but keeps its capacity, so that a long
  // listing does not allocate afresh for each client.
  if (long_listing) {
    line.clear();
    AppendClientLine(line, n, record, true);
    output.Append(line);
  } else {
    WriteClientLine(output, n, record);
  }
}

// Prints while it reads: each client goes to the output buffer as the pass reaches it, so memory
// use does not grow with the number of clients.
int List(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
         std::ostream& err) {
  const Arguments parsed = ParseArguments(args, {.long_listing = true});
  if (!parsed.operands.empty()) Refuse("list takes no arguments but --long");
  TextOut output(ToStream(out));
  std::string line;
  ForEachShownClient(dir, err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    WriteListedClient(output, line, n, record, parsed.long_listing);
  });
  // Hands over what is still buffered, so that Run's test of the stream covers the last part of
  // the listing too.
  output.Flush();
  return 0;
}

// Has the same output and options as List, but filters the clients and reports through the exit
// status whether there were any.
int Find(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
         std::ostream& err) {
  const Arguments parsed = ParseArguments(args, {.long_listing = true});
  if (parsed.operands.size() != 1) Refuse("find needs one text to look for");
  // The text is converted once into the file's code page, so the records can be searched as
  // stored, without converting each of them to UTF-8.
  const Converted needle = Utf8ToStored(parsed.operands[0]);
  if (!needle.problem.empty()) Refuse("the text to find " + needle.problem);
  constexpr std::size_t kSearched[] = {kNameField, kStreetField, kCityField, kZipField,
                                       kPhoneField};
  TextOut output(ToStream(out));
  const CaseFreeSearch search(needle.bytes);
  bool found = false;
  std::string line;
  ForEachShownClient(dir, err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    for (std::size_t field : kSearched) {
      // Each field is asked separately and the first hit ends the loop: a client with TEXT in both
      // name and city is listed once.
      if (search.InStored(Field(record, field))) {  // read on into the fields after it
        WriteListedClient(output, line, n, record, parsed.long_listing);
        found = true;
        break;
      }
    }
  });
  output.Flush();
  // As grep: 1 when nothing matched.
  return found ? 0 : 1;
}

// --- export ---------------------------------------------------------------

bool SameFile(const fs::path& a, const fs::path& b) {
  // equivalent compares the files themselves, not the spellings of their paths, so a link or a
  // path such as ./CLIENT.DAT is recognised. An output file that does not exist yet gives false,
  // as there is nothing to overwrite.
  std::error_code ignored;
  return fs::equivalent(a, b, ignored);
}

int Export(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
           std::ostream& err) {
  const Arguments parsed =
      ParseArguments(args, {.output = true, .format = true, .raw = true, .bom = true});
  if (!parsed.operands.empty()) Refuse("export takes no arguments but its options");
  const Format& format = ChosenFormat(parsed);
  const ExportOptions options{.guard = !parsed.raw, .bom = parsed.bom};

  // To a file: relative to dir, as the data files are, and put in place
  // whole once every client is in it.
  std::optional<files::FileReplacement> file;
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
    } catch (const base::FatalError& error) {
      Refuse("cannot create " + file_name + ": " + std::string(base::Message(error.error())));
    }
  }
  const auto written = [&](const std::function<void()>& write) {
    try {
      write();
    } catch (const base::FatalError& error) {
      Refuse("cannot write " + file_name + ": " + std::string(base::Message(error.error())));
    }
  };
  TextOut output(file ? TextOut::Sink([&](std::string_view bytes) {
                         written([&] { file->Append(bytes); });
                       })
                       : ToStream(out));

  format.BeginExport(options, output);
  ExportedClient client;
  // The record with room after it, so that its last field too can be read
  // sixteen bytes at a time.
  std::array<std::uint8_t, clients::kClientRecordLength + ExportedClient::kReadPast> padded{};
  client.record = std::span<const std::uint8_t>(padded.data(), clients::kClientRecordLength);
  ForEachShownClient(dir, err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    std::memcpy(padded.data(), record.data(), clients::kClientRecordLength);
    client.number = n;
    format.ExportClient(client, options, output);
    ++client.index;
  });
  format.EndExport(output);
  output.Flush();
  if (file) written([&] { file->Commit(); });
  return 0;
}

// --- import ---------------------------------------------------------------

std::string ReadInput(const std::string& name, const fs::path& dir, std::istream& in) {
  // Reads the whole input at once, as the table reader wants it. Unlike ReadWholeFile, it refuses
  // a missing file. A relative name is taken from dir; with an absolute one the path operator
  // drops dir.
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

// Accepts plain digits, without sign or blanks, for the ClientNumber column of an import and for
// client numbers on the command line. Leading zeros are fine within five characters: "00042" is
// 42, while "000042" is refused.
std::optional<std::int32_t> ParseClientNumber(std::string_view text) {
  // Five digits give at most 99999, so the sum below cannot overflow; the range test after the
  // loop then brings the limit down to 32767.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > clients::kMaxRecords) return std::nullopt;
  return n;
}

// The client values of one row, code page 437, by field index; the
// ClientNumber entry stays empty.
using ClientValues = std::array<std::string, kClientFields.size()>;

// Limits the messages, not the counting: with 25 bad rows, 20 are printed, followed by "... and 5
// more bad rows". The same limit applies separately to clashes with CLIENT.DAT.
constexpr std::size_t kMaxReportedRows = 20;

int Import(std::span<const std::string> args, const fs::path& dir, std::istream& in,
           std::ostream& out, std::ostream& err) {
  const Arguments parsed =
      ParseArguments(args, {.format = true, .keep_numbers = true, .raw = true});
  if (parsed.operands.size() != 1) Refuse("import needs one file (\"-\": standard input)");
  const Format& format = ChosenFormat(parsed);
  const std::string& name = parsed.operands[0];
  const std::string where = name == "-" ? std::string("standard input") : name;

  const Table table =
      format.ReadTable(ReadInput(name, dir, in), ImportOptions{.unguard = !parsed.raw});
  if (table.error) {
    Refuse(where + ":" + std::to_string(table.error->line) + ": " + table.error->message +
           "; nothing was imported");
  }
  for (const TableError& note : table.notes) {
    err << "clientdat: " << where << ':' << note.line << ": " << note.message << '\n';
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
  if (parsed.keep_numbers && !seen[kNumberField]) {
    Refuse(where + ":" + std::to_string(header.line) +
           ": --keep-numbers needs a ClientNumber column; nothing was imported");
  }

  // Every row is checked before anything is written.
  std::vector<ClientValues> clients_to_add;
  std::vector<int> lines;                    // the line of each client to add
  std::vector<std::int32_t> kept_numbers;    // --keep-numbers: each one's slot
  std::map<std::string, int, std::less<>> names_in_file;  // name -> its first line
  std::map<std::int32_t, int> numbers_in_file;            // slot -> its first line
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
        if (columns[c] == kNumberField) {
          // Without --keep-numbers the slot decides the number.
          if (!parsed.keep_numbers) continue;
          const std::optional<std::int32_t> number = ParseClientNumber(row.fields[c]);
          if (!number) {
            problem = "ClientNumber \"" + row.fields[c] + "\" is not a client number (1 to 32767)";
          } else if (const auto [at, added] = numbers_in_file.try_emplace(*number, row.line);
                     !added) {
            problem = "ClientNumber " + row.fields[c] + " is also the number on line " +
                      std::to_string(at->second);
          } else {
            kept_numbers.push_back(*number);
          }
          continue;
        }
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
      // Names compare as darodu's search compares them: without trailing
      // blanks, byte for byte.
      if (problem.empty()) {
        const std::string_view trimmed = clients::TrimRight(values[kNameField]);
        const auto [at, added] = names_in_file.try_emplace(std::string(trimmed), row.line);
        if (!added) {
          problem = "the name \"" + StoredToUtf8(trimmed) + "\" is also on line " +
                    std::to_string(at->second);
        }
      }
    }
    if (!problem.empty() && parsed.keep_numbers && kept_numbers.size() > clients_to_add.size()) {
      kept_numbers.pop_back();
    }
    if (!problem.empty()) {
      if (++bad_rows <= kMaxReportedRows) {
        err << "clientdat: " << where << ':' << row.line << ": " << problem << '\n';
      }
      continue;
    }
    clients_to_add.push_back(std::move(values));
    lines.push_back(row.line);
  }
  if (bad_rows > 0) {
    if (bad_rows > kMaxReportedRows) {
      err << "clientdat: ... and " << Plural(bad_rows - kMaxReportedRows, "more bad row") << '\n';
    }
    Refuse(Plural(bad_rows, "bad row") + " in " + where + "; nothing was imported");
  }

  files::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);

  // A name already on file is refused as one repeated in the file: darodu's
  // search would only ever find the first of the two.
  std::size_t clashes = 0;
  std::map<std::int32_t, std::string> live;  // --keep-numbers: the slots in use
  store.ForEachRecord([&](std::int32_t n, std::span<const std::uint8_t> stored) {
    const std::string_view on_file = Field(stored, kNameField);
    if (clients::IsFreeName(on_file)) return;
    if (parsed.keep_numbers) live.emplace(n, StoredToUtf8(on_file));
    const auto at = names_in_file.find(clients::TrimRight(on_file));
    if (at == names_in_file.end()) return;
    if (++clashes <= kMaxReportedRows) {
      err << "clientdat: " << where << ':' << at->second << ": the name \""
          << StoredToUtf8(at->first) << "\" is already on file (client " << n << ")\n";
    }
  });
  if (parsed.keep_numbers) {
    for (std::size_t i = 0; i < kept_numbers.size(); ++i) {
      const auto at = live.find(kept_numbers[i]);
      if (at == live.end()) continue;
      if (++clashes <= kMaxReportedRows) {
        err << "clientdat: " << where << ':' << lines[i] << ": client " << kept_numbers[i]
            << " is already on file (" << at->second << ")\n";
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

  // Each client goes into its own slot (--keep-numbers), or where darodu's
  // addition would put it, one after the other: the free slots in order,
  // then new records at the end.
  std::vector<std::int32_t> slots;
  if (parsed.keep_numbers) {
    slots = kept_numbers;
    // Slots between the end of the file and a kept number become free
    // slots, as darodu's removal leaves them, not records of zero bytes.
    const std::int32_t count = store.RecordCount();
    const std::int32_t last = slots.empty() ? 0 : *std::max_element(slots.begin(), slots.end());
    std::vector<bool> taken(static_cast<std::size_t>(std::max(last, count)) + 1, false);
    for (const std::int32_t n : slots) taken[static_cast<std::size_t>(n)] = true;
    store.ClearBuffer();
    for (std::int32_t n = count + 1; n < last; ++n) {
      if (!taken[static_cast<std::size_t>(n)]) store.Write(n);
    }
  } else {
    slots = store.SlotsForAdditions(clients_to_add.size());
    if (!slots.empty() && slots.back() > clients::kMaxRecords) {
      Refuse("CLIENT.DAT would need " + std::to_string(slots.back()) + " records, more than " +
             std::to_string(clients::kMaxRecords) + "; nothing was imported");
    }
  }
  const clients::ClientRecord& record = store.record();
  for (std::size_t i = 0; i < clients_to_add.size(); ++i) {
    for (std::size_t f = 1; f < kClientFields.size(); ++f) {
      files::AssignField(record.*kClientFields[f].member, clients_to_add[i][f]);
    }
    store.Add(static_cast<std::int16_t>(slots[i]));
  }
  store.Commit();
  out << "added " << Plural(clients_to_add.size(), "client") << '\n';
  return 0;
}

// --- edit -----------------------------------------------------------------

// A command line's client number, refused when it is not one.
std::int32_t ClientNumberOperand(const std::string& operand) {
  const std::optional<std::int32_t> n = ParseClientNumber(operand);
  if (!n) Refuse("\"" + operand + "\" is not a client number (1 to 32767)");
  return *n;
}

// Client n's record read into the store's buffer; refused when the slot is
// past the end or free.
void ReadClient(clients::ClientStore& store, std::int32_t n) {
  // Shared by Edit, Show and Delete. On return the buffer holds client n, which the callers then
  // print, change or blank. The store must not read another record in between.
  const std::string no_client = "there is no client " + std::to_string(n);
  const std::int16_t count = store.RecordCount();
  // The end of the file is tested before reading, so that a number beyond it gets a message saying
  // how many records there are.
  if (n > count) {
    Refuse(no_client + " (CLIENT.DAT holds " + Plural(static_cast<std::size_t>(count), "record") +
           ")");
  }
  store.Read(n);
  if (!store.BufferIsLive()) Refuse(no_client + ": its slot is free");
}

int Edit(std::span<const std::string> args, const fs::path& dir) {
  const Arguments parsed = ParseArguments(args);
  if (parsed.operands.size() < 2) Refuse("edit needs a client number and FIELD=VALUE");
  const std::int32_t n = ClientNumberOperand(parsed.operands[0]);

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
  files::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  ReadClient(store, n);
  const clients::ClientRecord& record = store.record();
  for (const auto& [field, value] : changes) {
    files::AssignField(record.*kClientFields[field].member, value);
  }
  store.Write(n);
  store.Commit();
  return 0;
}

// --- show, delete ---------------------------------------------------------

// The labels of darodu's record screen, in its order, with the field each
// shows (kNumberField: the client number).
struct ShownRow {
  // The label is printed as it stands, padding included, and the value follows it directly.
  std::string_view label;
  std::size_t field;
};
// The order here is the order of the output, not that of the record. The literal indexes 9, 10 and
// 11 are the three description lines, which follow kOftenField (8) in kClientFields.
constexpr ShownRow kShownRows[] = {
    {"CLIENT #     :", kNumberField}, {"NAME:        :", kNameField},
    {"ADDRESS      :", kStreetField}, {"CITY         :", kCityField},
    {"ZIP CODE     :", kZipField},    {"PHONE #      :", kPhoneField},
    {"QUOTED PRICE :", kPriceField},  {"DESCRIPTION  :", 9},
    {"DESCRIPTION  :", 10},           {"DESTRIPTION  :", 11},
    {"DATE STARTED :", kStartedField}, {"HOW OFTEN    :", kOftenField},
};

// The client number of a command line, and the client's record read into
// the store's buffer; refused when the slot is past the end or free.
std::int32_t ReadClient(clients::ClientStore& store, const std::string& operand) {
  const std::int32_t n = ClientNumberOperand(operand);
  ReadClient(store, n);
  return n;
}

// Returns views into the store's buffer, picked through the member pointers of kClientFields. They
// show whatever the buffer holds, so they must be used before it is read into or cleared again.
std::array<std::string_view, kClientFields.size()> BufferFields(const clients::ClientRecord& r) {
  std::array<std::string_view, kClientFields.size()> fields;
  for (std::size_t i = 0; i < kClientFields.size(); ++i) fields[i] = (r.*kClientFields[i].member).text();
  return fields;
}

// One client whole, labelled as darodu's record screen labels it.
int Show(std::span<const std::string> args, const fs::path& dir, std::ostream& out) {
  const Arguments parsed = ParseArguments(args);
  if (parsed.operands.size() != 1) Refuse("show needs one client number");
  RequireClientFile(dir);
  files::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kRead);
  ReadClient(store, parsed.operands[0]);
  const auto fields = BufferFields(store.record());
  std::string text;
  for (const ShownRow& row : kShownRows) {
    text += row.label;
    if (row.field == kNumberField) {
      text += ' ';
      AppendNumber(text, files::DecodeInt16(fields[kNumberField]));
    } else {
      AppendStoredAsUtf8(text, fields[row.field]);
    }
    text += '\n';
  }
  out << text;
  return 0;
}

// Blanks the client's slot as darodu's Remove does: all 316 bytes blank,
// put into the file all or nothing under the lock, as every clientdat
// write is. The file keeps its length and no other client moves.
int Delete(std::span<const std::string> args, const fs::path& dir, std::ostream& out) {
  const Arguments parsed = ParseArguments(args);
  if (parsed.operands.size() != 1) Refuse("delete needs one client number");
  RequireClientFile(dir);
  files::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  const std::int32_t n = ReadClient(store, parsed.operands[0]);
  const std::string name = StoredToUtf8(store.record().ClientName.text());
  store.ClearBuffer();
  store.Write(n);
  store.Commit();
  out << "deleted client " << n << " (" << name << ")\n";
  return 0;
}

// --- check ----------------------------------------------------------------

// The records that check looks at: the file's length, how many records it
// counts, and a pass over records 1 to that count.
struct CheckedRecords {
  // Lets one set of checks serve both the open CLIENT.DAT (Check) and a backup held in memory
  // (CheckCopy). for_each must be repeatable, as CheckRecords makes a second pass when it suspects
  // repeated names.
  std::string_view file_name;
  std::int32_t length = 0;
  std::int16_t count = 0;
  std::function<void(const std::function<void(std::int32_t, std::span<const std::uint8_t>)>&)>
      for_each;
};

// Reports each fault of the records through finding; returns the number of
// live clients.
std::size_t CheckRecords(const CheckedRecords& records,
                         const std::function<void(const std::string&)>& finding) {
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

  // One pass reports each slot's own faults and keeps a hash of every
  // live name; only names whose hash comes twice are looked at again.
  std::size_t live = 0;
  std::vector<std::size_t> name_hashes;
  const std::hash<std::string_view> hash;
  records.for_each([&](std::int32_t n, std::span<const std::uint8_t> record) {
    const std::string_view name = Field(record, kNameField);
    if (clients::IsFreeName(name)) return;
    ++live;
    const bool nameless = ShowsAsNothing(name);
    if (nameless) {
      finding("client " + std::to_string(n) +
              " has a name of zero bytes: darodu takes its slot as used, yet no search can "
              "find it");
    }
    const std::int16_t number = files::DecodeInt16(Field(record, kNumberField));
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
    records.for_each([&](std::int32_t n, std::span<const std::uint8_t> record) {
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

  return live;
}

int Check(std::span<const std::string> args, const fs::path& dir, std::ostream& out) {
  if (!ParseArguments(args).operands.empty()) Refuse("check takes no arguments");
  RequireClientFile(dir);
  files::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kRead);
  TextOut output(ToStream(out));
  bool found = false;
  const auto finding = [&](const std::string& line) {
    output.Append(line);
    output.Append("\n");
    found = true;
  };
  const std::int16_t count = store.RecordCount();
  const std::size_t live =
      CheckRecords({clients::kClientFileName, store.FileLength(), count,
                    [&](const auto& each) { store.ForEachRecord(each); }},
                   finding);
  if (!found) {
    output.Append("no problems found (" + Plural(live, "client") + " in " +
                  Plural(static_cast<std::size_t>(count), "record") + ")\n");
  }
  output.Flush();
  return found ? 1 : 0;
}

// --- due ------------------------------------------------------------------

std::chrono::year_month_day Today() {
  // The local date, not UTC: near midnight the two can differ by a day. tm counts years from 1900
  // and months from 0, hence the two corrections.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

// The clients whose next service, counted from DATE STARTED every HOW
// OFTEN, falls between DATE (today unless --on) and DAYS later (none unless
// --within), soonest first. Clients whose two fields cannot be read are
// listed after them with the text that could not be read.
int Due(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
        std::ostream& err) {
  const Arguments parsed = ParseArguments(args, {.on = true, .within = true});
  if (!parsed.operands.empty()) Refuse("due takes no arguments but --on DATE and --within DAYS");
  std::chrono::year_month_day from = Today();
  if (parsed.on) {
    const auto date = ParseDate(*parsed.on);
    if (!date) Refuse("--on \"" + *parsed.on + "\" is not a date (MM/DD/YY or YYYY-MM-DD)");
    from = *date;
  }
  int within = 0;
  if (parsed.within) {
    // The whole text must be a number: "7days" stops short of the end and is refused, as are "+7"
    // and an empty text, which from_chars does not accept. The upper limit also keeps the date sum
    // below in range.
    const auto [end, error] = std::from_chars(
        parsed.within->data(), parsed.within->data() + parsed.within->size(), within);
    if (error != std::errc() || end != parsed.within->data() + parsed.within->size() ||
        within < 0 || within > 36600) {
      Refuse("--within \"" + *parsed.within + "\" is not a number of days (0 to 36600)");
    }
  }
  // The period includes its last day: from June 1 with --within 7, a service on June 8 is still
  // listed. Without --within it is the single day from.
  const std::chrono::sys_days until = std::chrono::sys_days(from) + std::chrono::days(within);

  struct DueClient {
    std::chrono::sys_days next;
    std::int32_t n;
    std::string line;
  };
  // Both lists hold finished lines, because the output order is known after the whole file has
  // been read and the record bytes are not kept.
  std::vector<DueClient> due;
  std::vector<std::string> unreadable;
  ForEachShownClient(dir, err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    const std::string started = StoredToUtf8(Field(record, kStartedField));
    const std::string often = StoredToUtf8(Field(record, kOftenField));
    const auto start = ParseDate(started);
    const auto period = ParseHowOften(often);
    // Either field failing is enough to make the date unknown. The line then quotes just the text
    // that failed, or both parts separated by a comma.
    if (!start || !period) {
      std::string line;
      AppendClientLine(line, n, record);
      // AppendClientLine ends its line with a newline, which is removed so that more can follow on
      // the same line; the dated line below does the same.
      line.pop_back();
      line += ": ";
      if (!start) line += "DATE STARTED \"" + started + "\"";
      if (!start && !period) line += ", ";
      if (!period) line += "HOW OFTEN \"" + often + "\"";
      unreadable.push_back(std::move(line));
      return;
    }
    // from is passed on so that the service found is counted from that day; the test here needs to
    // cover the later end alone.
    const auto next = std::chrono::sys_days(NextService(*start, *period, from));
    if (next > until) return;
    std::string line = FormatDate(std::chrono::year_month_day(next)) + "  ";
    AppendClientLine(line, n, record);
    line.pop_back();
    line += "  (" + often + ")\n";
    due.push_back({next, n, std::move(line)});
  });
  // Clients arrive in slot order, and a stable sort keeps that order among those due on the same
  // day.
  std::stable_sort(due.begin(), due.end(),
                   [](const DueClient& a, const DueClient& b) { return a.next < b.next; });
  std::string text;
  for (const DueClient& client : due) text += client.line;
  if (!unreadable.empty()) {
    // The blank line separates the two lists, so it is left out when there is no first one.
    if (!due.empty()) text += '\n';
    text += "Cannot tell when these are due (the text that could not be read):\n";
    for (const std::string& line : unreadable) text += line + '\n';
  }
  out << text;
  return 0;
}

// --- backup, restore ------------------------------------------------------

// RecordCount's rule: the length over 316, an exact half to the even
// neighbour, at most kMaxRecords.
std::int16_t CountOfLength(std::size_t length) {
  const std::size_t whole = length / clients::kClientRecordLength;
  const std::size_t rest = length % clients::kClientRecordLength;
  std::size_t count = whole;
  // 474 bytes are one record and a half; the whole part is odd, so the count becomes 2. 790 bytes
  // are two and a half, and the count stays 2. Doubling rest avoids fractions.
  if (rest * 2 > clients::kClientRecordLength ||
      (rest * 2 == clients::kClientRecordLength && whole % 2 == 1)) {
    ++count;
  }
  // The cap also makes the narrowing to 16 bits lossless.
  return static_cast<std::int16_t>(std::min<std::size_t>(count, clients::kMaxRecords));
}

// check's findings on a copy of CLIENT.DAT held in memory, records past
// its end read as zero bytes as darodu reads them.
std::vector<std::string> CheckCopy(std::string_view file_name, const std::string& bytes,
                                   std::size_t& live) {
  std::vector<std::string> findings;
  // Uses the same rounding as the store, so that a copy is judged by the records darodu would see
  // in it. An incomplete last record can be counted, but the odd length is itself a finding.
  const std::int16_t count = CountOfLength(bytes.size());
  const auto for_each = [&](const std::function<void(std::int32_t, std::span<const std::uint8_t>)>& each) {
    std::array<std::uint8_t, clients::kClientRecordLength> record{};
    for (std::int32_t n = 1; n <= count; ++n) {
      // Clears the previous record first, so that a short last one is followed by zero bytes and
      // not by the remains of its predecessor.
      record.fill(0);
      const std::size_t at = static_cast<std::size_t>(n - 1) * clients::kClientRecordLength;
      // The count goes past the whole records by one at most, and then some bytes are left over,
      // so at stays within the copy and the subtraction does not wrap.
      const std::size_t size = std::min<std::size_t>(clients::kClientRecordLength, bytes.size() - at);
      std::memcpy(record.data(), bytes.data() + at, size);
      each(n, record);
    }
  };
  live = CheckRecords({file_name, static_cast<std::int32_t>(bytes.size()), count, for_each},
                      [&](const std::string& line) { findings.push_back(line); });
  return findings;
}

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // Year first and fixed widths, so the names of backups sort by time. The result is 15 characters
  // and fits the buffer easily.
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Writes bytes as a new file at path, whole and synced, or not at all.
void WriteNewFile(const fs::path& path, std::string_view bytes) {
  files::FileReplacement file(path);
  file.Append(bytes);
  file.Commit();
}

// A dated copy of both files, taken under the lock (so no writer is half
// way through), each written whole and synced: DIR/CLIENT-YYYYMMDD-HHMMSS.DAT
// and DIR/CFG-YYYYMMDD-HHMMSS.DAT. A missing DIR is made (its parent must
// be there: a mistyped path should not grow a tree of folders).
int Backup(std::span<const std::string> args, const fs::path& dir, std::ostream& out) {
  const Arguments parsed = ParseArguments(args);
  if (parsed.operands.size() != 1) Refuse("backup needs the directory to write the copies into");
  const std::string& named = parsed.operands[0];
  const fs::path into = dir / named;
  std::error_code error;
  const bool missing = !fs::exists(into, error) && !fs::is_symlink(into, error);
  if (!missing && !fs::is_directory(into, error)) Refuse(named + " is not a directory");
  if (missing) {
    const fs::path parent = (fs::path(named) / "").parent_path().parent_path();
    if (!parent.empty() && !fs::is_directory(dir / parent, error)) {
      Refuse("cannot make " + named + ": there is no directory " + parent.string());
    }
  }
  RequireClientFile(dir);
  files::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  if (missing && !fs::create_directory(into, error) && error) {
    Refuse("cannot make " + named + ": " + error.message());
  }

  const std::string stamp = Timestamp();
  const std::optional<std::string> client = ReadWholeFile(dir / clients::kClientFileName);
  const std::optional<std::string> config = ReadWholeFile(dir / clients::kConfigFileName);
  std::vector<std::pair<fs::path, const std::string*>> copies;
  copies.emplace_back(into / ("CLIENT-" + stamp + ".DAT"), &*client);
  if (config) copies.emplace_back(into / ("CFG-" + stamp + ".DAT"), &*config);
  for (const auto& [path, bytes] : copies) {
    if (fs::exists(path, error)) Refuse(path.string() + " already exists; nothing was written");
  }
  for (const auto& [path, bytes] : copies) {
    try {
      WriteNewFile(path, *bytes);
    } catch (const base::FatalError& failure) {
      Refuse("cannot write " + path.string() + ": " + std::string(base::Message(failure.error())));
    }
    // Named as the folder was given, so an absolute one prints in full.
    out << "wrote " << (fs::path(named) / path.filename()).string() << '\n';
  }
  return 0;
}

bool NameStartsWith(const fs::path& path, std::string_view prefix) {
  const std::string name = path.filename().string();
  // The length is compared first because std::equal with three iterators does not check the end of
  // the second range. Only the name's letters are raised to capitals, so prefix must be given in
  // capitals; client-old.dat matches CLIENT. Directories in the path play no part.
  return name.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
           return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
         });
}

// Puts backups back: each file, known by its name (CLIENT... or CFG...),
// is checked first and replaces its data file whole, under the lock.
int Restore(std::span<const std::string> args, const fs::path& dir, std::ostream& out,
            std::ostream& err) {
  const Arguments parsed = ParseArguments(args);
  if (parsed.operands.empty() || parsed.operands.size() > 2) {
    Refuse("restore needs a backup of CLIENT.DAT, of CFG.DAT, or of both");
  }
  std::optional<std::pair<std::string, std::string>> client, config;  // name, bytes
  for (const std::string& name : parsed.operands) {
    std::optional<std::string> bytes = ReadWholeFile(dir / name);
    if (!bytes) Refuse("there is no " + name);
    if (!NameStartsWith(name, "CLIENT") && !NameStartsWith(name, "CFG")) {
      Refuse("cannot tell which file " + name +
             " is a backup of: its name starts with neither CLIENT nor CFG");
    }
    auto& slot = NameStartsWith(name, "CLIENT") ? client : config;
    if (slot) Refuse("two backups of the same file given: " + slot->first + " and " + name);
    slot.emplace(name, std::move(*bytes));
  }

  // A copy that check would find fault with is not put back.
  std::size_t live = 0;
  if (client) {
    const std::vector<std::string> findings = CheckCopy(client->first, client->second, live);
    if (!findings.empty()) {
      for (const std::string& finding : findings) err << "clientdat: " << finding << '\n';
      Refuse(client->first + " is not a sound copy of CLIENT.DAT; nothing was restored");
    }
  }
  if (config && !config->second.empty() &&
      config->second.size() != static_cast<std::size_t>(clients::kConfigRecordLength)) {
    Refuse(config->first + " is " + Plural(config->second.size(), "byte") +
           " long, not a copy of CFG.DAT (125 bytes); nothing was restored");
  }

  // The lock keeps darodu and other writers out while the files change.
  files::RecordFiles files(dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  if (config) {
    WriteNewFile(dir / clients::kConfigFileName, config->second);
    out << "restored CFG.DAT from " << config->first << '\n';
  }
  if (client) {
    files::FileReplacement file(dir / clients::kClientFileName);
    file.Append(client->second);
    file.Lock();
    const base::UniqueFd restored = file.Commit();
    out << "restored CLIENT.DAT from " << client->first << " ("
        << Plural(live, "client") << " in "
        << Plural(static_cast<std::size_t>(CountOfLength(client->second.size())), "record")
        << ")\n";
  }
  return 0;
}

// Command names must match exactly, in lower case. Each function gets just the streams it uses,
// and its result becomes the exit status. The final Refuse does not return, so no return statement
// follows it.
int Dispatch(std::string_view command, std::span<const std::string> args, const fs::path& dir,
             std::istream& in, std::ostream& out, std::ostream& err) {
  if (command == "header") return Header(args, dir, out, err);
  if (command == "list") return List(args, dir, out, err);
  if (command == "find") return Find(args, dir, out, err);
  if (command == "export") return Export(args, dir, out, err);
  if (command == "import") return Import(args, dir, in, out, err);
  if (command == "edit") return Edit(args, dir);
  if (command == "check") return Check(args, dir, out);
  if (command == "show") return Show(args, dir, out);
  if (command == "backup") return Backup(args, dir, out);
  if (command == "due") return Due(args, dir, out, err);
  if (command == "restore") return Restore(args, dir, out, err);
  if (command == "delete") return Delete(args, dir, out);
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
  } catch (const base::FatalError& error) {
    const char* file = command == "header" ? clients::kConfigFileName : clients::kClientFileName;
    err << "clientdat: " << file << ": " << base::Message(error.error()) << '\n';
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
