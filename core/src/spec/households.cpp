/*
 * Supplies the two household tables that are built into the program as byte arrays, looked up by
 * file name, and the field rules that the row readers apply to them: splitting a line at commas,
 * reading a number with a fixed grammar, and reading a person count. Every parser returns the
 * caller's fallback instead of failing, so a malformed field becomes a default value rather than
 * an error. No parser trims white space, so " 5" also gives the fallback.
 */
#include "spec/households.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

// Each table is a byte array with a separate length, so the views below take their size from that
// length and look for no terminator.
extern const unsigned char quelta_households_shelter[];
extern const std::size_t quelta_households_shelter_size;
extern const unsigned char quelta_households_noto[];
extern const std::size_t quelta_households_noto_size;

namespace quelta {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Only the first argument is folded, and only ASCII A–Z, so `lower` must already be lower case:
// "INF" matches "inf", but a comparison against "Inf" never succeeds.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Names compare exactly, so any other name, including one that differs only in letter case, gives
// nullopt. The view points into namespace-scope table data, so it stays valid for the whole run.
std::optional<std::string_view> household_table(std::string_view name) {
  if (name == "noto_households.csv") {
    return std::string_view(reinterpret_cast<const char*>(quelta_households_noto),
                            quelta_households_noto_size);
  }
  if (name == "shelter_households.csv") {
    return std::string_view(reinterpret_cast<const char*>(quelta_households_shelter),
                            quelta_households_shelter_size);
  }
  return std::nullopt;
}

double parse_table_number(std::string_view s, double fallback) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::string_view body = s.substr(i);
  // The sign read above applies here too, so "-Inf" gives negative infinity; "nan" and "-nan" both
  // give the same quiet NaN.
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Check the form first: from_chars alone would accept a prefix.
  std::size_t j = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (j < s.size() && digit(s[j])) ++j, ++int_digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && digit(s[j])) ++j, ++frac_digits;
  }
  // A bare point or a bare sign ("." or "-") has no digits and gives the fallback, while "5." and
  // ".5" pass.
  if (int_digits + frac_digits == 0) return fallback;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < s.size() && digit(s[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return fallback;
  }
  // Anything left over, such as a trailing space or the "x" in "1e5x", gives the fallback.
  if (j != s.size()) return fallback;
  double v = 0;
  // from_chars starts after the sign, so it parses only the magnitude; the sign is applied at the
  // end.
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  // On out_of_range, from_chars leaves v at 0, so strtod supplies the rounded value: "1e400"
  // becomes infinity and "1e-400" becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    const std::string copy(s.substr(i));
    v = std::strtod(copy.c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return fallback;
  }
  return negative ? -v : v;
}

std::uint32_t parse_table_count(std::string_view s, std::uint32_t fallback) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return fallback;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!digit(c)) return fallback;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // The check runs after each digit, so v stays at most 0xFFFFFFFF * 10 + 9 and the 64-bit value
    // cannot wrap. "4294967296" gives the fallback, and so does a minus sign, which is not a
    // digit.
    if (v > 0xFFFFFFFFu) return fallback;
  }
  return static_cast<std::uint32_t>(v);
}

// No quoting is recognised, so a comma always splits. For example, "a,,b" gives three fields with
// an empty middle one, and an empty line gives one empty field.
std::size_t split_fields(std::string_view line, std::string_view* fields, std::size_t max) {
  std::size_t n = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    const std::string_view f = line.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Fields beyond `max` are counted but not stored, so the caller can tell that a line has too
    // many fields.
    if (n < max) fields[n] = f;
    ++n;
    if (comma == std::string_view::npos) return n;
    start = comma + 1;
  }
}

}  // namespace quelta
