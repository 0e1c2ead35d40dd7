// A value of a file made to fit its field, as import --fit does for every
// format: what is stored, changed or dropped.
#include "clientdat/fitting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace clientdat {
namespace {

using clients::FieldId;

TEST(FitValueTest, ChangesWhatCanBeKeptAndDropsTheRest) {
  const struct {
    FieldId field;
    std::string value;
    std::optional<std::string> stored;  // UTF-8; nullopt: dropped
    bool changed;
  } cases[] = {
      {FieldId::kPhone, "555-0100", "555-0100", false},
      {FieldId::kPhone, "(555) 0199", "(555) 0199", false},  // fits as it is
      {FieldId::kPhone, "(555) 123-4567", "555-123-4567", true},
      {FieldId::kPhone, "+49 170 1234567", "+491701234567", true},
      {FieldId::kPhone, "+46 8 123 456 78", "+46-812345678", true},
      {FieldId::kPhone, "+1 555 123 4567 89", std::nullopt, true},  // never a digit cut
      {FieldId::kZip, "12345-6789", "12345", true},
      {FieldId::kZip, "SW1A 1AA", std::nullopt, true},
      {FieldId::kStarted, "6/01/1990", "06/01/90", true},
      {FieldId::kStarted, "2024-03-05", "03/05/24", true},
      {FieldId::kStarted, "SPRING 1990", std::nullopt, true},
      {FieldId::kPrice, "$1,200.00", std::nullopt, true},
      {FieldId::kName, "S\u00f8ren \u0141\u00f3d\u017a", "Soren L\u00f3dz",
       true},                                                 // ó is in the code page
      {FieldId::kName, "M\u00fcller", "M\u00fcller", false},  // in the code page
      {FieldId::kStreet, "1234 SOUTH EAST RIVERSIDE DRIVE WEST", "1234 SOUTH EAST RIVERSIDE DRIV",
       true},
      {FieldId::kCity, "\u041a\u0438\u0457\u0432", std::nullopt, true},
      {FieldId::kCity, "TAB\tCITY", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const FittedValue fitted = FitValue(c.field, {c.value, 7, "X", true, {}});
    if (!c.stored) {
      ASSERT_TRUE(fitted.fitting) << c.value;
      EXPECT_TRUE(fitted.fitting->dropped) << c.value;
      EXPECT_EQ(fitted.bytes, "") << c.value;
      continue;
    }
    ASSERT_EQ(fitted.fitting.has_value(), c.changed) << c.value;
    const std::string stored = c.changed ? fitted.fitting->result : c.value;
    EXPECT_EQ(stored, *c.stored) << c.value;
    if (c.changed) {
      EXPECT_FALSE(fitted.fitting->dropped) << c.value;
      EXPECT_EQ(fitted.fitting->line, 7);
    }
  }
}

}  // namespace
}  // namespace clientdat
