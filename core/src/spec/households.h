// Household tables: the two built-in CSV texts by name, and the rules for reading their rows
// (line splitting, field defaults, the number grammar). Placing the households is the world
// build's work; it passes the row-sampling draw in as a callback.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelta {

// The text of a built-in table; the names compare byte for byte.
std::optional<std::string_view> household_table(std::string_view name);

struct HouseholdRow {
  double lat = 0.0;
  double lon = 0.0;
  std::uint32_t people = 1;
  double elderly = 0.3;
  std::string_view district;
  double elev_m = 10.0;
  double coast_m = 5000.0;
};

// A table number: optional sign, then decimal digits with an optional point (digits on at least
// one side) and an optional exponent, or inf, infinity or nan in any letter case. Anything else
// (an empty field, white space) gives `fallback`.
double parse_table_number(std::string_view field, double fallback);
// A person count: decimal digits with an optional leading '+', below 2^32; else `fallback`.
std::uint32_t parse_table_count(std::string_view field, std::uint32_t fallback);

// Splits one line at every comma into at most `max` fields; returns the number of fields the
// line has (which may exceed `max`).
std::size_t split_fields(std::string_view line, std::string_view* fields, std::size_t max);

// Calls `fields(const std::string_view* f)` with the first seven fields of each row line of a
// table, in order. Lines are split at line feeds (a carriage return right before a line feed is
// dropped; a final line feed starts no further line), the first line is skipped, and so are lines
// with fewer than seven fields.
template <class Fields>
void for_each_row_line(std::string_view text, Fields&& fields) {
  std::size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      line = text.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl + 1;
    }
    if (header) {
      header = false;
      continue;
    }
    std::string_view f[7];
    if (split_fields(line, f, 7) < 7) continue;
    fields(static_cast<const std::string_view*>(f));
  }
}

// Reads the rows of a table in order (lines as for `for_each_row_line`). For each line with at
// least seven fields, `keep()` decides whether the row is sampled; a kept row is passed to
// `row(const HouseholdRow&)`. Lines with fewer fields take no draw.
template <class Keep, class Row>
void read_household_rows(std::string_view text, Keep&& keep, Row&& row) {
  for_each_row_line(text, [&](const std::string_view* f) {
    if (!keep()) return;
    HouseholdRow r;
    r.lat = parse_table_number(f[0], 0.0);
    r.lon = parse_table_number(f[1], 0.0);
    r.people = parse_table_count(f[2], 1);
    r.elderly = parse_table_number(f[3], 0.3);
    r.district = f[4];
    r.elev_m = parse_table_number(f[5], 10.0);
    r.coast_m = parse_table_number(f[6], 5000.0);
    row(r);
  });
}

}  // namespace quelta
