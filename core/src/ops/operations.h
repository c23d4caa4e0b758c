// The operations routine: every responder that is not travelling finishes what it came for and
// plans its next task on what operations and the headquarters know. Supply trucks
// (ops/supply.cpp), rescue teams and helicopters with their search (ops/rescue.cpp) and the
// false rescue requests they may be sent to (ops/false_requests.cpp), liaison patrols
// (ops/liaison.cpp).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "sim/world.h"

namespace quelta {

// The phase: each agent in creation order, then the supply planning clock.
void run_operations(Sim& w);

void operate_truck(Sim& w, std::uint32_t agent);
void operate_rescue_team(Sim& w, std::uint32_t agent);
void operate_liaison(Sim& w, std::uint32_t agent);

// False rescue requests: whether a team may take one for real, and the team at its place.
bool false_request_screened_in(const Sim& w, std::uint32_t message);
void attend_false_request(Sim& w, std::uint32_t agent);

// Calls f(i) for every member i of the set, ascending. f must not change the set.
template <class F>
void for_each_member(const BitSet& set, F f) {
  for (std::size_t word = 0; word < set.words.size(); ++word) {
    std::uint64_t bits = set.words[word];
    while (bits != 0) {
      f(static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits)));
      bits &= bits - 1;
    }
  }
}

// Calls f(i) for every member i of both sets, ascending. f must not change either set.
template <class F>
void for_each_common(const BitSet& a, const BitSet& b, F f) {
  const std::size_t words = std::min(a.words.size(), b.words.size());
  for (std::size_t word = 0; word < words; ++word) {
    std::uint64_t bits = a.words[word] & b.words[word];
    while (bits != 0) {
      f(static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits)));
      bits &= bits - 1;
    }
  }
}

// Sends the responder straight to `target`, ignoring roads, without leaving its site.
void start_straight_trip(Sim& w, std::uint32_t person, Vec2 target, float speed);

}  // namespace quelta
