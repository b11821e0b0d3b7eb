/*
 * Turns text cells into CSV rows: CsvRow passes each cell through CsvCell and puts the separators
 * between them.
 */
#include "line/csv.h"

namespace line {

std::string CsvCell(std::string_view text) {
    std::string cell;
    // Done before quoting, so =A1,"x" first becomes '=A1,"x" and then "'=A1,""x""".
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) cell = "'";
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvRow(const std::vector<std::string>& cells) {
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) row += ',';
        row += CsvCell(cells[i]);
    }
    return row + "\r\n";
}

}  // namespace line
