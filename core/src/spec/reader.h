// The description reader: a one-pass pull reader over a JSON text that reads typed values
// directly into records, with the system's reading rules and error messages. Records come in
// object form (members by key, any order, unknown keys skipped) or array form (values in
// declaration order). Every failure is one message placed by line and column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quelta::reader {

// A reading failure: the message body and the byte index its place is computed from.
struct Failure {
  std::string message;
  std::size_t index;
};

// " at line L column C" appended to a message, for a failure at byte index `index` of `text`.
std::string place_message(std::string_view text, const Failure& f);

// A number as the JSON text wrote it. An integer beyond 64 bits keeps its text for messages and
// its nearest double in `f`.
struct Number {
  enum Kind : std::uint8_t { unsigned_int, negative_int, big_int, floating } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view text;  // big_int only: the digits as written, with the sign
};

// How an error message names a found value: a string between double quotes with quotes,
// backslashes and control characters escaped; a number as "integer `7`" or "floating point `7.0`".
std::string quoted(std::string_view s);
std::string describe_number(const Number& n);

struct Reader;

template <class R>
struct FieldDef {
  std::string_view key;
  bool required;
  void (*read)(Reader&, R&);
};

struct Reader {
  const char* begin;
  const char* p;
  const char* end;
  int depth_left = 128;  // typed arrays and objects open at once: at most 127
  std::string scratch;   // decoded text of a string with escapes

  explicit Reader(std::string_view text)
      : begin(text.data()), p(text.data()), end(text.data() + text.size()) {}

  // -- places and failures --
  [[noreturn]] void fail(std::string message) const;       // at the last byte read
  [[noreturn]] void fail_peek(std::string message) const;  // at the next byte
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  [[noreturn]] void fail_invalid_length(std::size_t k, std::string_view expected);

  // -- syntax --
  // Skips white space; returns the next byte or -1 at the end.
  int peek_ws() {
    while (p < end) {
      const char c = *p;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        ++p;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }
  void expect_ident(const char* rest);
  // After the opening quote: the decoded text, viewing the input or `scratch`.
  std::string_view parse_string();
  // The extent and form of a number at '-' or a digit, checked against the JSON grammar.
  struct NumberForm {
    const char* start = nullptr;
    std::uint64_t sig = 0;  // the integer digits, when they fit
    bool negative = false;
    bool is_float = false;  // has a fraction or an exponent
    bool too_long = false;  // more integer digits than 64 bits hold
    // All digits as one integer and the power of ten that scales it, for the exact fast path.
    std::uint64_t mantissa = 0;
    bool mantissa_exact = true;  // every digit fitted in `mantissa`
    std::int32_t exp10 = 0;
  };
  NumberForm scan_number();
  Number parse_number();  // at '-' or a digit
  void skip_value();      // any well-formed value, contents unchecked
  void expect_colon();
  void end_of_text();
  void enter();  // an array or object opens
  void leave() { ++depth_left; }
  // Array element and object key iteration. `first` starts true.
  bool next_element(bool& first);
  bool next_key(bool& first, std::string_view& key);
  void close_array();
  void close_object();
  // After a failure inside an array or object, what the closing check would have consumed.
  void close_array_after_failure();
  void close_object_after_failure();

  // -- typed values --
  double read_f64();
  std::uint32_t read_u32();
  bool read_bool();
  std::string read_string();
  bool read_null_or_not();  // consumes null and returns true, or returns false at any other value
  template <std::size_t N>
  std::array<double, N> read_numbers(std::string_view expected);
  std::size_t read_variant(std::string_view expected_kind, std::span<const char* const> names);

  template <class R>
  R read_record(std::string_view name, std::span<const FieldDef<R>> fields);
};

// -- record reading, shared by every record type --

template <class R>
R Reader::read_record(std::string_view name, std::span<const FieldDef<R>> fields) {
  R r{};
  const int c = peek_ws();
  if (c == '[') {
    enter();
    ++p;
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (next_element(first)) {
        fields[i].read(*this, r);
        continue;
      }
      // The array ended: later fields take their defaults up to the first required one.
      for (std::size_t k = i; k < fields.size(); ++k) {
        if (fields[k].required) {
          fail_invalid_length(k, "struct " + std::string(name) + " with " +
                                     std::to_string(fields.size()) + " elements");
        }
      }
      break;
    }
    close_array();
    leave();
    return r;
  }
  if (c == '{') {
    enter();
    ++p;
    bool first = true;
    std::uint64_t given = 0;
    std::string_view key;
    while (next_key(first, key)) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) {
        expect_colon();
        skip_value();
        continue;
      }
      if (given & (std::uint64_t{1} << i)) {
        close_object_after_failure();
        fail("duplicate field `" + std::string(fields[i].key) + "`");
      }
      given |= std::uint64_t{1} << i;
      expect_colon();
      fields[i].read(*this, r);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !(given & (std::uint64_t{1} << i))) {
        close_object_after_failure();
        fail("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    close_object();
    leave();
    return r;
  }
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_invalid_type("struct " + std::string(name));
}

template <std::size_t N>
std::array<double, N> Reader::read_numbers(std::string_view expected) {
  std::array<double, N> out{};
  const int c = peek_ws();
  if (c != '[') {
    if (c < 0) fail_peek("EOF while parsing a value");
    fail_invalid_type(expected);
  }
  enter();
  ++p;
  bool first = true;
  for (std::size_t i = 0; i < N; ++i) {
    if (!next_element(first)) fail_invalid_length(i, expected);
    out[i] = read_f64();
  }
  close_array();
  leave();
  return out;
}

}  // namespace quelta::reader
