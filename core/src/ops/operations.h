// The operations routine: every responder that is not travelling finishes what it came for and
// plans its next task on what operations and the headquarters know. Supply trucks
// (ops/supply.cpp), rescue teams and helicopters with their search (ops/rescue.cpp) and the
// false rescue requests they may be sent to (ops/false_requests.cpp), liaison patrols
// (ops/liaison.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// Puts the `count` first entries of `list` by `less` in front, in that order, as std::sort would
// put them; the rest follow in no particular order. A planning tries only its first few choices,
// and ordering only those costs a pass with a small heap instead of a sort of the whole list.
// `less` must order all entries strictly (no two equivalent), so that the front is the same
// whichever way it is found.
template <class T, class Less = std::less<>>
void order_front(std::vector<T>& list, std::size_t count, Less less = {}) {
  const std::size_t front = std::min(count, list.size());
  std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(front), list.end(),
                    less);
}

// Sends the responder straight to `target`, ignoring roads, without leaving its site.
void start_straight_trip(Sim& w, std::uint32_t person, Vec2 target, float speed);

}  // namespace quelta
