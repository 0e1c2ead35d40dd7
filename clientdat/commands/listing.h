// The forms that list, find, show and due write their clients in: their
// own lines of text for people, or every field of each client for scripts,
// as TSV or JSON.
//
// TSV: a header row of the field names, then one row a client, fields
// separated by a tab, rows ended by LF, nothing quoted. No value can hold a
// tab or a line end: every stored byte reaches the output as its code page
// 437 glyph (09h as U+25CB, 0Ah as U+25D9), so TSV needs no escapes.
// JSON: an array of objects, one a line, each with the client's number as a
// number and the other fields as strings under their field names; show
// writes the one object alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "clientdat/commands/command.h"
#include "clientdat/format.h"
#include "clients/client.h"

namespace clientdat {

enum class Listing { kText, kTsv, kJson, kIcs };

// The form that --format names: text (the default), tsv or json, and ics
// where the command writes a calendar; refused otherwise.
Listing ChosenListing(const Arguments& parsed, bool calendar = false);

// The clients of a TSV or JSON listing, written to out as they are added.
// extra names the columns that come before the fields (due's NextService),
// whose values each Add gives.
class ClientTable {
 public:
  ClientTable(Listing listing, TextOut& out, std::span<const std::string_view> extra = {});
  void Add(std::int32_t n, clients::StoredRecord record, std::span<const std::string> extra = {});
  // Ends the listing (the JSON array's bracket).
  void Finish();

 private:
  Listing listing_;
  TextOut& out_;
  std::span<const std::string_view> extra_;
  bool empty_ = true;
  std::string line_;  // reused from client to client
};

// One client as the JSON object of a listing, without a line end.
std::string ClientJson(std::int32_t n, clients::StoredRecord record,
                       std::span<const std::string_view> extra = {},
                       std::span<const std::string> extra_values = {});

}  // namespace clientdat
