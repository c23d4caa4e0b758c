/*
 * Writes floats in shortest round-trip digits: `shortest` pulls the digits and the first digit's
 * exponent out of the scientific form of std::to_chars, and `layout` places them positionally when
 * that exponent lies in [lo, hi] and in exponent form otherwise. append_float writes zeros itself,
 * sign kept, and hands `layout` the magnitude with the sign apart.
 */
#include "util/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quelta {
namespace {

// Shortest digits d1..dn (no trailing zeros) and the decimal exponent E of the first digit.
struct Digits {
  char d[24];
  int n = 0;
  int exp = 0;
};

template <class F>
Digits shortest(F v) {
  // Scientific form without a precision is the shortest form that reads back in F's own width.
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') out.d[out.n++] = *p;
  }
  while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
  ++p;  // 'e'
  bool neg = *p == '-';
  // The scientific form always writes a sign after 'e', '+' or '-', so one character is skipped
  // either way.
  ++p;
  int e = 0;
  for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
  out.exp = neg ? -e : e;
  return out;
}

void layout(std::string& out, bool negative, const Digits& g, int lo, int hi, bool plus_sign) {
  if (negative) out += '-';
  const int n = g.n;
  const int e = g.exp;
  if (e >= lo && e <= hi) {
    if (e < 0) {
      out += "0.";
      // Digits "15" at exponent -3: "0.", two zeros, then "15", giving "0.0015".
      out.append(static_cast<size_t>(-e - 1), '0');
      out.append(g.d, static_cast<size_t>(n));
    } else if (e < n - 1) {
      // Digits "1234" at exponent 1: "12", the point, then "34".
      out.append(g.d, static_cast<size_t>(e + 1));
      out += '.';
      out.append(g.d + e + 1, static_cast<size_t>(n - e - 1));
    } else {
      // Digits "15" at exponent 3: "15", two zeros, then ".0", giving "1500.0".
      out.append(g.d, static_cast<size_t>(n));
      out.append(static_cast<size_t>(e - n + 1), '0');
      out += ".0";
    }
    return;
  }
  out += g.d[0];
  if (n > 1) {
    out += '.';
    out.append(g.d + 1, static_cast<size_t>(n - 1));
  }
  out += 'e';
  if (e < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, std::abs(e));
  out.append(buf, r.ptr);
}

template <class F>
void append_float(std::string& out, F v, int lo, int hi, bool plus_sign) {
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  layout(out, std::signbit(v), shortest(std::fabs(v)), lo, hi, plus_sign);
}

}  // namespace

void append_f64(std::string& out, double v) { append_float(out, v, -5, 15, true); }
void append_f32(std::string& out, float v) { append_float(out, v, -6, 12, true); }
void append_f64_positional(std::string& out, double v) {
  // Bounds spanning every int put any exponent in range, so the exponent form is never taken.
  append_float(out, v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), false);
}

void append_fixed(std::string& out, double v, int decimals) {
  char buf[400];  // the largest double has 309 integer digits
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

}  // namespace quelta
