/*
 * Fingerprints a run by hashing eight parts of the world, each with a fresh 64-bit FNV-1a hasher,
 * then hashing the eight part values in order into the total. Five parts hash the JSON text of
 * records through json_of, each text prefixed by its length. The frame is hashed as raw bytes, the
 * knowledge sets as their counts and words, and the generator as its key, counter and index.
 * Integers enter as eight little-endian bytes, so no value depends on the machine.
 */
#include "metrics/run_digest.h"

#include <cstdio>

#include "frame/frame.h"
#include "frame/json.h"
#include "frame/status.h"
#include "metrics/run_summary.h"
#include "sim/world.h"

namespace quelta {
namespace {

// FNV-1a over bytes, 64-bit: fixed on every platform, and a single changed byte changes it.
struct Hasher {
  std::uint64_t h = 0xcbf29ce484222325ULL;

  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 0x100000001b3ULL;
    }
  }
  // The length prefix keeps texts that only split differently apart: "ab" then "c" and "a" then
  // "bc" give different hashes.
  void text(std::string_view s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  // Little-endian, whatever the machine.
  void u64(std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    bytes(b, 8);
  }
  void set(const BitSet& s) {
    u64(s.count);
    u64(s.word_count());
    for (std::size_t i = 0; i < s.word_count(); ++i) u64(s.word(i));
  }
};

template <class T>
std::string json_of(const T& value) {
  JsonWriter j;
  write_json(j, value);
  return std::move(j.out);
}

}  // namespace

RunDigest run_digest(const Sim& w) {
  RunDigest d;
  auto part = [&](std::size_t i, auto&& fill) {
    Hasher h;
    fill(h);
    d.parts[i] = h.h;
  };
  part(0, [&](Hasher& h) { h.text(json_of(run_summary(w))); });
  part(1, [&](Hasher& h) {
    for (const SeriesPoint& p : w.series) h.text(json_of(p));
  });
  part(2, [&](Hasher& h) {
    for (const Event& e : w.events) h.text(json_of(e));
  });
  part(3, [&](Hasher& h) {
    for (std::uint32_t i = 0; i < w.messages.size(); ++i) h.text(json_of(message_view(w, i)));
  });
  part(4, [&](Hasher& h) {
    // Cursors at the lists' ends give empty event and series parts, so this part covers only the
    // current status.
    h.text(status_json(status_snapshot(w, w.events.size(), w.series.size())));
  });
  part(5, [&](Hasher& h) {
    const std::vector<std::uint8_t> frame = encode_frame(w);
    h.bytes(frame.data(), frame.size());
  });
  part(6, [&](Hasher& h) {
    for (const BitSet& k : w.known) h.set(k);
    for (const Site& s : w.sites) h.set(s.board);
    for (const Zone& z : w.zones) h.set(z.hq_known);
    h.set(w.ops_msgs);
    h.set(w.internet_msgs);
    h.set(w.sns_msgs);
  });
  part(7, [&](Hasher& h) {
    for (std::uint32_t k : w.rng.key) h.u64(k);
    h.u64(w.rng.counter);
    h.u64(w.rng.index);
  });
  Hasher all;
  for (std::uint64_t p : d.parts) all.u64(p);
  d.total = all.h;
  return d;
}

std::string digest_hex(std::uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace quelta
