// Spreadsheets as .xlsx, the file of every office suite, both ways.
//
// Export writes one sheet through libxlsxwriter: a header row of the field
// names, then one row per client; the name, the phone, the zip and every
// other text as a text cell (a zip keeps its leading zero, a phone its +,
// and nothing is ever taken for a formula), the client number as a number,
// and the quoted price as a number with as many decimals as it was typed
// with where it reads as one (120.50 as 120.5 shown 0.00), else as text.
// Import reads the first sheet of any such file through libzip and expat:
// shared and inline strings, numbers shown as their format shows them
// (decimals, percent), dates as MM/DD/YY, TRUE and FALSE.
//
// libzip reads the archive where it lies, entry by entry, checking each
// one's CRC, and expat parses each entry's XML as it is inflated, one
// block at a time: a sheet of 32,767 rows is never held whole. (minizip
// and libxml2 would do as well; libzip is the better kept of the two zip
// readers, and expat's push parser is the smaller, with no document tree.)
// libxlsxwriter and libzip bring the crypto library along, so they are
// opened when an xlsx file is written or read rather than linked, as
// loading them at every start would cost each listing of clientdat more
// than it costs to read CLIENT.DAT; expat, which needs nothing but the C
// library, is linked.
#include "clientdat/xlsx.h"

#include <dlfcn.h>
#include <expat.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "clientdat/text.h"
#include "clients/client.h"
#include "files/failures.h"
#include "files/system_calls.h"

namespace clientdat {
namespace {

namespace fs = std::filesystem;
using clients::FieldId;

// A shared library opened for the functions a format needs.
class Library {
 public:
  explicit Library(const char* name, const char* package) : name_(name) {
    handle_.reset(::dlopen(name, RTLD_NOW | RTLD_LOCAL));
    if (!handle_)
      error_ = std::string("cannot load ") + name + " (" + ::dlerror() + "); install " + package;
  }
  const std::string& error() const { return error_; }

  template <typename Function>
  void Bind(Function& function, const char* symbol_name) {
    void* symbol = handle_ ? ::dlsym(handle_.get(), symbol_name) : nullptr;
    if (symbol == nullptr && error_.empty()) error_ = std::string(name_) + " has no " + symbol_name;
    function = std::bit_cast<Function>(symbol);
  }

 private:
  struct Closer {
    void operator()(void* handle) const { ::dlclose(handle); }
  };
  const char* name_;
  std::unique_ptr<void, Closer> handle_;
  std::string error_;
};

// --- writing ---------------------------------------------------------------

class XlsxWriter {
 public:
  XlsxWriter() {
    library_.Bind(workbook_new_opt, "workbook_new_opt");
    library_.Bind(workbook_add_worksheet, "workbook_add_worksheet");
    library_.Bind(workbook_add_format, "workbook_add_format");
    library_.Bind(workbook_close, "workbook_close");
    library_.Bind(format_set_num_format, "format_set_num_format");
    library_.Bind(format_set_bold, "format_set_bold");
    library_.Bind(worksheet_write_string, "worksheet_write_string");
    library_.Bind(worksheet_write_number, "worksheet_write_number");
    library_.Bind(worksheet_set_column, "worksheet_set_column");
    library_.Bind(worksheet_freeze_panes, "worksheet_freeze_panes");
    library_.Bind(lxw_strerror, "lxw_strerror");
    if (!library_.error().empty()) throw ExportFault(library_.error());
  }

  decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
  decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
  decltype(&::workbook_add_format) workbook_add_format = nullptr;
  decltype(&::workbook_close) workbook_close = nullptr;
  decltype(&::format_set_num_format) format_set_num_format = nullptr;
  decltype(&::format_set_bold) format_set_bold = nullptr;
  decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
  decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
  decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
  decltype(&::worksheet_freeze_panes) worksheet_freeze_panes = nullptr;
  decltype(&::lxw_strerror) lxw_strerror = nullptr;

 private:
  Library library_{"libxlsxwriter.so.4", "libxlsxwriter"};
};

// A directory of this program's own in the temporary directory, removed
// with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error) temp = "/tmp";
    std::string pattern = (temp / "clientdat-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw ExportFault("cannot make a temporary folder in " + temp.string() + ": " +
                        files::SystemWords(errno));
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The number of decimals of a price typed as a number a spreadsheet keeps
// as typed once shown with that many (120.50: 2), or nullopt: no leading
// zero but a lone one, no sign, no exponent, digits on both sides of a
// point.
std::optional<int> PriceDecimals(std::string_view price) {
  const std::size_t point = price.find('.');
  const std::string_view whole = price.substr(0, point);
  const std::string_view part =
      point == std::string_view::npos ? std::string_view() : price.substr(point + 1);
  const auto digits = [](std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || (whole.size() > 1 && whole[0] == '0')) return std::nullopt;
  if (point != std::string_view::npos && !digits(part)) return std::nullopt;
  return static_cast<int>(part.size());
}

// The width of a text in characters (not bytes): UTF-8's lead bytes.
std::size_t Characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

class XlsxExporter final : public Exporter {
 public:
  explicit XlsxExporter(TextOut& out) : out_(out) {
    file_ = (scratch_.path() / "clients.xlsx").string();
    tmpdir_ = scratch_.path().string();
    // Each row goes to a temporary file as it is written: memory stays
    // small however many clients there are.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir_.data();
    workbook_ = lib_.workbook_new_opt(file_.c_str(), &options);
    if (workbook_ == nullptr) throw ExportFault("cannot start the workbook in " + tmpdir_);
    sheet_ = lib_.workbook_add_worksheet(workbook_, "Clients");
    text_ = lib_.workbook_add_format(workbook_);
    lib_.format_set_num_format(text_, "@");
    header_ = lib_.workbook_add_format(workbook_);
    lib_.format_set_num_format(header_, "@");
    lib_.format_set_bold(header_);
    if (sheet_ == nullptr || text_ == nullptr || header_ == nullptr)
      throw ExportFault("the workbook refused a sheet");
    for (std::size_t c = 0; c < clients::kClientFields.size(); ++c) {
      const std::string name(clients::kClientFields[c].name);
      Check(
          lib_.worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(c), name.c_str(), header_));
      widths_[c] = name.size();
    }
    lib_.worksheet_freeze_panes(sheet_, 1, 0);
  }

  ~XlsxExporter() override {
    // Given up (a failure on the way): the library's memory and files go.
    if (workbook_ != nullptr) static_cast<void>(lib_.workbook_close(workbook_));
  }

  void Add(const ExportedClient& client) override {
    const clients::PerField<std::string> texts = client.Texts();
    const auto row = static_cast<lxw_row_t>(++rows_);
    for (std::size_t c = 0; c < clients::kClientFields.size(); ++c) {
      const clients::ClientField& field = clients::kClientFields[c];
      const std::string& text = texts[field.id];
      const auto col = static_cast<lxw_col_t>(c);
      widths_[c] = std::max(widths_[c], Characters(text));
      if (field.id == FieldId::kNumber) {
        Check(lib_.worksheet_write_number(sheet_, row, col, client.number, nullptr));
        continue;
      }
      if (text.empty()) continue;
      if (field.id == FieldId::kPrice) {
        if (const std::optional<int> decimals = PriceDecimals(text)) {
          Check(lib_.worksheet_write_number(sheet_, row, col, std::strtod(text.c_str(), nullptr),
                                            PriceFormat(*decimals)));
          continue;
        }
      }
      Check(lib_.worksheet_write_string(sheet_, row, col, text.c_str(), text_));
    }
  }

  void Finish() override {
    for (std::size_t c = 0; c < clients::kClientFields.size(); ++c) {
      const clients::ClientField& field = clients::kClientFields[c];
      // A little more than the widest value; the number and the price are
      // shown without the text format, the typing of new numbers there
      // left to the spreadsheet.
      const double width = static_cast<double>(std::min<std::size_t>(widths_[c], 70) + 2);
      lxw_format* format =
          field.id == FieldId::kNumber || field.id == FieldId::kPrice ? nullptr : text_;
      Check(lib_.worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                      width, format));
    }
    lxw_workbook* const workbook = std::exchange(workbook_, nullptr);
    Check(lib_.workbook_close(workbook));
    const base::UniqueFd fd(
        files::Retrying([&] { return ::open(file_.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) throw ExportFault("cannot read the workbook back: " + files::SystemWords(errno));
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t got = files::Retrying([&] { return ::read(fd.get(), chunk, sizeof chunk); });
      if (got < 0) throw ExportFault("cannot read the workbook back: " + files::SystemWords(errno));
      if (got == 0) break;
      out_.Append(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
  }

 private:
  void Check(lxw_error error) const {
    if (error != LXW_NO_ERROR)
      throw ExportFault(std::string("the workbook refused: ") + lib_.lxw_strerror(error));
  }

  // 0, 0.0, 0.00, ...: one format for each number of decimals.
  lxw_format* PriceFormat(int decimals) {
    lxw_format*& format = prices_[static_cast<std::size_t>(std::min(decimals, 7))];
    if (format == nullptr) {
      const std::string code =
          decimals == 0 ? "0" : "0." + std::string(static_cast<std::size_t>(decimals), '0');
      format = lib_.workbook_add_format(workbook_);
      if (format == nullptr) throw ExportFault("the workbook refused a number format");
      lib_.format_set_num_format(format, code.c_str());
    }
    return format;
  }

  TextOut& out_;
  XlsxWriter lib_;
  ScratchDir scratch_;
  std::string file_, tmpdir_;
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* text_ = nullptr;
  lxw_format* header_ = nullptr;
  std::array<lxw_format*, 8> prices_{};
  std::array<std::size_t, clients::kFieldCount> widths_{};
  std::size_t rows_ = 0;
};

// --- reading ---------------------------------------------------------------

class ZipReader {
 public:
  ZipReader() {
    library_.Bind(fdopen, "zip_fdopen");
    library_.Bind(discard, "zip_discard");
    library_.Bind(name_locate, "zip_name_locate");
    library_.Bind(fopen_index, "zip_fopen_index");
    library_.Bind(fread, "zip_fread");
    library_.Bind(fclose, "zip_fclose");
    library_.Bind(strerror, "zip_strerror");
    library_.Bind(file_strerror, "zip_file_strerror");
    library_.Bind(error_init_with_code, "zip_error_init_with_code");
    library_.Bind(error_strerror, "zip_error_strerror");
    library_.Bind(error_fini, "zip_error_fini");
  }
  const std::string& error() const { return library_.error(); }

  decltype(&::zip_fdopen) fdopen = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_name_locate) name_locate = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
  decltype(&::zip_file_strerror) file_strerror = nullptr;
  decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;

 private:
  Library library_{"libzip.so.4", "libzip4"};
};

// A fault of the file: it is no xlsx file, or one that cannot be read.
struct XlsxFault {
  int line;
  std::string message;
};

// Local names: "x:row" and "row" alike, in one look at the name.
std::string_view Local(const XML_Char* name) {
  const XML_Char* local = name;
  const XML_Char* end = name;
  for (; *end != 0; ++end) {
    if (*end == ':') local = end + 1;
  }
  return {local, static_cast<std::size_t>(end - local)};
}

// An attribute's value by its local name, or nullptr.
const XML_Char* Attribute(const XML_Char** attributes, std::string_view name) {
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
    if (Local(at[0]) == name) return at[1];
  }
  return nullptr;
}

// The archive, and its parts parsed as they are inflated.
class Archive {
 public:
  Archive(const ZipReader& zip, int fd) : zip_(zip) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw XlsxFault{0, "cannot read it: " + files::SystemWords(errno)};
    int code = 0;
    archive_ = zip_.fdopen(own, ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive_ == nullptr) {
      ::close(own);
      zip_error_t error;
      zip_.error_init_with_code(&error, code);
      const std::string why = zip_.error_strerror(&error);
      zip_.error_fini(&error);
      throw XlsxFault{0, "is not an xlsx file (a zip archive): " + why};
    }
  }
  ~Archive() { zip_.discard(archive_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool Has(const std::string& name) const {
    return zip_.name_locate(archive_, name.c_str(), 0) >= 0;
  }

  // Parses the part through the handlers of parser, block by block;
  // stopped() says the handlers stopped it on purpose. A part missing:
  // false, when optional.
  bool Parse(const std::string& name, XML_Parser parser, bool optional = false) {
    const zip_int64_t index = zip_.name_locate(archive_, name.c_str(), 0);
    if (index < 0) {
      if (optional) return false;
      throw XlsxFault{0, "is not an xlsx file: it has no " + name};
    }
    zip_file_t* const part = zip_.fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (part == nullptr) throw XlsxFault{0, name + " cannot be read: " + zip_.strerror(archive_)};
    const std::unique_ptr<zip_file_t, std::function<void(zip_file_t*)>> closing(
        part, [&](zip_file_t* file) { zip_.fclose(file); });
    // Inflated straight into the parser's own buffer, a block at a time.
    constexpr int kBlock = 64 * 1024;
    for (;;) {
      void* const block = XML_GetBuffer(parser, kBlock);
      if (block == nullptr) throw std::bad_alloc();
      const zip_int64_t got = zip_.fread(part, block, kBlock);
      if (got < 0) throw XlsxFault{0, name + " cannot be read: " + zip_.file_strerror(part)};
      const bool last = got == 0;
      if (XML_ParseBuffer(parser, static_cast<int>(got), last) == XML_STATUS_ERROR) {
        if (XML_GetErrorCode(parser) == XML_ERROR_ABORTED) return true;
        throw XlsxFault{0, name + ":" + std::to_string(XML_GetCurrentLineNumber(parser)) +
                               " is not XML: " + XML_ErrorString(XML_GetErrorCode(parser))};
      }
      if (last) return true;
    }
  }

 private:
  const ZipReader& zip_;
  zip_t* archive_ = nullptr;
};

// An expat parser calling a handler object's Start, End and Text.
template <typename Handler>
class Parser {
 public:
  explicit Parser(Handler& handler) : parser_(XML_ParserCreate("UTF-8")) {
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, &handler);
    XML_SetElementHandler(
        parser_,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
          static_cast<Handler*>(data)->Start(Local(name), attributes);
        },
        [](void* data, const XML_Char* name) { static_cast<Handler*>(data)->End(Local(name)); });
    XML_SetCharacterDataHandler(parser_, [](void* data, const XML_Char* text, int size) {
      static_cast<Handler*>(data)->Text(std::string_view(text, static_cast<std::size_t>(size)));
    });
  }
  ~Parser() { XML_ParserFree(parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  XML_Parser get() const { return parser_; }

 private:
  XML_Parser parser_;
};

// xl/workbook.xml: the first sheet's relationship, and the date system.
struct Workbook {
  std::string first_sheet;  // its r:id
  bool date1904 = false;
  void Start(std::string_view name, const XML_Char** attributes) {
    if (name == "sheet" && first_sheet.empty()) {
      if (const XML_Char* id = Attribute(attributes, "id")) first_sheet = id;
    } else if (name == "workbookPr") {
      const XML_Char* value = Attribute(attributes, "date1904");
      date1904 =
          value != nullptr && (std::string_view(value) == "1" || std::string_view(value) == "true");
    }
  }
  void End(std::string_view) {}
  void Text(std::string_view) {}
};

// xl/_rels/workbook.xml.rels: each relationship's target, as a part name.
struct Relationships {
  std::map<std::string, std::string, std::less<>> targets;  // id -> part
  std::string shared_strings, styles;
  static std::string PartOf(std::string_view target) {
    if (target.starts_with('/')) return std::string(target.substr(1));
    return "xl/" + std::string(target);
  }
  void Start(std::string_view name, const XML_Char** attributes) {
    if (name != "Relationship") return;
    const XML_Char* id = Attribute(attributes, "Id");
    const XML_Char* target = Attribute(attributes, "Target");
    const XML_Char* type = Attribute(attributes, "Type");
    if (id == nullptr || target == nullptr) return;
    const std::string part = PartOf(target);
    targets.emplace(id, part);
    const std::string_view kind = type == nullptr ? "" : type;
    if (kind.ends_with("/sharedStrings")) shared_strings = part;
    if (kind.ends_with("/styles")) styles = part;
  }
  void End(std::string_view) {}
  void Text(std::string_view) {}
};

// xl/sharedStrings.xml: every string, kept end to end in one block.
struct SharedStrings {
  std::string text;
  std::vector<std::size_t> ends;  // where each string ends in text
  int depth_t = 0, depth_phonetic = 0;
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
  void Start(std::string_view name, const XML_Char**) {
    if (name == "t") ++depth_t;
    if (name == "rPh") ++depth_phonetic;
  }
  void End(std::string_view name) {
    if (name == "t") --depth_t;
    if (name == "rPh") --depth_phonetic;
    if (name == "si") ends.push_back(text.size());
  }
  void Text(std::string_view part) {
    if (depth_t > 0 && depth_phonetic == 0) text += part;
  }
};

// xl/styles.xml: the number format of each cell style.
struct Styles {
  std::map<int, std::string> codes;  // numFmtId -> formatCode, the file's own
  std::vector<int> formats;          // per cellXfs entry, its numFmtId
  bool in_cell_xfs = false;
  static int Number(const XML_Char* text) {
    int n = 0;
    if (text == nullptr) return n;
    // Only the sign and digits that from_chars reads, without a strlen.
    const XML_Char* end = *text == '-' ? text + 1 : text;
    while (*end >= '0' && *end <= '9') ++end;
    std::from_chars(text, end, n);
    return n;
  }
  void Start(std::string_view name, const XML_Char** attributes) {
    if (name == "numFmt") {
      const XML_Char* code = Attribute(attributes, "formatCode");
      codes[Number(Attribute(attributes, "numFmtId"))] = code == nullptr ? "" : code;
    } else if (name == "cellXfs") {
      in_cell_xfs = true;
    } else if (name == "xf" && in_cell_xfs) {
      formats.push_back(Number(Attribute(attributes, "numFmtId")));
    }
  }
  void End(std::string_view name) {
    if (name == "cellXfs") in_cell_xfs = false;
  }
  void Text(std::string_view) {}
};

// The format codes of the built-in number formats a file may name by id
// alone (ECMA-376, 18.8.30), those that show a number otherwise than
// General does.
std::string_view BuiltInFormat(int id) {
  switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "$#,##0_);($#,##0)";
    case 6: return "$#,##0_);[Red]($#,##0)";
    case 7: return "$#,##0.00_);($#,##0.00)";
    case 8: return "$#,##0.00_);[Red]($#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 49: return "@";
    default: break;
  }
  // The East Asian dates.
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return "yyyy-mm-dd";
  return "General";
}

std::string TwoDigits(unsigned n) {
  char text[3] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), 0};
  return text;
}

// A day as MM/DD/YY, as DATE STARTED holds it.
std::string ShownDate(std::chrono::year_month_day date) {
  return TwoDigits(static_cast<unsigned>(date.month())) + "/" +
         TwoDigits(static_cast<unsigned>(date.day())) + "/" +
         TwoDigits(static_cast<unsigned>(static_cast<int>(date.year()) % 100 + 100));
}

// The shortest decimal form that reads back as value (through snprintf:
// to_chars of a double brings in the maths library).
std::string Shortest(double value) {
  char text[40];
  // Whole numbers, such as every client number, straight.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    const auto end = std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr;
    return std::string(text, end);
  }
  for (int digits = 1; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) return text;
  }
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

namespace {

// A number format's first section (for positive numbers), as a value is
// shown by it.
struct NumberFormat {
  enum class Kind { kGeneral, kDate, kFixed };
  Kind kind = Kind::kGeneral;
  int decimals = 0;  // kFixed
  bool percent = false;
};

NumberFormat FormatOf(std::string_view code) {
  // The first section of the code, without its quoted text, escaped
  // characters and [colour] or [condition] parts.
  std::string plain;
  bool quoted = false;
  int bracket = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      ++bracket;
    } else if (c == ']') {
      bracket = std::max(0, bracket - 1);
    } else if (bracket == 0) {
      if (c == ';') break;
      plain += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  NumberFormat format;
  if (plain.empty() || plain == "general" || plain == "@") return format;
  // A day, a year, or a month without hours and seconds (whose m are
  // minutes) make a date.
  if (plain.find_first_of("yd") != std::string::npos ||
      (plain.find('m') != std::string::npos && plain.find_first_of("hs") == std::string::npos)) {
    format.kind = NumberFormat::Kind::kDate;
    return format;
  }
  format.kind = NumberFormat::Kind::kFixed;
  format.percent = plain.find('%') != std::string::npos;
  if (const std::size_t point = plain.find('.'); point != std::string::npos) {
    for (std::size_t i = point + 1;
         i < plain.size() && (plain[i] == '0' || plain[i] == '#' || plain[i] == '?'); ++i) {
      ++format.decimals;
    }
  }
  return format;
}

// A number written plainly: digits, at most one point with digits after
// it, no sign and no leading zero but a lone one; nullopt otherwise. With
// at most 15 digits, a double holds it exactly enough that snprintf gives
// back its digits, zeros after them, for any decimals up to the 15th
// digit, and the shortest form of a whole one is itself.
struct PlainNumber {
  std::size_t whole = 0;     // the digits before the point
  std::size_t fraction = 0;  // after it
};
std::optional<PlainNumber> PlainNumberOf(std::string_view text) {
  const std::size_t point = std::min(text.find('.'), text.size());
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point < text.size() ? text.substr(point + 1) : "";
  if (whole.empty() || !digits(whole) || (whole.size() > 1 && whole[0] == '0')) return std::nullopt;
  if (point < text.size() && (fraction.empty() || !digits(fraction))) return std::nullopt;
  if (whole.size() + fraction.size() > 15) return std::nullopt;
  return PlainNumber{whole.size(), fraction.size()};
}

// A number cell's value as its format shows it (ShownNumber).
std::string Shown(std::string_view number, const NumberFormat& format, bool date1904) {
  const std::string_view trimmed = [&] {
    std::string_view t = number;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\t'))
      t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\t'))
      t.remove_suffix(1);
    return t;
  }();
  // A plain number as its text, without strtod and snprintf: a client
  // number, a price of the usual sheet.
  if (const std::optional<PlainNumber> plain = PlainNumberOf(trimmed)) {
    const int decimals = std::min(format.decimals, 30);
    if (format.kind == NumberFormat::Kind::kGeneral && plain->fraction == 0) {
      return std::string(trimmed);
    }
    if (format.kind == NumberFormat::Kind::kFixed && !format.percent &&
        plain->fraction <= static_cast<std::size_t>(decimals) &&
        plain->whole + static_cast<std::size_t>(decimals) <= 15 &&
        (decimals > 0 || plain->fraction == 0)) {
      std::string shown(trimmed);
      if (plain->fraction == 0 && decimals > 0) shown += '.';
      shown.append(static_cast<std::size_t>(decimals) - plain->fraction, '0');
      return shown;
    }
  }
  // strtod, in the C locale the program keeps: from_chars of a double
  // brings in the maths library for its rounding mode.
  const std::string digits(trimmed);
  char* end = nullptr;
  double value = std::strtod(digits.c_str(), &end);
  if (digits.empty() || end != digits.c_str() + digits.size() || !std::isfinite(value))
    return digits;
  if (format.kind == NumberFormat::Kind::kGeneral) return Shortest(value);
  if (format.kind == NumberFormat::Kind::kDate) {
    using namespace std::chrono;
    const auto days = static_cast<int>(std::floor(value));
    if (date1904) return ShownDate(sys_days(year{1904} / January / 1) + std::chrono::days(days));
    // Day 60 is the 29th of February 1900, which the first spreadsheets
    // counted although there was none; the days after it count one more.
    if (days == 60) return "02/29/00";
    return ShownDate(sys_days(year{1899} / December / (days > 60 ? 30 : 31)) +
                     std::chrono::days(days));
  }
  if (format.percent) value *= 100;
  // snprintf rather than to_chars with a precision, which would load the
  // maths library at every start for its rounding mode; the C locale's
  // decimal point is the program's.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", std::min(format.decimals, 30), value);
  return std::string(text) + (format.percent ? "%" : "");
}

}  // namespace

std::string ShownNumber(std::string_view number, std::string_view code, bool date1904) {
  return Shown(number, FormatOf(code), date1904);
}

namespace {

// The code of the number format of this id: the file's own, else the
// built-in one.
std::string_view CodeOf(const Styles& styles, int id) {
  const auto own = styles.codes.find(id);
  return own != styles.codes.end() ? std::string_view(own->second) : BuiltInFormat(id);
}

// The first sheet, row by row to records. A row's cells are kept end to
// end in one text whose room serves the next row too, and each style's
// number format is read once, not at each cell.
class Sheet {
 public:
  Sheet(TableRecords& records, const SharedStrings& strings, const Styles& styles, bool date1904)
      : records_(records), strings_(strings), date1904_(date1904) {
    for (const int id : styles.formats) formats_.push_back(FormatOf(CodeOf(styles, id)));
    unstyled_ = FormatOf(CodeOf(styles, 0));
  }

  void set_parser(XML_Parser parser) { parser_ = parser; }
  const std::optional<TableError>& fault() const { return fault_; }

  void Start(std::string_view name, const XML_Char** attributes) {
    if (name == "c") {
      StartCell(attributes);
    } else if (name == "v") {
      in_value_ = true;
    } else if (name == "t") {
      in_text_ = true;
    } else if (name == "row") {
      const XML_Char* r = Attribute(attributes, "r");
      row_ = r != nullptr ? Styles::Number(r) : row_ + 1;
      cells_used_ = 0;
      column_ = 0;
      text_.clear();
    }
  }

  void End(std::string_view name) {
    if (name == "v") {
      in_value_ = false;
    } else if (name == "t") {
      in_text_ = false;
    } else if (name == "c") {
      if (type_ != Type::kText) AppendValue();
      SetCell(column_++, {cell_start_, text_.size() - cell_start_});
    } else if (name == "row") {
      EndRow();
    }
  }

  void Text(std::string_view text) {
    if (!in_value_ && !in_text_) return;
    // A text cell's text goes where the row keeps it at once.
    (type_ == Type::kText ? text_ : value_) += text;
  }

 private:
  // What a cell's t says its value is.
  enum class Type { kNumber, kShared, kText, kBool, kDate };
  static Type TypeOf(const XML_Char* t) {
    if (t == nullptr) return Type::kNumber;
    // One letter, as nearly always, told without a strlen.
    if (t[0] != 0 && t[1] == 0) {
      return t[0] == 's'   ? Type::kShared
             : t[0] == 'e' ? Type::kText
             : t[0] == 'b' ? Type::kBool
             : t[0] == 'd' ? Type::kDate
                           : Type::kNumber;
    }
    const std::string_view type = t;
    if (type == "s") return Type::kShared;
    if (type == "inlineStr" || type == "str" || type == "e") return Type::kText;
    if (type == "b") return Type::kBool;
    if (type == "d") return Type::kDate;
    return Type::kNumber;
  }

  // A cell's reference, type and style, in one look at its attributes (the
  // first of each name).
  void StartCell(const XML_Char** attributes) {
    const XML_Char* ref = nullptr;
    const XML_Char* type = nullptr;
    const XML_Char* style = nullptr;
    for (const XML_Char** at = attributes; *at != nullptr; at += 2) {
      const std::string_view key = Local(at[0]);
      if (key == "r" && ref == nullptr) {
        ref = at[1];
      } else if (key == "t" && type == nullptr) {
        type = at[1];
      } else if (key == "s" && style == nullptr) {
        style = at[1];
      }
    }
    if (ref != nullptr) {
      std::size_t column = 0;
      for (const XML_Char* c = ref; *c >= 'A' && *c <= 'Z'; ++c)
        column = column * 26 + static_cast<std::size_t>(*c - 'A' + 1);
      if (column > 0) column_ = column - 1;
    }
    type_ = TypeOf(type);
    style_ = style == nullptr ? 0 : Styles::Number(style);
    value_.clear();
    cell_start_ = text_.size();
    in_value_ = in_text_ = false;
  }

  // The cell's text as the sheet shows it, appended to the row's.
  void AppendValue() {
    switch (type_) {
      case Type::kShared: {
        std::size_t index = 0;
        const auto parsed = std::from_chars(value_.data(), value_.data() + value_.size(), index);
        if (parsed.ec == std::errc() && index < strings_.ends.size()) text_ += strings_[index];
        return;
      }
      case Type::kText: return;  // in text_ already
      case Type::kBool: text_ += value_ == "1" ? "TRUE" : "FALSE"; return;
      case Type::kDate: {
        // An ISO 8601 date: its day.
        unsigned y = 0, m = 0, d = 0;
        if (std::sscanf(value_.c_str(), "%4u-%2u-%2u", &y, &m, &d) == 3) {
          text_ += ShownDate(std::chrono::year{static_cast<int>(y)} / std::chrono::month{m} /
                             std::chrono::day{d});
        } else {
          text_ += value_;
        }
        return;
      }
      case Type::kNumber: break;
    }
    const NumberFormat& format = style_ >= 0 && static_cast<std::size_t>(style_) < formats_.size()
                                     ? formats_[static_cast<std::size_t>(style_)]
                                     : unstyled_;
    text_ += Shown(value_, format, date1904_);
  }

  // A cell of the row: where its text is in text_.
  struct Cell {
    std::size_t at = 0;
    std::size_t size = 0;
  };

  void SetCell(std::size_t column, Cell cell) {
    if (column >= kMostColumns) return;
    if (cells_.size() <= column) cells_.resize(column + 1);
    while (cells_used_ < column) cells_[cells_used_++] = {};
    cells_[column] = cell;
    cells_used_ = column + 1;
  }

  void EndRow() {
    // Empty cells at the end say nothing, and a row of them is skipped as
    // an empty line of CSV is.
    while (cells_used_ > 0 && cells_[cells_used_ - 1].size == 0) --cells_used_;
    if (cells_used_ == 0) return;
    std::size_t count = cells_used_;
    if (header_width_ > 0) count = std::max(count, header_width_);
    if (cells_.size() < count) cells_.resize(count);
    for (std::size_t c = cells_used_; c < count; ++c) cells_[c] = {};
    views_.clear();
    for (std::size_t c = 0; c < count; ++c) {
      views_.emplace_back(text_.data() + cells_[c].at, cells_[c].size);
    }
    if (header_width_ == 0) {
      header_width_ = count;
      if (std::optional<TableError> fault = records_.Header(views_, row_)) {
        fault_ = std::move(fault);
        XML_StopParser(parser_, XML_FALSE);
      }
      return;
    }
    records_.Row(views_, row_);
  }

  // Beyond the twelve fields and a few more, columns are nobody's.
  static constexpr std::size_t kMostColumns = 1024;
  TableRecords& records_;
  const SharedStrings& strings_;
  std::vector<NumberFormat> formats_;  // by style, the cellXfs entries
  NumberFormat unstyled_;              // of a style not in cellXfs
  const bool date1904_;
  XML_Parser parser_ = nullptr;
  std::optional<TableError> fault_;
  int row_ = 0;
  std::size_t column_ = 0;
  Type type_ = Type::kNumber;
  int style_ = 0;
  std::string value_;           // the cell's v or t as written, but a text cell's
  std::size_t cell_start_ = 0;  // where the cell's text starts in text_
  bool in_value_ = false, in_text_ = false;
  std::string text_;  // the row's cells, end to end
  std::vector<Cell> cells_;
  std::size_t cells_used_ = 0;
  std::vector<std::string_view> views_;
  std::size_t header_width_ = 0;
};

class Xlsx final : public Format {
 public:
  std::string_view name() const override { return "xlsx"; }
  std::string_view record_noun() const override { return "row"; }
  std::string_view extension() const override { return ".xlsx"; }
  // A zip archive's local header: an xlsx file is one.
  bool Recognises(std::string_view first_bytes) const override {
    return first_bytes.starts_with("PK\x03\x04");
  }

  std::unique_ptr<Exporter> StartExport(const ExportOptions&, TextOut& out) const override {
    return std::make_unique<XlsxExporter>(out);
  }

  std::optional<TableError> ReadRecords(ImportInput& input, const ImportOptions& options,
                                        const RecordSink& sink,
                                        std::vector<TableError>&) const override {
    const ZipReader zip;
    if (!zip.error().empty()) return TableError{0, zip.error()};
    try {
      Archive archive(zip, input.SeekableFd());
      Workbook workbook;
      {
        Parser<Workbook> parser(workbook);
        archive.Parse("xl/workbook.xml", parser.get());
      }
      Relationships relationships;
      {
        Parser<Relationships> parser(relationships);
        archive.Parse("xl/_rels/workbook.xml.rels", parser.get());
      }
      const auto sheet_part = relationships.targets.find(workbook.first_sheet);
      if (sheet_part == relationships.targets.end())
        return TableError{0, "is an xlsx file without a sheet"};
      SharedStrings strings;
      {
        Parser<SharedStrings> parser(strings);
        archive.Parse(relationships.shared_strings.empty() ? "xl/sharedStrings.xml"
                                                           : relationships.shared_strings,
                      parser.get(), true);
      }
      Styles styles;
      {
        Parser<Styles> parser(styles);
        archive.Parse(relationships.styles.empty() ? "xl/styles.xml" : relationships.styles,
                      parser.get(), true);
      }
      TableRecords records(options, sink);
      Sheet sheet(records, strings, styles, workbook.date1904);
      Parser<Sheet> parser(sheet);
      sheet.set_parser(parser.get());
      archive.Parse(sheet_part->second, parser.get());
      if (sheet.fault()) return sheet.fault();
      if (!records.has_header())
        return TableError{0, "is empty (its first row must name the fields)"};
    } catch (const XlsxFault& fault) {
      return TableError{fault.line, fault.message};
    }
    return std::nullopt;
  }
};

}  // namespace

const Format& XlsxFormat() {
  static const Xlsx xlsx;
  return xlsx;
}

}  // namespace clientdat
