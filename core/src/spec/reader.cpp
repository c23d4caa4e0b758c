/*
 * Implements a JSON reader over one text held as begin, end and a cursor p. Each typed read
 * (read_f64, read_u32, read_bool, read_string, read_variant) uses peek_ws to reach the next
 * non-space character, checks it, and then either consumes one value or throws a Failure that
 * holds a message and a byte index. Callers walk containers with next_element or next_key in a
 * loop, then call close_array or close_object, and enter counts nesting depth against depth_left.
 * place_message later turns a Failure's index into a line and column. A string without escapes
 * comes back as a view of the input; an escaped one comes back as a view of the shared scratch
 * buffer.
 */
#include "spec/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "util/number_format.h"

namespace quelta::reader {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence starting at p (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  std::size_t n;
  std::uint32_t cp;
  // The lead-byte ranges already exclude the overlong two-byte leads 0xC0 and 0xC1 and any lead
  // above 0xF4. The check after the loop rejects the remaining overlong forms, surrogates and code
  // points above 0x10FFFF; for example, ED A0 80 decodes to 0xD800 and gives 0.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, so nothing is read past `end`.
  if (static_cast<std::size_t>(end - p) < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && cp < 0x10000) ||
      cp > 0x10FFFF) {
    return 0;
  }
  return n;
}

}  // namespace

// A string as an error message quotes it: between double quotes, with quotes, backslashes and
// control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 16) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Integers show the value they hold, except big_int, which has no 64-bit form and is shown by its
// original digits. The result appears in messages such as "invalid value: integer `-1`, expected
// u32".
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::unsigned_int:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::negative_int:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::big_int:
      return "integer `" + std::string(n.text) + "`";
    case Number::floating: {
      std::string s = "floating point `";
      append_f64_positional(s, n.f);
      return s + "`";
    }
  }
  return {};
}

std::string place_message(std::string_view text, const Failure& f) {
  const std::size_t i = std::min(f.index, text.size());
  const std::string_view before = text.substr(0, i);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return f.message + " at line " + std::to_string(line) + " column " +
         std::to_string(i - line_start);
}

// Throws and so never returns. The index is the cursor itself, which most callers have already
// moved past the offending character.
void Reader::fail(std::string message) const {
  throw Failure{std::move(message), static_cast<std::size_t>(p - begin)};
}

// Points one byte past the cursor, clamped to the end, so an error about the character under the
// cursor reports the column just after it; at index 0 the Failure index is 1. Never returns.
void Reader::fail_peek(std::string message) const {
  const std::size_t i =
      std::min(static_cast<std::size_t>(p - begin) + 1, static_cast<std::size_t>(end - begin));
  throw Failure{std::move(message), i};
}

// Reads the scalar at the current place to name what was found; arrays and objects are named
// without being read.
void Reader::fail_invalid_type(std::string_view expected) {
  const int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
      ++p;
      expect_ident("ull");
      found = "null";
      break;
    case 't':
      ++p;
      expect_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      ++p;
      expect_ident("alse");
      found = "boolean `false`";
      break;
    case '"':
      ++p;
      found = "string " + quoted(parse_string());
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        found = describe_number(parse_number());
      } else {
        // A character that starts no value gives "expected value" instead of an invalid-type
        // message.
        fail_peek("expected value");
      }
  }
  // The scalar has been consumed, so the error index lies after it. For example, reading f64 at
  // "\"x\"" gives "invalid type: string \"x\", expected f64" with the index after the closing
  // quote. A malformed scalar fails inside its own parser with that parser's message instead.
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

// A closing bracket, or a comma, is consumed first, so the error index lands after it.
void Reader::fail_invalid_length(std::size_t k, std::string_view expected) {
  close_array_after_failure();
  fail("invalid length " + std::to_string(k) + ", expected " + std::string(expected));
}

// The cursor moves past each character before comparing it, so for "nul!" the error index falls
// after the '!'. Running out of text first gives the EOF message.
void Reader::expect_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (p == end) fail("EOF while parsing a value");
    if (*p++ != *rest) fail("expected ident");
  }
}

// Called with the cursor just after the opening quote; returns with it just after the closing
// quote.
std::string_view Reader::parse_string() {
  // Fast path: no escapes, so the text is a view of the input.
  const char* start = p;
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      std::string_view s(start, static_cast<std::size_t>(p - start));
      ++p;
      return s;
    }
    // The first backslash ends the fast path. The bytes read so far are copied into scratch, and
    // the slow loop below continues from the same place.
    if (c == '\\') break;
    // The cursor steps past the bad byte first, so the error index falls after it.
    if (c < 0x20) {
      ++p;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A non-ASCII byte must start a well-formed sequence, which is checked in full and skipped as
    // one unit.
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                          reinterpret_cast<const unsigned char*>(end));
      if (n == 0) {
        ++p;
        fail("invalid unicode code point");
      }
      p += n;
    } else {
      ++p;
    }
  }
  // The loop above ends both when the text runs out and when a backslash breaks it; only running
  // out fails here.
  if (p == end) fail("EOF while parsing a string");

  scratch.assign(start, p);
  while (true) {
    if (p == end) fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      ++p;
      // The returned view refers to scratch, so the next escaped string this reader parses
      // overwrites it. read_string copies the text for this reason.
      return scratch;
    }
    if (c < 0x20) {
      ++p;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                          reinterpret_cast<const unsigned char*>(end));
      if (n == 0) {
        ++p;
        fail("invalid unicode code point");
      }
      scratch.append(p, n);
      p += n;
      continue;
    }
    if (c != '\\') {
      scratch += static_cast<char>(c);
      ++p;
      continue;
    }
    ++p;
    if (p == end) fail("EOF while parsing a string");
    const char e = *p++;
    switch (e) {
      case '"':
        scratch += '"';
        break;
      case '\\':
        scratch += '\\';
        break;
      case '/':
        scratch += '/';
        break;
      case 'b':
        scratch += '\b';
        break;
      case 'f':
        scratch += '\f';
        break;
      case 'n':
        scratch += '\n';
        break;
      case 'r':
        scratch += '\r';
        break;
      case 't':
        scratch += '\t';
        break;
      case 'u': {
        auto hex4 = [this]() -> std::uint32_t {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (p == end) fail("EOF while parsing a string");
            const int h = hex_value(*p++);
            if (h < 0) fail("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return v;
        };
        std::uint32_t cp = hex4();
        // A low surrogate with no high surrogate before it is rejected.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') {
            fail("unexpected end of hex escape");
          }
          p += 2;
          const std::uint32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        fail("invalid escape");
    }
  }
}

// Checks the JSON number grammar and gathers three values without converting. sig is the integer
// part while it fits in 64 bits; too_long is set once it doesn't. mantissa holds all integer and
// fraction digits while one more still fits; mantissa_exact becomes false after that. exp10 is
// minus one per fraction digit plus the exponent. For "12.5e3": sig 12, mantissa 125, exp10 = -1 +
// 3 = 2. Every caller has already seen '-' or a digit under the cursor.
Reader::NumberForm Reader::scan_number() {
  NumberForm f;
  f.start = p;
  f.negative = *p == '-';
  if (f.negative) ++p;
  if (p == end) fail("EOF while parsing a value");
  // The largest m for which m * 10 + 9 still fits in 64 bits, so add_digit never wraps.
  constexpr std::uint64_t kMantissaRoom = (std::numeric_limits<std::uint64_t>::max() - 9) / 10;
  auto add_digit = [&f](char c) {
    // Digits after the mantissa fills are dropped without adjusting exp10, so parse_number uses
    // the mantissa only while mantissa_exact holds.
    if (f.mantissa > kMantissaRoom) {
      f.mantissa_exact = false;
    } else {
      f.mantissa = f.mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    }
  };
  const char first = *p++;
  if (first == '0') {
    // A leading zero may not be followed by another digit, so "01" fails, with the index after the
    // '1'.
    if (p < end && is_digit(*p)) fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    f.sig = static_cast<std::uint64_t>(first - '0');
    f.mantissa = f.sig;
    while (p < end && is_digit(*p)) {
      const std::uint64_t d = static_cast<std::uint64_t>(*p - '0');
      // Set once sig would pass 2^64 - 1. sig then keeps its last value, and only too_long records
      // the overflow.
      if (!f.too_long && (f.sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)) {
        f.too_long = true;
      }
      if (!f.too_long) f.sig = f.sig * 10 + d;
      add_digit(*p);
      ++p;
    }
  } else {
    fail("invalid number");
  }
  if (p < end && *p == '.') {
    f.is_float = true;
    ++p;
    // A point needs at least one digit after it, so "1." and "1.e5" fail.
    if (p == end) fail_peek("EOF while parsing a value");
    if (!is_digit(*p)) fail_peek("invalid number");
    while (p < end && is_digit(*p)) {
      add_digit(*p);
      --f.exp10;
      ++p;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    f.is_float = true;
    ++p;
    bool negative_exp = false;
    if (p < end && (*p == '+' || *p == '-')) negative_exp = *p++ == '-';
    if (p == end) fail("EOF while parsing a value");
    // A missing exponent digit, as in "1ex", fails with the index after the offending character.
    if (!is_digit(*p)) {
      ++p;
      fail("invalid number");
    }
    std::int32_t e = 0;
    while (p < end && is_digit(*p)) {
      // Digits stop accumulating once e reaches 100000, so e stays at most 999999 and a huge
      // exponent cannot overflow int32.
      if (e < 100000) e = e * 10 + (*p - '0');
      ++p;
    }
    f.exp10 += negative_exp ? -e : e;
  }
  return f;
}

// Classifies the scanned form. A non-negative integer that fits u64 is unsigned_int; a negative
// one down to -2^63 is negative_int; any other integer is big_int, which keeps its text; anything
// with a point or exponent, or "-0", is floating. Only big_int and floating get a value in f.
Number Reader::parse_number() {
  const NumberForm f = scan_number();
  Number n{};
  // "-0" is no integer: it reads as the float -0.0.
  const bool integer = !f.is_float && (f.sig != 0 || !f.negative || f.too_long);
  if (integer && !f.too_long) {
    if (!f.negative) {
      n.kind = Number::unsigned_int;
      n.u = f.sig;
      return n;
    }
    if (f.sig <= (std::uint64_t{1} << 63)) {
      n.kind = Number::negative_int;
      // ~sig + 1 negates in unsigned arithmetic, so sig = 2^63 yields INT64_MIN.
      // "-9223372036854775809" fails the test above and becomes big_int.
      n.i = static_cast<std::int64_t>(~f.sig + 1);
      return n;
    }
  }
  n.kind = integer ? Number::big_int : Number::floating;
  // The text view points into the input, so it is valid only as long as the input text is.
  if (integer) n.text = std::string_view(f.start, static_cast<std::size_t>(p - f.start));
  // Most description numbers have few digits: an exact integer and an exact power of ten give
  // the correctly rounded value with one operation.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // For example, "0.1" has mantissa 1 and exp10 -1, giving 1 / 1e1. A mantissa above 2^53 or an
  // exponent beyond ±22 cannot be taken exactly as a double, so that text goes to from_chars
  // instead.
  if (f.mantissa_exact && f.mantissa <= (std::uint64_t{1} << 53) && f.exp10 >= -22 &&
      f.exp10 <= 22) {
    const double m = static_cast<double>(f.mantissa);
    const double v = f.exp10 < 0 ? m / kPow10[-f.exp10] : m * kPow10[f.exp10];
    n.f = f.negative ? -v : v;
    return n;
  }
  // from_chars reads the same text the scanner accepted, sign included.
  auto r = std::from_chars(f.start, p, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero or a subnormal; overflow is an error, except for an integer, which
    // other shapes still name by its digits: only reading it as f64 fails.
    std::string copy(f.start, p);
    // strtod is needed because from_chars leaves n.f unset when the value is out of range.
    n.f = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(n.f) && !integer) fail("number out of range");
  }
  return n;
}

// Consumes exactly one value of any kind, checking its syntax with the same messages as the typed
// reads. The string `open` holds one '[' or '{' for each container not yet closed.
void Reader::skip_value() {
  // Skipped values are not typed, so they do not count towards the nesting limit; an explicit
  // stack of open brackets keeps deep values off the call stack.
  std::string open;
  while (true) {
    int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1:
        fail_peek("EOF while parsing a value");
      case 'n':
        ++p;
        expect_ident("ull");
        break;
      case 't':
        ++p;
        expect_ident("rue");
        break;
      case 'f':
        ++p;
        expect_ident("alse");
        break;
      case '"':
        ++p;
        parse_string();
        break;
      case '[':
      case '{':
        open += static_cast<char>(c);
        ++p;
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          scan_number();  // checked for form only; its value is never needed
        } else {
          fail_peek("expected value");
        }
    }
    // After a value (or an opening bracket): close finished containers, then expect either a
    // comma and the next member, or the end.
    bool accept_comma = !opened;
    if (open.empty()) return;
    while (true) {
      c = peek_ws();
      const char frame = open.back();
      // A comma is accepted only after a value, so "[,1]" and "[1,,2]" both reach the value switch
      // with a comma and fail with "expected value".
      if (c == ',' && accept_comma) {
        ++p;
        break;
      }
      // A closing bracket must match the innermost open one, so "[1}" fails with "expected `,` or
      // `]`".
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++p;
        open.pop_back();
        if (open.empty()) return;
        accept_comma = true;
        continue;
      }
      if (c < 0)
        fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // Inside an object, each member starts with a string key and a colon, which are read here
    // before the value.
    if (open.back() == '{') {
      c = peek_ws();
      if (c == '"') {
        ++p;
      } else if (c < 0) {
        fail_peek("EOF while parsing an object");
      } else {
        fail_peek("key must be a string");
      }
      parse_string();
      c = peek_ws();
      if (c == ':') {
        ++p;
      } else if (c < 0) {
        fail_peek("EOF while parsing an object");
      } else {
        fail_peek("expected `:`");
      }
    }
  }
}

void Reader::expect_colon() {
  const int c = peek_ws();
  if (c == ':') {
    ++p;
    return;
  }
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

// Only white space may follow the value; the first other character gives "trailing characters".
void Reader::end_of_text() {
  if (peek_ws() >= 0) fail_peek("trailing characters");
}

// Counts one level of typed nesting down: with depth_left at 3, the third nested enter fails (3 →
// 2 → 1 → 0).
void Reader::enter() {
  if (--depth_left == 0) fail_peek("recursion limit exceeded");
}

// Called in a loop with `first` true before the first call. It returns false at ']' without
// consuming it; otherwise it returns true with the cursor at the next value. "[1 2" fails at the 2
// with "expected `,` or `]`", and "[1,]" fails with "trailing comma".
bool Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++p;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_peek("expected `,` or `]`");
    first = false;
  } else {
    fail_peek("EOF while parsing a list");
  }
  if (c == ']') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  return true;
}

// Works like next_element for objects: returns false at an unconsumed '}'. Otherwise it returns
// true with `key` set and the cursor after the key, so the caller still reads the colon. The key
// view may refer to scratch.
bool Reader::next_key(bool& first, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++p;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_peek("expected `,` or `}`");
    first = false;
  } else {
    fail_peek("EOF while parsing an object");
  }
  if (c == '"') {
    ++p;
    key = parse_string();
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

// Requires ']' next. A comma here is reported as "trailing comma" when ']' follows it, and as
// "trailing characters" otherwise.
void Reader::close_array() {
  const int c = peek_ws();
  if (c == ']') {
    ++p;
    return;
  }
  if (c == ',') {
    ++p;
    if (peek_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c < 0) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

// Requires '}' next; a comma here is reported as "trailing comma" whatever follows it.
void Reader::close_object() {
  const int c = peek_ws();
  if (c == '}') {
    ++p;
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

// Consumes at most one ']' or ',' (plus white space after the comma) and never fails; it only
// moves the cursor so that a following error index falls after them.
void Reader::close_array_after_failure() {
  const int c = peek_ws();
  if (c == ']') {
    ++p;
  } else if (c == ',') {
    ++p;
    peek_ws();
  }
}

void Reader::close_object_after_failure() {
  if (peek_ws() == '}') ++p;
}

// Any JSON number reads as a double. The only failure is a big_int whose value overflowed to
// infinity, which gives "number out of range". A non-number fails through fail_invalid_type, which
// names what was found.
double Reader::read_f64() {
  const int c = peek_ws();
  if (c == '-' || is_digit(c)) {
    const Number n = parse_number();
    switch (n.kind) {
      case Number::unsigned_int:
        return static_cast<double>(n.u);
      case Number::negative_int:
        return static_cast<double>(n.i);
      case Number::big_int:
        if (std::isinf(n.f)) fail("number out of range");
        return n.f;
      case Number::floating:
        return n.f;
    }
  }
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_invalid_type("f64");
}

std::uint32_t Reader::read_u32() {
  const int c = peek_ws();
  if (c == '-' || is_digit(c)) {
    const Number n = parse_number();
    // For example, "4294967295" reads; "4294967296" and "-1" fail as invalid value, and "1.0"
    // fails as invalid type.
    if (n.kind == Number::unsigned_int && n.u <= 0xFFFFFFFFu)
      return static_cast<std::uint32_t>(n.u);
    if (n.kind == Number::floating) fail("invalid type: " + describe_number(n) + ", expected u32");
    fail("invalid value: " + describe_number(n) + ", expected u32");
  }
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_invalid_type("u32");
}

bool Reader::read_bool() {
  const int c = peek_ws();
  if (c == 't') {
    ++p;
    expect_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++p;
    expect_ident("alse");
    return false;
  }
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_invalid_type("a boolean");
}

// Returns a copy, because parse_string's view may point into scratch.
std::string Reader::read_string() {
  const int c = peek_ws();
  if (c == '"') {
    ++p;
    return std::string(parse_string());
  }
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_invalid_type("a string");
}

// Consumes nothing unless the next character is 'n', which must then spell out null.
bool Reader::read_null_or_not() {
  if (peek_ws() != 'n') return false;
  ++p;
  expect_ident("ull");
  return true;
}

// Accepts a variant either as a bare string "name" or as a one-member object {"name": null}, and
// returns the name's index in `names`.
std::size_t Reader::read_variant(std::string_view expected_kind,
                                 std::span<const char* const> names) {
  // Throws when no name matches, with the message listing every name in order, as `a`, `b`.
  auto name_of = [&](std::string_view s) -> std::size_t {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (s == names[i]) return i;
    }
    std::string msg = "unknown variant `" + std::string(s) + "`, expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += '`';
      msg += names[i];
      msg += '`';
    }
    fail(msg);
  };
  int c = peek_ws();
  if (c == '"') {
    ++p;
    return name_of(parse_string());
  }
  // The object form counts as one nesting level, between enter and leave.
  if (c == '{') {
    // {"variant": null}
    enter();
    ++p;
    c = peek_ws();
    if (c != '"') {
      if (c < 0) fail_peek("EOF while parsing a value");
      fail_invalid_type(expected_kind);
    }
    ++p;
    const std::size_t v = name_of(parse_string());
    expect_colon();
    // The member's value must be null; anything else is named by fail_invalid_type against "unit".
    if (!read_null_or_not()) {
      if (peek_ws() < 0) fail_peek("EOF while parsing a value");
      fail_invalid_type("unit");
    }
    c = peek_ws();
    // Only one member is allowed, so anything but '}' after the null fails.
    if (c == '}') {
      ++p;
    } else if (c < 0) {
      fail("EOF while parsing an object");
    } else {
      fail("expected value");
    }
    leave();
    return v;
  }
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_peek("expected value");
}

}  // namespace quelta::reader
