// Results must never change by accident: whole runs of the small scenarios and the first hours of
// noto are compared with digests taken before any speed work. A change that is meant to alter
// results updates these values in its own commit and says why.
#include "metrics/run_digest.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "sim/world.h"
#include "spec/catalogue.h"
#include "util/parallel.h"

namespace quelta {
namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct DigestCase {
  const char* name;
  const char* scenario;
  float hours;  // 0: to the scenario's end
  std::optional<std::uint64_t> seed;
  std::optional<double> adoption;
  bool under_sanitizers;  // the sanitized build is far slower: noto only in the optimised build
  const char* digest;
  std::uint32_t step_threads = 1;  // no result may depend on it
};

const DigestCase kCases[] = {
    {"kawauchi", "kawauchi", 0, {}, {}, true, "8352903bba52a96b"},
    {"kawauchi_seed7_adoption08", "kawauchi", 0, 7, 0.8, true, "4f83caf92c56f6ed"},
    {"shelter", "shelter", 0, {}, {}, true, "6a49e42c9d2b8790"},
    {"shelter_seed7_adoption0", "shelter", 0, 7, 0.0, true, "03d5fb5530988cdb"},
    {"noto_3h", "noto", 3, {}, {}, false, "0b3bd0d2b0c95517"},
    {"kawauchi_4_threads", "kawauchi", 0, {}, {}, true, "8352903bba52a96b", 4},
    {"kawauchi_seed7_adoption08_3_threads", "kawauchi", 0, 7, 0.8, true, "4f83caf92c56f6ed", 3},
    {"shelter_4_threads", "shelter", 0, {}, {}, true, "6a49e42c9d2b8790", 4},
    {"noto_3h_4_threads", "noto", 3, {}, {}, false, "0b3bd0d2b0c95517", 4},
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

Sim run(const DigestCase& c) {
  const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.scenario));
  SimParams params = default_params(spec.defaults);
  if (c.seed) params.seed = *c.seed;
  if (c.adoption) params.adoption = *c.adoption;
  Sim w = Sim::create(spec, params);
  w.step_threads = c.step_threads;
  // As the command line and the window start the pool before the first step.
  start_threads(w.step_threads);
  const float limit = c.hours > 0 ? c.hours * 60.0f : w.end_t;
  while (w.t < limit) w.step();
  return w;
}

class RunDigestOf : public ::testing::TestWithParam<DigestCase> {};

TEST_P(RunDigestOf, MatchesTheCommittedValue) {
  const DigestCase& c = GetParam();
  if (kSanitized && !c.under_sanitizers) GTEST_SKIP() << "optimised build only";
  const Sim w = run(c);
  const RunDigest d = run_digest(w);
  std::string parts;
  for (std::size_t i = 0; i < RunDigest::kParts; ++i) {
    parts += std::string(RunDigest::kPartNames[i]) + " " + digest_hex(d.parts[i]) + "\n";
  }
  EXPECT_EQ(digest_hex(d.total), c.digest) << parts;
}

INSTANTIATE_TEST_SUITE_P(Builtin, RunDigestOf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each kind of result reaches its own part.
TEST(RunDigest, EachKindOfResultChangesItsPart) {
  const DigestCase c{"kawauchi_2h", "kawauchi", 2, {}, {}, true, ""};
  const Sim base = run(c);
  const RunDigest before = run_digest(base);
  EXPECT_EQ(run_digest(base), before) << "the digest reads the world without changing it";

  struct Change {
    const char* part;
    void (*apply)(Sim&);
  };
  const Change changes[] = {
      {"series", [](Sim& w) { w.series.back().anpi_ratio += 0.5f; }},
      {"events", [](Sim& w) { w.events.push_back(w.events.empty() ? Event{} : w.events.back()); }},
      {"knowledge", [](Sim& w) { w.known[7].insert(w.known[7].count == 0 ? 0 : 100000); }},
      {"generator", [](Sim& w) { w.rng.next_u32(); }},
      {"frame", [](Sim& w) { w.people.pos[3].x += 1.0f; }},
      {"messages", [](Sim& w) { w.fit_tallies().via_mesh.back() += 1; }},
  };
  for (const Change& change : changes) {
    Sim w = base;
    change.apply(w);
    const RunDigest after = run_digest(w);
    EXPECT_NE(after.total, before.total) << change.part;
    for (std::size_t i = 0; i < RunDigest::kParts; ++i) {
      if (RunDigest::kPartNames[i] == change.part) {
        EXPECT_NE(after.parts[i], before.parts[i]) << change.part;
      }
    }
  }
}

}  // namespace
}  // namespace quelta
