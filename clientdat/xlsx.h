// The xlsx format of export and import (xlsx.cpp), and how it shows a
// number cell as text.
#pragma once

#include <string>
#include <string_view>

#include "clientdat/format.h"

namespace clientdat {

const Format& XlsxFormat();

// A number cell's value (as the sheet stores it, "120.5") as its number
// format (code) shows it: as many decimals as the format has ("0.00":
// "120.50"), a percent times 100 ("0%"), a date as MM/DD/YY (the days
// since the sheet's epoch: 1899-12-30, or 1904-01-01), and General the
// shortest way that reads back as the value. Thousands separators and
// currency signs are left out. A value that is no number is given back.
std::string ShownNumber(std::string_view number, std::string_view code, bool date1904);

}  // namespace clientdat
