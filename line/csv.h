// CSV as spreadsheets read it (RFC 4180, CRLF line ends). A cell a
// spreadsheet would take for a formula (= + - @, or a tab or carriage
// return that hides one) gets a leading ' so it shows as the text it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace line {

// One cell: quoted when it holds a comma, quote or line break.
std::string CsvCell(std::string_view text);
// Cells joined with commas, ended with CRLF.
std::string CsvRow(const std::vector<std::string>& cells);

}  // namespace line
