#include "clientdat/format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <cerrno>
#include <istream>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/fd_stream.h"
#include "clientdat/text.h"
#include "files/system_calls.h"

namespace clientdat {

ImportInput::ImportInput(std::istream& in, std::string shown)
    : in_(&in), shown_(std::move(shown)), buffer_(64 * 1024) {}

ImportInput::ImportInput(int fd, std::string shown)
    : fd_(fd), shown_(std::move(shown)), buffer_(64 * 1024) {}

std::size_t ImportInput::ReadSome(char* into, std::size_t size) {
  // A read that fails may come after clients were written: they go again.
  if (in_ != nullptr) {
    // read() turns a failure of the stream's source into badbit rather
    // than letting it escape.
    in_->read(into, static_cast<std::streamsize>(size));
    if (in_->bad()) Refuse("cannot read " + shown_ + "; nothing was imported");
    return static_cast<std::size_t>(in_->gcount());
  }
  const ssize_t n = files::Retrying([&] { return ::read(fd_, into, size); });
  if (n < 0) Refuse("cannot read " + shown_ + ": " + SystemWords(errno) + "; nothing was imported");
  return static_cast<std::size_t>(n);
}

bool ImportInput::ReadMore() {
  if (begin_ > 0) {
    // What is left moves to the front, so that the buffer keeps its size.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
  const std::size_t got = ReadSome(buffer_.data() + end_, buffer_.size() - end_);
  end_ += got;
  return got > 0;
}

std::size_t ImportInput::ReadInto(char* into, std::size_t size) {
  if (begin_ < end_) {
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(into, buffer_.data() + begin_, n);
    Take(n);
    return n;
  }
  return ReadSome(into, size);
}

void ImportInput::Gather() {
  struct stat st {};
  if (in_ == nullptr && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return;
  const auto refuse = [&](int err) {
    Refuse("cannot keep " + shown_ + " in a temporary file: " + SystemWords(err) +
           "; nothing was imported");
  };
  base::UniqueFd copy = UnnamedTemporaryFile();
  if (!copy) refuse(errno);
  const auto put = [&](const char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t w =
          files::Retrying([&] { return ::write(copy.get(), bytes + done, size - done); });
      if (w <= 0) refuse(w < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(w);
    }
  };
  put(buffer_.data() + begin_, end_ - begin_);
  std::vector<char> chunk(64 * 1024);
  while (const std::size_t got = ReadSome(chunk.data(), chunk.size())) put(chunk.data(), got);
  if (::lseek(copy.get(), 0, SEEK_SET) != 0) refuse(errno);
  // From now on the input is the copy, from its first byte.
  begin_ = end_ = 0;
  in_ = nullptr;
  copy_ = std::move(copy);
  fd_ = copy_.get();
}

int ImportInput::SeekableFd() {
  Gather();
  return fd_;
}

void Format::BeginExport(const ExportOptions&, TextOut&) const {}
void Format::ExportClient(const ExportedClient&, const ExportOptions&, TextOut&) const {}
void Format::EndExport(TextOut&) const {}

namespace {

class ExportInSteps final : public Exporter {
 public:
  ExportInSteps(const Format& format, const ExportOptions& options, TextOut& out)
      : format_(format), options_(options), out_(out) {
    format_.BeginExport(options_, out_);
  }
  void Add(const ExportedClient& client) override { format_.ExportClient(client, options_, out_); }
  void Finish() override { format_.EndExport(out_); }

 private:
  const Format& format_;
  const ExportOptions& options_;
  TextOut& out_;
};

}  // namespace

std::unique_ptr<Exporter> Format::StartExport(const ExportOptions& options, TextOut& out) const {
  return std::make_unique<ExportInSteps>(*this, options, out);
}

std::optional<TableError> TableRecords::Header(std::span<const std::string_view> fields, int line) {
  const auto fault = [&](std::string message) { return TableError{line, std::move(message)}; };
  clients::PerField<bool> seen;
  columns_.clear();
  for (const std::string_view column : fields) {
    const std::optional<clients::FieldId> field = FindField(column);
    if (!field) {
      return fault("\"" + std::string(column) +
                   "\" is not a field name; the first row must name the fields (see "
                   "clientdat --help)");
    }
    if (seen[*field]) {
      return fault("the field " + std::string(clients::Field(*field).name) + " is named twice");
    }
    seen[*field] = true;
    columns_.push_back(*field);
  }
  if (!seen[clients::FieldId::kName]) return fault("the first row names no ClientName column");
  if (options_.keep_numbers && !seen[clients::FieldId::kNumber]) {
    return fault("--keep-numbers needs a ClientNumber column");
  }
  for (const clients::FieldId field : columns_) {
    record_.values[field].from = clients::Field(field).name;
  }
  return std::nullopt;
}

void TableRecords::Row(std::span<const std::string_view> fields, int line) {
  ImportRecord& record = record_;
  record.line = line;
  record.fittings.clear();
  record.unreadable.reset();
  if (fields.size() != columns_.size()) {
    for (ImportValue& value : record.values) value.given = false;
    record.unreadable =
        TableError{line, Plural(fields.size(), "field") + " where the first row names " +
                             std::to_string(columns_.size())};
  } else {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      // Without --keep-numbers the slot decides the number.
      if (columns_[c] == clients::FieldId::kNumber && !options_.keep_numbers) continue;
      ImportValue& value = record.values[columns_[c]];
      value.view = fields[c];
      value.line = line;
      value.given = true;
    }
  }
  sink_(record);
}

clients::PerField<std::string> ExportedClient::Texts() const {
  const clients::StoredRecord stored = record.first<clients::kClientRecordLength>();
  clients::PerField<std::string> texts;
  for (const clients::ClientField& field : clients::kClientFields) {
    texts[field.id] = field.id == clients::FieldId::kNumber
                          ? std::to_string(number)
                          : StoredToUtf8(clients::StoredText(stored, field.id));
  }
  return texts;
}

// Each format's own file defines its function.
const Format& CsvFormat();
const Format& VcardFormat();
const Format& Vcard3Format();
const Format& XlsxFormat();

std::span<const Format* const> Formats() {
  static const Format* const kFormats[] = {
      &CsvFormat(),
      &VcardFormat(),
      &Vcard3Format(),
      &XlsxFormat(),
  };
  return kFormats;
}

const Format* FormatOfFile(std::string_view file_name, std::string_view first_bytes) {
  for (const Format* format : Formats()) {
    if (!first_bytes.empty() && format->Recognises(first_bytes)) return format;
  }
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (const Format* format : Formats()) {
    const std::string_view ending = format->extension();
    if (ending.empty() || file_name.size() < ending.size()) continue;
    const std::string_view tail = file_name.substr(file_name.size() - ending.size());
    if (std::equal(tail.begin(), tail.end(), ending.begin(),
                   [&](char a, char b) { return lower(a) == b; })) {
      return format;
    }
  }
  return nullptr;
}

const Format* FindFormat(std::string_view name) {
  for (const Format* format : Formats()) {
    if (format->name() == name) return format;
  }
  return nullptr;
}

}  // namespace clientdat
