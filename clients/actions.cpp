#include "clients/actions.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "base/cp437.h"

namespace clients {
namespace {

constexpr std::string_view kNotOnFile = "NAME NOT ON FILE";
constexpr std::string_view kAlreadyOnFile = "NAME ALREADY ON FILE";
constexpr std::string_view kFileFull = "FILE FULL: NO ROOM FOR ANOTHER CLIENT";
constexpr std::string_view kReadOnly = "FILE IS READ-ONLY: NO CHANGES CAN BE MADE";
constexpr std::string_view kChanged = "RECORD CHANGED BY ANOTHER USER: NOTHING REMOVED";

using files::LockMode;

// The record screen's first row: the number, then the other fields in
// kScreenOrder, one a row.
constexpr int kRecordScreenRow = 5;

// A line of the printed form; the lines not listed are empty. A field is
// printed at its full width, trailing blanks included.
struct FormLine {
  int line;
  std::string_view heading = {};
  std::optional<FieldId> field = {};
  bool indented = false;  // after a tab to column 30
};
constexpr FormLine kFormLines[] = {
    {.line = 5, .field = FieldId::kName, .indented = true},
    {.line = 6, .field = FieldId::kStreet, .indented = true},
    {.line = 7, .field = FieldId::kPhone, .indented = true},
    {.line = 14, .heading = "DESCRIPTION OF SERVICE:"},
    {.line = 17, .field = FieldId::kDescription1},
    {.line = 18, .field = FieldId::kDescription2},
    {.line = 19, .field = FieldId::kDescription3},
    {.line = 25, .heading = "QUOTED PRICE:"},
    {.line = 27, .field = FieldId::kPrice},
    {.line = 32, .heading = "DATE WORK WAS/WILL BE STARTED:"},
    {.line = 34, .field = FieldId::kStarted},
    {.line = 39, .heading = "HOW OFTEN WORK IS DONE:"},
    {.line = 41, .field = FieldId::kOften},
};
// The form ends with CFG.DAT's four header lines, indented, on its last
// four lines.
constexpr int kFormLength = 58;
constexpr int kHeaderLinesFrom = kFormLength - 3;
constexpr int kFormTab = 30;

constexpr bool FormLinesInOrder() {
  int last = 0;
  for (const FormLine& line : kFormLines) {
    if (line.line <= last || line.line >= kHeaderLinesFrom) return false;
    last = line.line;
  }
  return true;
}
static_assert(FormLinesInOrder());

// A message on its own line, then a pause for Enter whose answer is not used.
// The message is shown as glyphs: it may carry words from elsewhere.
void Pause(console::Console& con, std::string_view message) {
  con.PrintGlyphs(message);
  con.EndLine();
  std::string ignored;
  con.PromptedInput("HIT RETURN", ignored);
}

// "QUEUED: PRINTER office IS PAUSED (out of paper)", in code page 437: the
// printer's name as the spooler spells it, and the reason it was paused
// with, unless that only says it was.
std::string PausedText(const files::PausedPrinter& paused) {
  std::string text = "QUEUED: PRINTER " + paused.name + " IS PAUSED";
  std::string lower = paused.reason;
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (!paused.reason.empty() && lower != "paused") text += " (" + paused.reason + ")";
  return base::Utf8ToCp437Shown(text);
}

// Whether the action may go on to change the file: a file that can only be
// read is said before the first question, so that no typing is lost to a
// failing write.
bool CanChangeFile(ActionContext& ctx) {
  if (!ctx.store.IsReadOnly()) return true;
  Pause(ctx.con, kReadOnly);
  return false;
}

// A client found by name: its slot and the record as it stood then.
struct Found {
  std::int16_t slot = 0;
  Client client;
};

// Asks for a name and finds its client, the search and the read one view
// of the file; nullopt after "NAME NOT ON FILE" and its pause. An empty
// name is the way out of the action: nullopt at once, as an empty name
// would only find a free slot.
std::optional<Found> AskAndFind(ActionContext& ctx, std::string_view prompt) {
  console::Console& con = ctx.con;
  std::string target;
  con.PromptedInput(prompt, target);
  if (target.empty()) return std::nullopt;
  std::optional<Found> found;
  {
    const files::RecordFiles::Hold reading = ctx.store.Lock(LockMode::kShared);
    if (const std::int16_t slot = ctx.store.FindByName(target); slot != 0) {
      found = Found{slot, ctx.store.Get(slot)};
    }
  }
  if (!found) Pause(con, kNotOnFile);
  return found;
}

// Stores the new client. Another desk may have added the same name, taken
// the free slot, filled the file or made it read-only while the questions
// were answered: all of it is looked at again under the exclusive lock, at
// the moment of writing. What keeps the client out, or empty once it is in.
std::string_view WriteNewClient(ActionContext& ctx, Client& client) {
  const files::RecordFiles::Hold writing = ctx.store.Lock(LockMode::kExclusive);
  if (ctx.store.IsReadOnly()) return kReadOnly;
  if (ctx.store.FindByName(client.text(FieldId::kName)) != 0) return kAlreadyOnFile;
  const std::int16_t slot = ctx.store.FreeSlot();
  if (slot == 0) return kFileFull;
  client.set_number(slot);
  ctx.store.Put(slot, client);
  return {};
}

// Blanks the slot of the client the user saw and confirmed, only if it
// still holds exactly that, read again under the exclusive lock: another
// desk may have changed it, removed it, or removed it and put another
// client there, meanwhile. What kept it, or empty once it is blanked.
std::string_view BlankShownClient(ActionContext& ctx, const Found& shown) {
  const files::RecordFiles::Hold writing = ctx.store.Lock(LockMode::kExclusive);
  if (ctx.store.IsReadOnly()) return kReadOnly;
  if (ctx.store.Get(shown.slot) != shown.client) return kChanged;
  ctx.store.Put(shown.slot, Client());
  return {};
}

// The answer to one of the add action's questions, kept in its field.
void Ask(console::Console& con, const ClientField& field, Client& client) {
  std::string answer;
  con.PromptedInput(field.question, answer);
  client.SetText(field.id, answer);
}

}  // namespace

void AddClient(ActionContext& ctx) {
  console::Console& con = ctx.con;
  con.MoveCursor(3, 1);
  // Tell a user whose file cannot take the client before the questions, not
  // after.
  if (!CanChangeFile(ctx)) return;
  if (!ctx.store.HasRoom()) {
    Pause(con, kFileFull);
    return;
  }

  // The name first, alone. As the field keeps it (cut to its width, without
  // trailing blanks) an empty one, or blanks in quotes, leaves: stored, it
  // would leave its slot free for the next addition to overwrite. A second
  // client of one name could never be shown or removed: searches stop at
  // the first.
  Client client;
  Ask(con, Field(FieldId::kName), client);
  const std::string& name = client.text(FieldId::kName);
  if (name.empty()) return;
  if (ctx.store.FindByName(name) != 0) {
    Pause(con, kAlreadyOnFile);
    return;
  }
  for (const FieldId id : kScreenOrder) {
    const ClientField& field = Field(id);
    if (id != FieldId::kName && !field.question.empty()) Ask(con, field, client);
  }

  const std::string_view refusal = WriteNewClient(ctx, client);
  if (!refusal.empty()) Pause(con, refusal);
}

void ShowClient(console::Console& con, const Client& client) {
  con.MoveCursor(kRecordScreenRow, 1);
  for (const FieldId id : kScreenOrder) {
    const ClientField& field = Field(id);
    con.TabTo(field.column);
    con.PrintText(field.label);
    if (id == FieldId::kNumber) {
      con.PrintNumber(client.number());
    } else {
      // Data, never controls: a stored 0Ch must not clear the screen.
      con.PrintGlyphs(client.Stored(id));
    }
    con.EndLine();
  }
}

void RemoveClient(ActionContext& ctx) {
  ctx.con.MoveCursor(3, 1);
  if (!CanChangeFile(ctx)) return;
  const std::optional<Found> found = AskAndFind(ctx, "NAME TO DELETE:");
  if (!found) return;

  console::Console& con = ctx.con;
  ShowClient(con, found->client);
  con.EndLine();
  std::string answer;
  for (;;) {
    con.PromptedInput(" DELETE THIS RECORD (Y/N)", answer);
    if (answer == "N") return;
    if (answer == "Y") break;
  }
  const std::string_view refusal = BlankShownClient(ctx, *found);
  if (!refusal.empty()) Pause(con, refusal);
}

void SearchClient(ActionContext& ctx) {
  ctx.con.MoveCursor(3, 1);
  const std::optional<Found> found = AskAndFind(ctx, "NAME TO SEARCH FOR:");
  if (!found) return;
  ShowClient(ctx.con, found->client);
  std::string ignored;
  ctx.con.PromptedInput("HIT ENTER TO CONTINUE", ignored);
}

void PrintForm(ActionContext& ctx) {
  console::Console& con = ctx.con;
  con.MoveCursor(3, 1);
  std::int16_t number = 0;
  con.PromptedInput("CLIENT # TO PRINT:", number);
  // Enter alone (0) or a number below 1 is the way out, with nothing
  // printed. Past the end the record reads as zero bytes and the form is
  // printed with them: a blank form.
  if (number < 1) return;
  // The client and the header lines as they are now, read as one view;
  // nothing stays locked while the form goes to the printer.
  Client client;
  HeaderLines header;
  {
    const files::RecordFiles::Hold reading = ctx.store.Lock(LockMode::kShared);
    client = ctx.store.Get(number);
    header = ReadConfigFile(ctx.files);
  }

  // A field's bytes are data: the printer keeps their control bytes from
  // acting on a printer or a terminal.
  files::Printer& printer = ctx.printer;
  const FormLine* next = std::begin(kFormLines);
  for (int line = 1; line <= kFormLength; ++line) {
    if (line >= kHeaderLinesFrom) {
      printer.Tab(kFormTab);
      printer.Field(header[static_cast<std::size_t>(line - kHeaderLinesFrom)]);
    } else if (next != std::end(kFormLines) && next->line == line) {
      if (next->indented) printer.Tab(kFormTab);
      if (next->field) {
        printer.Field(client.Stored(*next->field));
      } else {
        printer.Text(next->heading);
      }
      ++next;
    }
    printer.EndLine();
  }
  // The job is named after the client, so that a queue shows whose form it
  // is; a slot without a name by the number that was asked for.
  const std::string& name = client.text(FieldId::kName);
  const bool unnamed = name.find_first_not_of(std::string_view(" \0", 2)) == std::string::npos;
  const std::optional<files::PausedPrinter> paused = printer.EndJob(
      unnamed ? "CLIENT # " + std::to_string(number) : client.Stored(FieldId::kName));
  if (paused) Pause(con, PausedText(*paused));
}

}  // namespace clients
