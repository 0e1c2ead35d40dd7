// Comma-separated values as clientdat writes and reads them (RFC 4180):
// fields separated by commas, rows ended by CR LF; a field holding a comma,
// a double quote, CR or LF is enclosed in double quotes, each double quote
// inside it doubled.
//
//   Smith, John   ->  "Smith, John"
//   12" PIPE      ->  "12"" PIPE"
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "clientdat/format.h"

namespace clientdat {

std::string QuoteField(std::string_view field);
// Whether a spreadsheet would take a field as a formula or a control: it
// starts with =, +, -, @, tab or CR. Such a field is exported with a
// leading ' (a spreadsheet's mark for "text"), and so is a field that
// already starts with ' followed by one of them (''=), so that import,
// which takes exactly one ' off a field whose rest needs the guard, gives
// every field back as it was.
bool NeedsGuard(std::string_view field);
// Appends the field, quoted as needed.
void AppendField(std::string& out, std::string_view field);
// The fields quoted as needed, joined by commas, ended by CR LF.
std::string FormatRow(std::span<const std::string> fields);

// Reads rows as FormatRow writes them, and also: LF or CR alone as a line
// end, a last row without a line end, a UTF-8 byte order mark at the very
// start (as spreadsheets write one), and empty lines, which are skipped. A
// quoted field may span lines. Refused: a double quote inside an unquoted
// field, anything but a comma or a line end after a closing quote, and a
// quote that is never closed. unguard: takes the one ' off every field that
// NeedsGuard after it. (Import reads the same way, one row at a time, with
// the encoding and separator of ImportOptions.)
Table ParseCsv(std::string_view text, bool unguard = false);

}  // namespace clientdat
