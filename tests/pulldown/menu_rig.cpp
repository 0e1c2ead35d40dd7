#include "tests/pulldown/menu_rig.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "base/cp437.h"
#include "tests/support/pictures.h"

namespace menu_test {
namespace {

constexpr std::chrono::milliseconds kGap{20};

struct Row {
  const char* text;
  std::int16_t hot;
  std::int16_t enabled;
  std::int16_t toggle;
};

void Fill(pulldown::MenuTable& table, int t, std::int16_t width, std::initializer_list<Row> rows) {
  table.menu_width[t] = width;
  table.item_count[t] = static_cast<std::int16_t>(rows.size());
  int i = 0;
  for (const Row& row : rows) {
    ++i;
    table.item_text[t][i] = row.text;
    table.item_hot_pos[t][i] = row.hot;
    table.item_enabled[t][i] = row.enabled;
    table.item_toggle[t][i] = row.toggle;
  }
}

char Letter(std::uint8_t attr) {
  switch (attr) {
    case 0x17: return '.';
    case 0x70: return 'n';
    case 0x7F: return 'h';
    case 0x07: return 's';
    case 0x0F: return 'H';
    case 0x78: return 'd';
    case 0x08: return '_';
    default: return '?';
  }
}

}  // namespace

void RecordingBackend::Present(const backend::Frame& frame) {
  frames.push_back(frame.grid);
  HeadlessBackend::Present(frame);
}

std::optional<backend::InputEvent> RecordingBackend::NextEvent(
    std::optional<backend::Clock::time_point> deadline) {
  std::optional<backend::InputEvent> event = HeadlessBackend::NextEvent(deadline);
  if (event) {
    // A step runs once, before its event is first handed out.
    if (auto step = before_event.extract(handed_out_)) step.mapped()();
    ++handed_out_;
  }
  return event;
}

void RecordingBackend::PutBack(backend::InputEvent event) {
  --handed_out_;
  HeadlessBackend::PutBack(std::move(event));
}

void LoadMini(std::string& bar, pulldown::MenuTable& table) {
  bar = " File Options  Run   Help";
  table = pulldown::MenuTable{};
  for (int t = 1; t <= pulldown::kMaxTitles; ++t) table.title_hot_pos[t] = 1;
  table.title_hot_pos[3] = 2;
  Fill(table, 1, 8,
       {{"New", 1, 1, 0},
        {" Open ", 1, 1, 0},
        {"~", 2, 0, 1},
        {"Save", 1, 0, 0},
        {"Exit", 2, 1, 0}});
  Fill(table, 2, 9,
       {{"Wrap", 1, 1, 1},
        {"Bold", 1, 1, -1},
        {"~", 0, 1, 0},
        {"Left", 1, 1, 2},
        {"Right", 1, 1, -2},
        {"Centre", 1, 1, -2}});
  Fill(table, 3, 0, {});
  Fill(table, 4, 7, {{"About", 1, 1, 0}});
}

void LoadSystem(std::string& bar, pulldown::MenuTable& table) {
  bar = "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    ";
  table = pulldown::MenuTable{};
  for (int t = 1; t <= pulldown::kMaxTitles; ++t) table.title_hot_pos[t] = 1;
  Fill(table, 1, 17, {{"Add a New Client", 1, 1, 0}});
  Fill(table, 2, 16, {{"Remove a Client", 1, 1, 0}});
  Fill(table, 3, 15, {{"Search by Name", 1, 1, 0}});
  Fill(table, 4, 11, {{"Print Form", 1, 1, 0}});
  Fill(table, 5, 5, {{"Quit", 1, 1, 0}});
}

Rig::Rig(Menus menus) {
  auto backend = std::make_unique<RecordingBackend>();
  // Taken before the move, which empties the local pointer; valid as long as con_ owns the back
  // end.
  backend_ = backend.get();
  con_ = std::make_unique<console::Console>(std::move(backend), "");
  con_->grid().Fill(kBackground);
  if (menus == Menus::kMini) {
    LoadMini(bar, table);
  } else {
    LoadSystem(bar, table);
  }
  settings = pulldown::MenuSettings{};
  // In hex 70, 7F, 07 and 78, the values Letter shows as n, h, s and d.
  settings.attrs = pulldown::MenuAttrs{112, 127, 7, 120};
  settings.box_effect = 4;
  settings.sound_on = true;
  settings.mouse_on = true;
  settings.close_on_exit = true;
}

std::chrono::milliseconds Rig::NextGap() {
  // Reading the flag also clears it, so in "+L3,7 ^3,7" the drag has no gap but the release has 20
  // ms again.
  return std::exchange(together_, false) ? std::chrono::milliseconds{0} : kGap;
}

Rig& Rig::Keys(std::string_view typed) {
  for (const char c : typed) {
    backend_->Type(std::string_view(&c, 1), NextGap());
    ++scripted_;
  }
  return *this;
}

Rig& Rig::Key(std::uint8_t scan) {
  backend_->Extended(scan, NextGap());
  ++scripted_;
  return *this;
}

Rig& Rig::Mouse(int col, int row, std::uint8_t buttons) {
  backend_->Mouse(col, row, buttons, NextGap());
  ++scripted_;
  return *this;
}

Rig& Rig::DriverClick(int col, int row) {
  backend_->before_event[scripted_] = [this, col, row] {
    con_->mouse().Apply(backend::MouseEvent{col, row, kLeftButton});
    con_->mouse().Apply(backend::MouseEvent{col, row, kNone});
  };
  return *this;
}

void Rig::MouseBeforeCall(int col, int row, std::uint8_t buttons) {
  Mouse(col, row, buttons);
  // Takes the report in now, so the button state exists when Call starts; an event queued earlier
  // would be taken instead.
  con_->WaitForInput();
}

Rig& Rig::Script(std::string_view script) {
  static const std::map<std::string_view, std::uint8_t> kScans = {
      {"Up", kUp},     {"Down", kDown}, {"Left", kLeft}, {"Right", kRight},
      {"F1", kF1},     {"Home", kHome}, {"End", kEnd},   {"PgUp", kPgUp},
      {"PgDn", kPgDn}, {"Ins", kIns},   {"Del", kDel}};
  // "c,r" -> column and row.
  const auto place = [](std::string_view text, int& col, int& row) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) throw std::invalid_argument(std::string(text));
    col = std::stoi(std::string(text.substr(0, comma)));
    row = std::stoi(std::string(text.substr(comma + 1)));
  };
  std::size_t pos = 0;
  while (pos < script.size()) {
    if (script[pos] == ' ') {
      ++pos;
      continue;
    }
    const std::size_t end = std::min(script.find(' ', pos), script.size());
    std::string_view token = script.substr(pos, end - pos);
    pos = end;
    if (token.size() > 1 && token[0] == '+') {
      together_ = true;
      token.remove_prefix(1);
    }
    int col = 0;
    int row = 0;
    if (token.size() == 1) {
      Keys(token);
    } else if (token == "Enter") {
      Keys("\r");
    } else if (token == "Esc") {
      Keys("\x1b");
    } else if (token == "Freeze") {
      RightClick();
    } else if (const auto scan = kScans.find(token); scan != kScans.end()) {
      Key(scan->second);
    } else if (token[0] == 'L') {
      place(token.substr(1), col, row);
      Mouse(col, row, kLeftButton);
    } else if (token[0] == '^') {
      place(token.substr(1), col, row);
      Mouse(col, row, kNone);
    } else if (token[0] == 'T') {
      place(token.substr(1), col, row);
      DriverClick(col, row);
    } else if (token.size() == 6 && token.substr(0, 5) == "Meta+") {
      // What an 8-bit meta key sends: the letter with its top bit set, as
      // the terminal back end passes it on (a text key with its byte).
      const char32_t text = static_cast<unsigned char>(token[5]) | 0x80u;
      backend_->Push(backend::KeyEvent{base::UnicodeToCp437(text).value_or(0), 0, false, text},
                     NextGap());
      ++scripted_;
    } else if (token[0] == 'B' && token.find(':') != std::string_view::npos) {
      const auto colon = token.find(':');
      const int buttons = std::stoi(std::string(token.substr(1, colon - 1)));
      place(token.substr(colon + 1), col, row);
      Mouse(col, row, static_cast<std::uint8_t>(buttons));
    } else {
      throw std::invalid_argument("unknown script token " + std::string(token));
    }
  }
  return *this;
}

void Rig::Call() {
  const pulldown::MenuChoice choice =
      pulldown::PullDown(*con_, bar, settings, table, menu, item < 0);
  menu = choice.menu;
  item = choice.item;
}

std::vector<double> Rig::ToneStarts() const {
  std::vector<double> starts;
  for (const auto& tone : backend_->tones()) {
    if (tone.hz > 0) starts.push_back(tone.hz);
  }
  return starts;
}

int Rig::ErrorSounds() const {
  const std::vector<double> starts = ToneStarts();
  int sounds = 0;
  // Written as i + 1 because size - 1 would wrap around on an empty list. Tones 700, 880, 700, 880
  // give 2: the middle pair is in the wrong order.
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    if (starts[i] == 700 && starts[i + 1] == 880) ++sounds;
  }
  return sounds;
}

void RunCase(const Case& c) {
  SCOPED_TRACE(std::string(c.name) + " [" + c.script + "]");
  Rig rig;
  rig.menu = c.start;
  if (c.setup) c.setup(rig);
  rig.Script(c.script);
  try {
    rig.Call();
  } catch (const headless::ScriptExhausted&) {
    ADD_FAILURE() << "the call waited for more events than scripted";
    return;
  }
  EXPECT_EQ(rig.menu, c.menu);
  EXPECT_EQ(rig.item, c.item);
  EXPECT_EQ(rig.ErrorSounds(), c.sounds);
  EXPECT_THROW(rig.con().WaitForInput(), headless::ScriptExhausted) << "events left unread";
  if (c.check) c.check(rig);
}

std::string Picture(const backend::CellGrid& grid, int top, int left, int bottom, int right) {
  std::string out;
  for (int r = top; r <= bottom; ++r) {
    std::string letters;
    for (int c = left; c <= right; ++c) {
      const backend::Cell& cell = grid.at(r, c);
      out += cell.ch == 7 ? '*' : testing_support::Text(grid, r, c, r, c)[0];
      letters += Letter(cell.attr);
    }
    out += '|';
    out += letters;
    out += '\n';
  }
  return out;
}

std::string Untouched(int rows, int cols) {
  std::string line = std::string(static_cast<std::size_t>(cols), '.');
  // The right side is built before it is appended, so 3 columns give "...|...". One string serves
  // both halves because the background character and the letter for 17h are both dots.
  line += '|' + line + '\n';
  std::string out;
  for (int r = 0; r < rows; ++r) out += line;
  return out;
}

}  // namespace menu_test
