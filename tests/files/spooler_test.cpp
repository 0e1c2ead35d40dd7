// What the spooler's commands name and what its lpstat answers mean, on
// answers as lpstat gives them in the C locale.
#include "files/spooler.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace files {
namespace {

TEST(Spooler, TheQueueAndServerACommandNames) {
  const struct {
    std::vector<std::string> args;
    std::string name, server;
  } cases[] = {
      {{"lp", "-s"}, "", ""},
      {{"lp", "-d", "office"}, "office", ""},
      {{"/usr/bin/lp", "-doffice", "-h", "print:631"}, "office", "print:631"},
      {{"lp", "-d", "office/draft"}, "office", ""},
      {{"lp", "-d", "first", "-d", "second"}, "second", ""},
      {{"lp", "-P", "office"}, "", ""},  // lp's -P is a page list
      {{"lpr", "-P", "office", "-Hprint"}, "office", "print"},
      {{"lpr", "-d", "office"}, "", ""},
      {{"lp", "-d"}, "", ""},  // no value: lp refuses it itself
  };
  for (const auto& c : cases) {
    const Destination d = DestinationOf(c.args, SpoolerOf(c.args.front()));
    EXPECT_EQ(d.name, c.name) << c.args.back();
    EXPECT_EQ(d.server, c.server) << c.args.back();
  }
  EXPECT_EQ(DestinationOf({"capture", "-d", "office"}, Spooler::kNone).name, "");
}

TEST(Spooler, TheDefaultDestination) {
  using Kind = DefaultDestination::Kind;
  const struct {
    const char* answer;
    Kind kind;
    const char* name;
  } cases[] = {
      {"system default destination: office\n", Kind::kNamed, "office"},
      {"system default destination: office/draft\n", Kind::kNamed, "office"},
      {"no system default destination\n", Kind::kNone, ""},
      {"lpstat: error - LPDEST environment variable names non-existent destination \"x\".\n",
       Kind::kUnknown, ""},
      {"system default destination: \n", Kind::kUnknown, ""},
      {"", Kind::kUnknown, ""},
  };
  for (const auto& c : cases) {
    const DefaultDestination d = ParseDefaultDestination(c.answer);
    EXPECT_EQ(d.kind, c.kind) << c.answer;
    EXPECT_EQ(d.name, c.name) << c.answer;
  }
}

TEST(Spooler, APausedOrRejectingQueueAndItsReason) {
  const std::string disabled =
      "printer office disabled since Sun Jan  3 02:25:22 2027 -\n\tout of toner \n";
  const std::string idle = "printer office is idle.  enabled since Sun Jan  3 02:25:22 2027\n";
  const std::string two =
      "printer forms now printing forms-3.  enabled since Sun Jan  3 02:25:22 2027\n"
      "printer office disabled since Sun Jan  3 02:25:22 2027 -\n\t\x1b[2Jjammed\n";
  const std::string no_reason = "printer office disabled since Sun Jan  3 02:25:22 2027 -\n";
  EXPECT_EQ(PausedReason(disabled, "office"), "out of toner");
  EXPECT_EQ(PausedReason(disabled, "OFFICE"), "out of toner") << "names regardless of case";
  EXPECT_EQ(PausedReason(idle, "office"), std::nullopt);
  EXPECT_EQ(PausedReason(two, "forms"), std::nullopt);
  EXPECT_EQ(PausedReason(two, "office"), "?[2Jjammed") << "a reason is plain text";
  EXPECT_EQ(PausedReason(no_reason, "office"), "");
  EXPECT_EQ(PausedReason(disabled, "offic"), std::nullopt);
  EXPECT_EQ(PausedReason("", "office"), std::nullopt);

  EXPECT_EQ(RejectingReason("office not accepting requests since Sun Jan  3 02:25:22 2027 -\n"
                            "\tclosed for repair\n",
                            "office"),
            "closed for repair");
  EXPECT_EQ(RejectingReason("office accepting requests since Sun Jan  3 02:25:22 2027\n", "office"),
            std::nullopt);
  EXPECT_EQ(RejectingReason(disabled, "office"), std::nullopt) << "a pause is not a refusal";
}

}  // namespace
}  // namespace files
