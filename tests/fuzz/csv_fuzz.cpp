// Fuzzes the CSV importer: the reader of comma-separated values on any
// text, and clientdat import with that text on its standard input, into an
// empty directory. Whatever the text, the reader's rows read back from
// their own written form, and the import either adds whole records or
// writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clientdat/commands.h"
#include "clientdat/csv.h"
#include "tests/fuzz/fuzz_dir.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckReader(std::string_view text, bool unguard) {
  const clientdat::Table table = clientdat::ParseCsv(text, unguard);
  int line = 1;
  for (const clientdat::TableRow& row : table.rows) {
    Check(row.line >= line);
    line = row.line;
    Check(!row.fields.empty());
  }
  if (table.error) Check(table.error->line >= line);
  if (unguard) return;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const std::vector<std::string>& fields = table.rows[i].fields;
    // A row of one empty field is an empty line, skipped on reading; a byte
    // order mark is taken off the very start of a text.
    if (fields.size() == 1 && fields[0].empty()) continue;
    if (fields[0].starts_with("\xEF\xBB\xBF")) continue;
    const clientdat::Table again = clientdat::ParseCsv(clientdat::FormatRow(fields));
    Check(!again.error && again.rows.size() == 1 && again.rows[0].fields == fields);
  }
}

void CheckImport(std::string_view text) {
  fuzz_support::EmptyScratchDir();
  std::istringstream in{std::string(text)};
  std::ostringstream out, err;
  const std::vector<std::string> args{"import", "-"};
  const int status = clientdat::Run(args, fuzz_support::ScratchDir(), in, out, err);
  Check(status == 0 || status == 2);
  const std::filesystem::path client_file = fuzz_support::ScratchDir() / "CLIENT.DAT";
  std::error_code error;
  const auto size = std::filesystem::file_size(client_file, error);
  if (status == 0) {
    Check(!error && size % 316 == 0);
  } else {
    Check(error || size == 0);  // nothing imported
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckReader(text, false);
  CheckReader(text, true);
  CheckImport(text);
  return 0;
}
