/*
 * Works in two passes, because no row can be padded before the widest cell of each column is
 * known: the first cleans and measures the cells, the second prints them.
 */
#include "table_output.h"

#include "common/terminal_text.h"

#include <algorithm>
#include <iostream>

namespace velto::cli {
namespace {

// Code points in valid UTF-8: every byte except continuation bytes starts one.
std::size_t width(std::string_view text) {
    // "é" is the bytes C3 A9; A9 masked with C0 gives 80 and is not counted, so the width is 1.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

void print_columns(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        auto& shown = cells.emplace_back();
        for (std::size_t column = 0; column < row.size(); ++column) {
            shown.push_back(terminal_safe(row[column]));
            // Rows may differ in length; a new column starts at width 0.
            widths.resize(std::max(widths.size(), column + 1));
            widths[column] = std::max(widths[column], width(shown.back()));
        }
    }
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                // Cannot go below zero, since the maximum was taken over these same cleaned cells.
                // Width 3 in a column of 8 gets 7 blanks.
                line.append(widths[column] - width(row[column]) + 2, ' ');
            }
        }
        std::cout << line << '\n';
    }
}

} // namespace velto::cli
