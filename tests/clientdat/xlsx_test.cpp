#include "clientdat/xlsx.h"

#include <gtest/gtest.h>

#include <string>

namespace clientdat {
namespace {

// A number cell as a sheet shows it, for the formats that clientdat's own
// export and LibreOffice's and Gnumeric's saves give, and those a user may
// type.
TEST(XlsxNumberTest, ShowsANumberAsItsFormatDoes) {
  struct Case {
    const char* value;
    const char* code;
    bool date1904;
    std::string shown;
  };
  const Case cases[] = {
      {"120.5", "0.00", false, "120.50"},
      {"45", "0.00", false, "45.00"},
      {"0", "0", false, "0"},
      {"12", "General", false, "12"},
      {"0.1", "General", false, "0.1"},
      {"120.5", "", false, "120.5"},
      {"1234.5", "#,##0.00", false, "1234.50"},
      {"45", "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)", false, "45.00"},
      {"0.125", "0.0%", false, "12.5%"},
      {"33025", "mm-dd-yy", false, "06/01/90"},
      {"33025.75", "[$-409]m/d/yy\\ h:mm;@", false, "06/01/90"},
      {"36885", "MM/DD/YYYY", false, "12/25/00"},
      {"60", "mm-dd-yy", false, "02/29/00"},
      {"59", "mm-dd-yy", false, "02/28/00"},
      {"33025", "yyyy-mm-dd", true, "06/02/94"},
      {" 7 ", "0", false, "7"},
      {"#N/A", "0.00", false, "#N/A"},
      // Where a number's own digits are not what the format shows: more
      // decimals than it has, too many digits, a sign, a leading zero.
      {"1.005", "0.00", false, "1.00"},
      {"2.5", "0", false, "2"},
      {"1234567890123456", "0", false, "1234567890123456"},
      {"123456789012345", "0.0", false, "123456789012345.0"},
      {"-5", "0.00", false, "-5.00"},
      {"-0", "General", false, "0"},
      {"007", "General", false, "7"},
      {"1.50", "General", false, "1.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownNumber(c.value, c.code, c.date1904), c.shown) << c.value << " as " << c.code;
  }
}

}  // namespace
}  // namespace clientdat
