// A stable fingerprint of everything a run produced: its summary, series, events, messages, the
// final status and frame, what every person, board, headquarters and operations know, and where
// the generator stands. Two runs with equal digests gave the same results byte for byte; the
// parts tell which kind of result differs when they do not.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelta {

struct Sim;

struct RunDigest {
  static constexpr std::size_t kParts = 8;
  static constexpr std::array<std::string_view, kParts> kPartNames = {
      "summary", "series", "events", "messages", "status", "frame", "knowledge", "generator"};
  std::array<std::uint64_t, kParts> parts{};
  std::uint64_t total = 0;  // of the parts, in their order
  bool operator==(const RunDigest&) const = default;
};

RunDigest run_digest(const Sim& world);

// Sixteen lower-case hexadecimal digits.
std::string digest_hex(std::uint64_t value);

}  // namespace quelta
