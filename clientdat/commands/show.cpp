// clientdat show: one client whole, labelled as on darodu's record screen.
#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"

namespace clientdat {
namespace {

// The labels of darodu's record screen, in its order, with the field each
// shows (kNumberField: the client number).
struct ShownRow {
  std::string_view label;
  std::size_t field;
};
constexpr ShownRow kShownRows[] = {
    {"CLIENT #     :", kNumberField}, {"NAME:        :", kNameField},
    {"ADDRESS      :", kStreetField}, {"CITY         :", kCityField},
    {"ZIP CODE     :", kZipField},    {"PHONE #      :", kPhoneField},
    {"QUOTED PRICE :", kPriceField},  {"DESCRIPTION  :", 9},
    {"DESCRIPTION  :", 10},           {"DESTRIPTION  :", 11},
    {"DATE STARTED :", kStartedField}, {"HOW OFTEN    :", kOftenField},
};

std::array<std::string_view, kClientFields.size()> BufferFields(const clients::ClientRecord& r) {
  std::array<std::string_view, kClientFields.size()> fields;
  for (std::size_t i = 0; i < kClientFields.size(); ++i) fields[i] = (r.*kClientFields[i].member).text();
  return fields;
}

}  // namespace

// One client whole, labelled as darodu's record screen labels it.
int Show(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args);
  if (parsed.operands.size() != 1) Refuse("show needs one client number");
  RequireClientFile(call.dir);
  files::RecordFiles files(call.dir);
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
  call.out << text;
  return 0;
}

}  // namespace clientdat
