#include "clients/actions.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/cp437.h"

namespace clients {
namespace {

using FieldOf = files::Field ClientRecord::*;

// The add prompts, in the order asked; the descriptions come before the
// date and the frequency although the record stores them after.
struct Question {
  std::string_view prompt;
  FieldOf field;
};
constexpr std::array<Question, 11> kQuestions{{
    {"NAME OF CLIENT:", &ClientRecord::ClientName},
    {"STREET ADDRESS:", &ClientRecord::StreetAddress},
    {"CITY:", &ClientRecord::City},
    {"ZIP:", &ClientRecord::Zip},
    {"PHONE # :", &ClientRecord::Phone},
    {"QUOTED PRICE:", &ClientRecord::QuotedPrice},
    {"DESCRIPTION OF SERVICE (LINE1):", &ClientRecord::Description1},
    {"                       (LINE2):", &ClientRecord::Description2},
    {"                       (LINE3):", &ClientRecord::Description3},
    {"DATE OF WHEN SERVICE WAS STARTED:", &ClientRecord::DateStarted},
    {"HOW OFTEN WILL WORK BE DONE:", &ClientRecord::HowOften},
}};

// The record display, rows 5 to 16. Every label is 14 characters; a null
// field stands for the client number, shown as a number. "DESTRIPTION" is
// the label users of the program know.
struct DisplayRow {
  int column;
  std::string_view label;
  FieldOf field;
};
constexpr std::array<DisplayRow, 12> kDisplay{{
    {20, "CLIENT #     :", nullptr},
    {20, "NAME:        :", &ClientRecord::ClientName},
    {20, "ADDRESS      :", &ClientRecord::StreetAddress},
    {20, "CITY         :", &ClientRecord::City},
    {20, "ZIP CODE     :", &ClientRecord::Zip},
    {20, "PHONE #      :", &ClientRecord::Phone},
    {20, "QUOTED PRICE :", &ClientRecord::QuotedPrice},
    {6, "DESCRIPTION  :", &ClientRecord::Description1},
    {6, "DESCRIPTION  :", &ClientRecord::Description2},
    {6, "DESTRIPTION  :", &ClientRecord::Description3},
    {20, "DATE STARTED :", &ClientRecord::DateStarted},
    {20, "HOW OFTEN    :", &ClientRecord::HowOften},
}};

constexpr std::string_view kNotOnFile = "NAME NOT ON FILE";
constexpr std::string_view kAlreadyOnFile = "NAME ALREADY ON FILE";
constexpr std::string_view kFileFull = "FILE FULL: NO ROOM FOR ANOTHER CLIENT";
constexpr std::string_view kReadOnly = "FILE IS READ-ONLY: NO CHANGES CAN BE MADE";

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

// Asks for a name and finds its client: the slot, with the record in the
// buffer, or 0 after "NAME NOT ON FILE" and its pause. An empty name is the
// way out of the action: 0 at once, as an empty name would only find a free
// slot.
std::int16_t AskAndFind(ActionContext& ctx, std::string_view prompt) {
  console::Console& con = ctx.con;
  std::string target;
  con.PromptedInput(prompt, target);
  if (target.empty()) return 0;
  const std::int16_t slot = ctx.store.FindByName(target);
  if (slot == 0) Pause(con, kNotOnFile);
  return slot;
}

}  // namespace

void AddClient(ActionContext& ctx) {
  console::Console& con = ctx.con;
  con.MoveCursor(3, 1);
  // Tell a user whose file cannot take the client before the eleven
  // questions, not after.
  if (!CanChangeFile(ctx)) return;
  if (!ctx.store.HasRoom()) {
    Pause(con, kFileFull);
    return;
  }

  // The answers are kept apart from the record buffer, which the name and
  // free-slot searches below read records into.
  std::array<std::string, kQuestions.size()> answers;
  con.PromptedInput(kQuestions[0].prompt, answers[0]);
  // The name as the field would keep it: cut to its width, and as searches
  // compare it, without trailing blanks.
  const std::string_view name = TrimRight(
      std::string_view(answers[0]).substr(0, ctx.store.record().ClientName.width()));
  // An empty name (or blanks in quotes) leaves: stored, it would leave its
  // slot free for the next addition to overwrite.
  if (name.empty()) return;
  // A second client of one name could never be shown or removed: searches
  // stop at the first.
  if (ctx.store.FindByName(name) != 0) {
    Pause(con, kAlreadyOnFile);
    return;
  }
  for (std::size_t i = 1; i < kQuestions.size(); ++i) {
    con.PromptedInput(kQuestions[i].prompt, answers[i]);
  }

  const std::int16_t slot = ctx.store.SlotForAddition();
  const ClientRecord& record = ctx.store.record();
  for (std::size_t i = 0; i < kQuestions.size(); ++i) {
    files::AssignField(record.*kQuestions[i].field, answers[i]);
  }
  ctx.store.Add(slot);
}

void ShowClient(console::Console& con, const ClientRecord& record) {
  con.MoveCursor(5, 1);
  for (const DisplayRow& row : kDisplay) {
    con.TabTo(row.column);
    con.PrintText(row.label);
    if (row.field == nullptr) {
      con.PrintNumber(files::DecodeInt16(record.ClientNumber.text()));
    } else {
      // Data, never controls: a stored 0Ch must not clear the screen.
      con.PrintGlyphs((record.*row.field).text());
    }
    con.EndLine();
  }
}

void RemoveClient(ActionContext& ctx) {
  ctx.con.MoveCursor(3, 1);
  if (!CanChangeFile(ctx)) return;
  const std::int16_t slot = AskAndFind(ctx, "NAME TO DELETE:");
  if (slot == 0) return;

  console::Console& con = ctx.con;
  ShowClient(con, ctx.store.record());
  con.EndLine();
  std::string answer;
  for (;;) {
    con.PromptedInput(" DELETE THIS RECORD (Y/N)", answer);
    if (answer == "N") return;
    if (answer == "Y") break;
  }
  ctx.store.ClearBuffer();
  ctx.store.Write(slot);
}

void SearchClient(ActionContext& ctx) {
  ctx.con.MoveCursor(3, 1);
  if (AskAndFind(ctx, "NAME TO SEARCH FOR:") == 0) return;
  ShowClient(ctx.con, ctx.store.record());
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
  ctx.store.Read(number);

  files::Printer& printer = ctx.printer;
  const ClientRecord& r = ctx.store.record();
  const auto empty = [&](int lines) {
    for (int i = 0; i < lines; ++i) printer.EndLine();
  };
  const auto line = [&](std::string_view text) {
    printer.Text(text);
    printer.EndLine();
  };
  // A field's bytes are data: the printer keeps their control bytes from
  // acting on a printer or a terminal.
  const auto value = [&](const files::Field& field) {
    printer.Field(field.text());
    printer.EndLine();
  };
  const auto indented = [&](const files::Field& field) {
    printer.Tab(30);
    value(field);
  };

  empty(4);                                // lines 1-4
  indented(r.ClientName);                  // 5
  indented(r.StreetAddress);               // 6
  indented(r.Phone);                       // 7
  empty(6);                                // 8-13
  line("DESCRIPTION OF SERVICE:");         // 14
  empty(2);                                // 15-16
  value(r.Description1);                   // 17
  value(r.Description2);                   // 18
  value(r.Description3);                   // 19
  empty(5);                                // 20-24
  line("QUOTED PRICE:");                   // 25
  empty(1);                                // 26
  value(r.QuotedPrice);                    // 27
  empty(4);                                // 28-31
  line("DATE WORK WAS/WILL BE STARTED:");  // 32
  empty(1);                                // 33
  value(r.DateStarted);                    // 34
  empty(4);                                // 35-38
  line("HOW OFTEN WORK IS DONE:");         // 39
  empty(1);                                // 40
  value(r.HowOften);                       // 41
  empty(13);                               // 42-54
  indented(ctx.header.Line1);              // 55
  indented(ctx.header.Line2);              // 56
  indented(ctx.header.Line3);              // 57
  indented(ctx.header.Line4);              // 58
  // The job is named after the client, so that a queue shows whose form it
  // is; a slot without a name by the number that was asked for.
  const std::string_view name = r.ClientName.text();
  const bool unnamed = name.find_first_not_of(std::string_view(" \0", 2)) == std::string_view::npos;
  const std::optional<files::PausedPrinter> paused =
      printer.EndJob(unnamed ? "CLIENT # " + std::to_string(number) : std::string(name));
  if (paused) Pause(con, PausedText(*paused));
}

}  // namespace clients
