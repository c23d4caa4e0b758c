// Shelters and their boards: presence, stocks, shortage episodes and alerts, staff reports,
// rosters, supply concentration, and how boards spread what is posted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bitset_layout.h"
#include "engine/boards.h"
#include "engine/shelters.h"
#include "engine/step.h"
#include "metrics/run_digest.h"
#include "people_fixture.h"
#include "spec/catalogue.h"
#include "util/bitset_exchange.h"

namespace quelta {
namespace {

using namespace testing;

// n free adult residents present at the site.
std::vector<std::uint32_t> present_at(Sim& w, std::uint32_t site, std::uint32_t n,
                                      AgeClass age = AgeClass::adult) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t p = resident(w, w.sites[site].pos, age);
    w.people.site[p] = site;
    out.push_back(p);
  }
  return out;
}

// The town's first shelter with the given stocks and use per person and day; nothing piles up.
Sim stocked_town(double water, double water_per_day, double food = 1e9, double food_per_day = 1) {
  Sim w = town();
  w.sites[kShelter1].water = water;
  w.sites[kShelter1].food = food;
  w.spec.supply.water_l_per_person_day = water_per_day;
  w.spec.supply.food_per_person_day = food_per_day;
  w.spec.supply.surplus_days = 3;
  return w;
}

void shelters_at(Sim& w, float t, float dt) {
  w.t = t;
  w.dt = dt;
  run_shelters(w);
}

TEST(Shelters, PresenceCountsInhabitantsOnly) {
  Sim w = town();
  const auto at = present_at(w, kShelter1, 4);
  w.people.state[at[1]] = 2;   // dead
  w.people.exited[at[2]] = 0;  // gone
  w.people.state[at[3]] = 1;   // trapped: still there
  const auto team = present_at(w, kShelter1, 1)[0];
  w.people.role[team] = AgentKind::rescue;
  const auto staff = present_at(w, kShelter1, 1)[0];
  w.people.role[staff] = AgentKind::staff;
  const auto elsewhere = present_at(w, kOpen, 1)[0];
  shelters_at(w, 0, 1);
  EXPECT_EQ(w.sites[kShelter1].occupants, (std::vector<std::uint32_t>{at[0], at[3], staff}));
  EXPECT_EQ(w.sites[kShelter1].present, 3u);
  EXPECT_EQ(w.sites[kShelter1].peak, 3u);
  EXPECT_EQ(w.sites[kOpen].occupants, (std::vector<std::uint32_t>{elsewhere}));
  EXPECT_EQ(w.sites[kOpen].peak, 0u);  // peaks are kept for shelters
  w.people.site[at[0]] = kNone;
  shelters_at(w, 1, 1);
  EXPECT_EQ(w.sites[kShelter1].present, 2u);
  EXPECT_EQ(w.sites[kShelter1].peak, 3u);
}

TEST(Shelters, PresenceListsWhomThePlainRuleCounts) {
  // Persons of every role, state and whereabouts in a table whose length is no multiple of the
  // groups presence is tested in: each site lists exactly those the rule counts, in person order,
  // and again after half of them moved.
  Sim w = town();
  Rng pick = Rng::from_seed(11);
  while (w.people.size() < 16 * 9 + 7) resident(w, w.sites[kShelter1].pos);
  const auto sites = static_cast<std::uint32_t>(w.sites.size());
  auto scatter = [&](std::uint32_t every) {
    for (std::uint32_t i = 0; i < w.people.size(); i += every) {
      const std::uint64_t where = pick.range_u64(sites + 2);
      w.people.site[i] = where < sites ? static_cast<std::uint32_t>(where) : kNone;
      w.people.state[i] = static_cast<std::uint8_t>(pick.range_u64(3));
      w.people.exited[i] = pick.range_u64(4) == 0 ? 0 : kNoExit;
      w.people.role[i] = static_cast<AgentKind>(pick.range_u64(6));
    }
  };
  for (const std::uint32_t every : {1u, 2u}) {
    scatter(every);
    std::vector<std::vector<std::uint32_t>> expected(sites);
    for (std::uint32_t i = 0; i < w.people.size(); ++i) {
      if (w.people.site[i] != kNone && w.people.state[i] != 2 && w.people.exited[i] == kNoExit &&
          is_inhabitant(w.people.role[i])) {
        expected[w.people.site[i]].push_back(i);
      }
    }
    shelters_at(w, static_cast<float>(every), 1);
    std::size_t counted = 0;
    for (std::uint32_t site = 0; site < sites; ++site) {
      EXPECT_EQ(w.sites[site].occupants, expected[site]) << "site " << site << ", every " << every;
      EXPECT_EQ(w.sites[site].present, expected[site].size());
      counted += expected[site].size();
    }
    // Some are counted and some are not.
    EXPECT_GT(counted, 16u);
    EXPECT_LT(counted, w.people.size() / 2);
  }
}

TEST(Shelters, NeedReportsStandForTwelveHours) {
  Sim w = stocked_town(150, 3);
  w.sites[kShelter1].open_t = 1e6;  // no rosters in the way
  const auto people = present_at(w, kShelter1, 100);
  w.people.role[people[0]] = AgentKind::staff;
  w.sites[kShelter1].staff = {people[0]};
  shelters_at(w, 0, 60);
  EXPECT_DOUBLE_EQ(w.sites[kShelter1].water, 137.5);
  const std::uint32_t need = w.sites[kShelter1].need_water_msg;
  ASSERT_NE(need, kNone);
  const Message& m = w.messages[need];
  EXPECT_EQ(m.kind, MsgKind::need_water);
  EXPECT_EQ(m.text, "第一避難所: 水が不足（100人）");
  EXPECT_EQ(m.site, static_cast<std::uint32_t>(kShelter1));
  EXPECT_EQ(m.value, 100.0f);
  EXPECT_EQ(m.pos, w.sites[kShelter1].pos);
  EXPECT_TRUE(w.sites[kShelter1].board.contains(need));
  EXPECT_TRUE(w.known[people[0]].contains(need));   // the staff were there
  EXPECT_FALSE(w.known[people[1]].contains(need));  // the others read it on the board
  EXPECT_EQ(w.sites[kShelter1].need_food_msg, kNone);

  shelters_at(w, 660, 60);
  EXPECT_EQ(w.sites[kShelter1].need_water_msg, need);
  shelters_at(w, 720, 60);
  EXPECT_NE(w.sites[kShelter1].need_water_msg, need);
  EXPECT_EQ(w.messages.size(), 2u);

  // Above two days' need the report is forgotten.
  w.sites[kShelter1].water = 601;
  shelters_at(w, 780, 1);
  EXPECT_EQ(w.sites[kShelter1].need_water_msg, kNone);
}

TEST(Shelters, SurplusIsReportedOnceAfterADelivery) {
  Sim w = stocked_town(2000, 3);
  present_at(w, kShelter1, 100);  // 300 litres a day; surplus above 900
  shelters_at(w, 0, 1);
  EXPECT_EQ(w.sites[kShelter1].surplus_msg, kNone);  // nothing delivered yet
  w.sites[kShelter1].deliveries = 1;
  shelters_at(w, 1, 1);
  const std::uint32_t surplus = w.sites[kShelter1].surplus_msg;
  ASSERT_NE(surplus, kNone);
  EXPECT_EQ(w.messages[surplus].text, "第一避難所: 水・物資が余っている");
  shelters_at(w, 2, 1);
  EXPECT_EQ(w.sites[kShelter1].surplus_msg, surplus);
  w.sites[kShelter1].water = 599;  // below two days: forgotten
  shelters_at(w, 3, 1);
  EXPECT_EQ(w.sites[kShelter1].surplus_msg, kNone);
  EXPECT_EQ(w.sites[kShelter1].need_water_msg, kNone);
  shelters_at(w, 4, 1);
  const std::uint32_t again = w.sites[kShelter1].surplus_msg;
  EXPECT_EQ(again, kNone);  // 599 litres is no surplus
  w.sites[kShelter1].water = 1000;
  shelters_at(w, 5, 1);
  ASSERT_NE(w.sites[kShelter1].surplus_msg, kNone);
  // A need report replaces a standing surplus.
  w.sites[kShelter1].water = 200;
  shelters_at(w, 6, 1);
  EXPECT_NE(w.sites[kShelter1].need_water_msg, kNone);
  EXPECT_EQ(w.sites[kShelter1].surplus_msg, kNone);
}

TEST(Shelters, OutagesRaiseOneAlertAfterTwelveHours) {
  Sim w = stocked_town(0, 3, 0, 1);
  present_at(w, kShelter1, 7);
  for (float t = 1000; t < 1720; t += 60) shelters_at(w, t, 60);
  EXPECT_EQ(w.sites[kShelter1].water_out_since, 1000.0f);
  EXPECT_EQ(w.sites[kShelter1].food_out_since, 1000.0f);
  EXPECT_TRUE(w.events.empty());
  shelters_at(w, 1720, 60);
  ASSERT_EQ(w.events.size(), 2u);
  EXPECT_EQ(w.events[0].kind, EventKind::water_shortage);
  EXPECT_EQ(w.events[0].text, "第一避難所: 水が12時間以上尽きている（7人）");
  EXPECT_EQ(w.events[0].count, 7u);
  EXPECT_EQ(w.events[0].severity, 2);
  EXPECT_EQ(w.events[1].kind, EventKind::food_shortage);
  EXPECT_EQ(w.events[1].text, "第一避難所: 食料が12時間以上尽きている（7人）");
  for (float t = 1780; t < 3000; t += 60) shelters_at(w, t, 60);
  EXPECT_EQ(w.events.size(), 2u);  // one per episode, not one per step

  // A delivery closes the episodes at the next step with people present, adding the hours.
  w.sites[kShelter1].water = 500;
  w.sites[kShelter1].food = 500;
  shelters_at(w, 3000, 60);
  EXPECT_EQ(w.sites[kShelter1].water_out_since, kInf);
  EXPECT_NEAR(w.sites[kShelter1].water_out_hours, 2000.0 / 60.0, 1e-4);
  EXPECT_FALSE(w.sites[kShelter1].water_alerted);
  EXPECT_EQ(w.sites[kShelter1].food_out_since, kInf);
  // A new episode can raise a new alert.
  w.sites[kShelter1].water = 0;
  for (float t = 3060; t <= 3060 + 720; t += 60) shelters_at(w, t, 60);
  EXPECT_EQ(w.events.size(), 3u);
}

TEST(Shelters, EmptySheltersStandStill) {
  Sim w = stocked_town(0, 3);
  const auto people = present_at(w, kShelter1, 5);
  shelters_at(w, 100, 60);
  EXPECT_EQ(w.sites[kShelter1].water_out_since, 100.0f);
  for (std::uint32_t p : people) w.people.site[p] = kNone;
  w.sites[kShelter1].water = 50;  // delivered while empty
  const std::size_t messages = w.messages.size();
  for (float t = 160; t < 2000; t += 60) shelters_at(w, t, 60);
  EXPECT_EQ(w.sites[kShelter1].water, 50.0);
  EXPECT_EQ(w.sites[kShelter1].water_out_since, 100.0f);
  EXPECT_EQ(w.sites[kShelter1].water_out_hours, 0.0);
  EXPECT_TRUE(w.events.empty());
  EXPECT_EQ(w.messages.size(), messages);
  EXPECT_EQ(w.sites[kShelter1].peak, 5u);
}

TEST(Shelters, RostersDailyFromAnHourAfterOpening) {
  Sim w = stocked_town(1e9, 0);
  const auto two = present_at(w, kShelter1, 2);
  shelters_at(w, 60, 1);
  EXPECT_TRUE(w.by_kind[static_cast<int>(MsgKind::roster)].count == 0);
  const auto third = present_at(w, kShelter1, 1);
  const std::uint32_t visited = resident(w, {0, 0});  // reported in person, not present
  w.sites[kShelter1].pending_roster = {visited, two[1], visited};
  shelters_at(w, 59, 1);
  EXPECT_EQ(w.sites[kShelter1].last_roster_t, -kInf);
  shelters_at(w, 60, 1);
  ASSERT_EQ(w.by_kind[static_cast<int>(MsgKind::roster)].count, 1u);
  const Message& roster = w.messages.back();
  EXPECT_EQ(roster.kind, MsgKind::roster);
  EXPECT_EQ(roster.text, "第一避難所: 避難者3人の名簿");
  EXPECT_EQ(roster.members, (std::vector<std::uint32_t>{two[0], two[1], third[0], visited}));
  EXPECT_TRUE(w.sites[kShelter1].pending_roster.empty());
  EXPECT_TRUE(w.sites[kShelter1].board.contains(roster.id));
  shelters_at(w, 1499, 1);
  EXPECT_EQ(w.by_kind[static_cast<int>(MsgKind::roster)].count, 1u);
  shelters_at(w, 1500, 1);
  EXPECT_EQ(w.by_kind[static_cast<int>(MsgKind::roster)].count, 2u);

  // A shelter opening later lists its people an hour after it opens.
  Sim late = stocked_town(1e9, 0);
  late.sites[kShelter1].open_t = 600;
  present_at(late, kShelter1, 3);
  shelters_at(late, 659, 1);
  EXPECT_EQ(late.by_kind[static_cast<int>(MsgKind::roster)].count, 0u);
  shelters_at(late, 660, 1);
  EXPECT_EQ(late.by_kind[static_cast<int>(MsgKind::roster)].count, 1u);
}

// Shelter 1: 10 people, 200 litres and a delivery 30 minutes before t = 2000; shelter 2 is dry
// with people in it.
Sim piling_up(double water_per_day) {
  Sim w = stocked_town(200, water_per_day);
  present_at(w, kShelter1, 10);
  present_at(w, kShelter2, 2);
  w.sites[kShelter2].water = 0;
  w.sites[kShelter1].deliveries = 1;
  w.sites[kShelter1].last_delivery_t = 1970;
  return w;
}

TEST(Shelters, SuppliesPilingUpNextToDryShelters) {
  Sim w = piling_up(3);  // 6.7 days of water
  shelters_at(w, 2000, 0);
  ASSERT_EQ(w.events.size(), 1u);
  EXPECT_EQ(w.events[0].kind, EventKind::supply_concentration);
  EXPECT_EQ(w.events[0].text,
            "第一避難所: 水が6.7日分に積み上がる一方、1か所の避難所で水が尽きている");
  EXPECT_EQ(w.events[0].count, 1u);
  EXPECT_EQ(w.counters.concentration_events, 1u);
  // At most one a day, and only in the hour after a delivery.
  auto alerts = [&] { return w.counters.concentration_events; };
  w.sites[kShelter1].last_delivery_t = 3000;
  shelters_at(w, 3010, 0);
  EXPECT_EQ(alerts(), 1u);
  shelters_at(w, 3441, 0);  // a day after the last, but 441 minutes after the delivery
  EXPECT_EQ(alerts(), 1u);
  w.sites[kShelter1].last_delivery_t = 3440;
  shelters_at(w, 3441, 0);
  EXPECT_EQ(alerts(), 2u);
  EXPECT_EQ(w.events.back().kind, EventKind::supply_concentration);

  // Without any daily use there are no days to tell: no alert, and no infinite figure.
  Sim z = piling_up(0);
  shelters_at(z, 2000, 1);
  EXPECT_TRUE(z.events.empty());
  EXPECT_EQ(z.counters.concentration_events, 0u);
  for (const Message& m : z.messages) {
    EXPECT_EQ(m.text.find("inf"), std::string::npos);
    EXPECT_EQ(m.text.find("nan"), std::string::npos);
  }
}

// A shelter with its own staff member away, a child, an elderly person and two adults present.
struct BoardTown {
  Sim w = town();
  std::uint32_t staff, child, elderly, adult, second;
  BoardTown() {
    staff = resident(w, w.sites[kShelter2].pos);
    w.people.role[staff] = AgentKind::staff;
    w.people.site[staff] = kShelter2;  // away at the other shelter
    w.sites[kShelter1].staff = {staff};
    child = present_at(w, kShelter1, 1, AgeClass::child)[0];
    elderly = present_at(w, kShelter1, 1, AgeClass::elderly)[0];
    adult = present_at(w, kShelter1, 1)[0];
    second = present_at(w, kShelter1, 1)[0];
    w.sites[kShelter2].kind = SiteKind::hospital;  // only shelter 1 counts here
  }
};

TEST(Boards, AnAdultResidentStandsInForAbsentStaff) {
  BoardTown b;
  Sim& w = b.w;
  const std::uint32_t official = w.new_message(MsgKind::official, {0, 0}, 0, "お知らせ");
  const std::uint32_t reopened = w.new_message(MsgKind::road_open, {0, 0}, 0, "啓開");
  const std::uint32_t roster = w.new_message(MsgKind::roster, {0, 0}, 0, "名簿");
  w.deliver(b.adult, official, Channel::seen);
  w.deliver(b.adult, reopened, Channel::seen);
  w.deliver(b.adult, roster, Channel::seen);
  const std::uint32_t posted = w.new_message(MsgKind::fire, {0, 0}, 0, "火災");
  w.sites[kShelter1].board.insert(posted);
  w.spec.behavior.board_read_h = 1e9;  // nobody reads this step
  shelters_at(w, 0, 1);
  update_boards(w);
  EXPECT_EQ(w.sites[kShelter1].staff, (std::vector<std::uint32_t>{b.staff, b.adult}));
  const BitSet& board = w.sites[kShelter1].board;
  EXPECT_TRUE(board.contains(official));
  EXPECT_TRUE(board.contains(reopened));
  EXPECT_FALSE(board.contains(roster));
  EXPECT_TRUE(w.known[b.adult].contains(posted));
  EXPECT_FALSE(w.known[b.second].contains(official));

  // Once the own staff are back, nobody else is taken on; the stand-in stays.
  w.people.site[b.staff] = kShelter1;
  shelters_at(w, 1, 1);
  update_boards(w);
  EXPECT_EQ(w.sites[kShelter1].staff.size(), 2u);
  EXPECT_TRUE(w.known[b.staff].contains(official));

  // Children and elderly people are never taken on.
  BoardTown c;
  c.w.people.state[c.adult] = 2;
  c.w.people.role[c.second] = AgentKind::student;
  shelters_at(c.w, 0, 1);
  update_boards(c.w);
  EXPECT_EQ(c.w.sites[kShelter1].staff, (std::vector<std::uint32_t>{c.staff}));
}

TEST(Boards, PeoplePresentReadTheBoardNowAndThen) {
  struct Case {
    double read_h;
    float dt;
    bool everyone;
  };
  for (const Case& c : {Case{6, 600, true}, Case{0, 1, true}, Case{6, 10, false}}) {
    BoardTown b;
    Sim& w = b.w;
    w.spec.behavior.board_read_h = c.read_h;
    w.people.state[b.second] = 1;  // trapped: reads nothing and draws nothing
    const std::uint32_t posted = w.new_message(MsgKind::fire, {0, 0}, 0, "火災");
    w.sites[kShelter1].board.insert(posted);
    shelters_at(w, 0, c.dt);
    Rng replay = w.rng;
    const float p = std::fmin(c.dt / (static_cast<float>(c.read_h) * 60.0f), 1.0f);
    std::vector<bool> reads;
    for (int i = 0; i < 3; ++i) reads.push_back(replay.u24() < p);  // child, elderly, adult
    update_boards(w);
    EXPECT_TRUE(same_stream(w.rng, replay));
    EXPECT_EQ(w.known[b.child].contains(posted), bool(reads[0]));
    EXPECT_EQ(w.known[b.elderly].contains(posted), bool(reads[1]));
    EXPECT_TRUE(w.known[b.adult].contains(posted));  // the stand-in staff read it anyway
    EXPECT_FALSE(w.known[b.second].contains(posted));
    if (c.everyone) {
      EXPECT_TRUE(reads[0] && reads[1] && reads[2]);
    }
  }
}

// Staff and readers who went through the board before still get what changed since, whoever
// changed it: the staff's own learning, a post by someone else, or another site's board.
TEST(Boards, WhatChangedSinceALastTurnStillGoesAround) {
  BoardTown b;
  Sim& w = b.w;
  w.spec.behavior.board_read_h = 0;  // everyone present reads every step
  const auto fresh = [&](MsgKind k) { return w.new_message(k, {0, 0}, 0, "m"); };
  const std::uint32_t first = fresh(MsgKind::fire);
  w.deliver(b.adult, first, Channel::seen);
  shelters_at(w, 0, 1);
  update_boards(w);
  ASSERT_TRUE(w.known[b.child].contains(first));

  // The stand-in learns something: it goes up and on to the readers.
  const std::uint32_t learnt = fresh(MsgKind::road_cut);
  w.deliver(b.adult, learnt, Channel::seen);
  shelters_at(w, 1, 1);
  update_boards(w);
  EXPECT_TRUE(w.sites[kShelter1].board.contains(learnt));
  EXPECT_TRUE(w.known[b.child].contains(learnt));

  // Someone else posts: staff and readers take it in.
  const std::uint32_t pinned = fresh(MsgKind::official);
  w.sites[kShelter1].board.insert(pinned);
  shelters_at(w, 2, 1);
  update_boards(w);
  EXPECT_TRUE(w.known[b.adult].contains(pinned));
  EXPECT_TRUE(w.known[b.elderly].contains(pinned));

  // A visitor who read one board reads another that happens to hold as many messages.
  BitSet& other = w.sites[kShelter2].board;
  const std::uint32_t elsewhere = fresh(MsgKind::need_water);
  other.insert(elsewhere);
  while (other.count < w.sites[kShelter1].board.count) other.insert(fresh(MsgKind::surplus));
  const std::uint32_t visitor = resident(w, {0, 0});
  w.visit_board(visitor, kShelter1);
  w.visit_board(visitor, kShelter2);
  EXPECT_TRUE(w.known[visitor].contains(elsewhere));
  EXPECT_TRUE(w.known[visitor].contains(first));
}

// Taking the news over the blocks `news_blocks` lists lists what the plain exchange with the
// board takes, what the reader lacks of it, and leaves the reader's set as the plain exchange
// does: in the same layout with its own words, with the same members where it takes the board's
// full and pooled blocks whole by reference (with the board's digests per block).
void expect_news_taken_alike(const Site& s, std::uint32_t site, BoardSeen seen, const BitSet& known,
                             const std::string& what) {
  BitSet plain_set = known, own = known, adopted = known;
  std::vector<std::uint32_t> only_here, want, got, blocks, lacking;
  plain::exchange(plain_set, s.board, only_here, want);
  known.missing_from(s.board, nullptr, lacking);
  EXPECT_EQ(want, lacking) << what;
  news_blocks(s, site, seen, blocks);
  std::vector<std::uint64_t> mixes;  // part of the digests from a table, as a run has them
  for (std::uint32_t m = 0; m < 128; ++m) mixes.push_back(mix64(m));
  exchange(own, s.board, ListedBlocks{blocks}, OwnWords{}, {mixes}, ListTaken{got});
  EXPECT_EQ(got, want) << what;
  expect_same_layout(own, plain_set, what);
  got.clear();
  const std::span<const std::uint64_t> block_mixed =
      s.board_posts == s.board.count ? std::span<const std::uint64_t>(s.board_mixed)
                                     : std::span<const std::uint64_t>();
  exchange(adopted, s.board, ListedBlocks{blocks}, OtherBlocks{}, {mixes, block_mixed},
           ListTaken{got});
  EXPECT_EQ(got, want) << what << " by reference";
  EXPECT_TRUE(adopted == plain_set) << what << " by reference";
  EXPECT_EQ(adopted.count, plain_set.count) << what << " by reference";
  EXPECT_EQ(adopted.digest, plain_set.digest) << what << " by reference";
  EXPECT_EQ(adopted.extent, plain_set.extent) << what << " by reference";
}

// What a reader is handed from the board's marks of changed blocks must be what a walk over
// both sets finds, for every count the reader may have last seen, at this board or another, with
// what it learnt since, and once a post went past the marks.
TEST(Boards, NewsSinceALastLookAreWhatAWalkFinds) {
  constexpr std::uint32_t kSite = 3;
  constexpr std::uint64_t kMessages = 3000;
  Rng rng = Rng::from_seed(11);
  Site s;
  std::vector<std::uint32_t> order;  // the board's members in the order they went up
  std::vector<std::uint32_t> batch;
  for (int round = 0; round < 90; ++round) {
    if (round % 3 == 0) {  // staff pin ascending lists, some of it there already
      batch.clear();
      for (int k = 0; k < 5; ++k) {
        batch.push_back(static_cast<std::uint32_t>(rng.range_u64(kMessages)));
      }
      std::sort(batch.begin(), batch.end());
      batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
      pin_on_board_ascending(s, batch);
      order.insert(order.end(), batch.begin(), batch.end());
    } else {
      const auto m = static_cast<std::uint32_t>(rng.range_u64(kMessages));
      if (pin_on_board(s, m)) order.push_back(m);
    }
  }
  ASSERT_EQ(order.size(), s.board.count);
  EXPECT_EQ(s.board_posts, s.board.count);

  const auto check = [&](const Site& site, std::uint32_t seen, const char* what) {
    BitSet known;  // what the reader took in at its last look, and learnt since
    for (std::uint32_t k = 0; k < seen; ++k) known.insert(order[k]);
    for (int k = 0; k < 20; ++k) {
      known.insert(static_cast<std::uint32_t>(rng.range_u64(kMessages)));
    }
    for (const std::uint32_t at : {kSite, kSite + 1}) {
      expect_news_taken_alike(
          site, kSite, BoardSeen{at, seen}, known,
          std::string(what) + " seen " + std::to_string(seen) + " at " + std::to_string(at));
    }
  };
  for (std::uint32_t seen = 0; seen <= s.board.count; ++seen) check(s, seen, "marked");
  // Full blocks of the reader's are passed over, and also blocks it lacks entirely.
  Site full = s;
  for (std::uint32_t m = 0; m < BitSet::kBlockBits; ++m) pin_on_board(full, m);
  check(full, s.board.count, "a block filled");
  Site past = s;
  past.board.insert(static_cast<std::uint32_t>(kMessages));
  check(past, s.board.count, "past the marks");
}

// Over hours of whole runs every post is marked, and whoever last read a board in full is handed
// from the marks what a walk over both sets finds.
TEST(Boards, MarksFollowTheBoardsOverARun) {
  for (const char* name : {"kawauchi", "shelter"}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    std::size_t steps = 0, behind = 0;
    std::vector<std::uint32_t> want;
    while (w.t < 12 * 60) {
      w.step();
      for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
        ASSERT_EQ(w.sites[i].board_posts, w.sites[i].board.count) << name << " " << w.t;
      }
      if (++steps % 10 != 0) continue;
      for (std::uint32_t p = 0; p < w.people.size(); ++p) {
        const BoardSeen seen = w.board_seen[p];
        if (seen.site == kNone) continue;
        const Site& s = w.sites[seen.site];
        expect_news_taken_alike(
            s, seen.site, seen, w.known[p],
            std::string(name) + " " + std::to_string(w.t) + " " + std::to_string(p));
        ASSERT_FALSE(HasFailure());
        w.known[p].missing_from(s.board, nullptr, want);
        if (!want.empty()) ++behind;
      }
    }
    EXPECT_GT(behind, 0u) << name;  // some had posts left to read
  }
}

// The readers' draw, reading the buffer in place, against the draw occupant by occupant: the
// same readers board by board and the generator left alike, at chances from none to all, at the
// boards of a run's steps as they stand, with everyone at a site free and with every third
// occupant trapped (who does not draw). Readers must be drawn at several boards in one step.
TEST(Boards, ReadersDrawnMatchThePlainDraw) {
  const float chances[] = {0.0f, 0.004f, 0.3f, 1.0f};
  std::size_t drawn_total = 0;
  std::size_t several_boards = 0;
  for (const char* name : {"shelter", "kawauchi"}) {
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    for (std::size_t step = 0; w.t < 6 * 60; ++step) {
      w.step();
      if (step % 5 != 0) continue;
      for (const bool trap : {false, true}) {
        Sim fast = w;
        if (trap) {
          std::uint32_t at_sites = 0;
          for (std::uint32_t p = 0; p < fast.people.size(); ++p) {
            if (fast.people.site[p] != kNone && ++at_sites % 3 == 0) fast.people.state[p] = 1;
          }
        }
        for (const float chance : chances) {
          const std::string at = std::string(name) + " t=" + std::to_string(w.t) + " chance " +
                                 std::to_string(chance) + (trap ? " trapped" : "");
          Sim a = fast;
          Sim b = fast;
          std::vector<std::uint32_t> drawn, plain_drawn;
          std::vector<BoardRun> runs, plain_runs;
          draw_board_readers(a, u24_bound(chance), drawn, runs);
          plain::draw_board_readers(b, chance, plain_drawn, plain_runs);
          ASSERT_EQ(drawn, plain_drawn) << at;
          ASSERT_EQ(runs.size(), plain_runs.size()) << at;
          for (std::size_t r = 0; r < runs.size(); ++r) {
            ASSERT_EQ(runs[r].site, plain_runs[r].site) << at;
            ASSERT_EQ(runs[r].end, plain_runs[r].end) << at;
          }
          ASSERT_EQ(a.rng.index, b.rng.index) << at;
          ASSERT_EQ(a.rng.counter, b.rng.counter) << at;
          ASSERT_EQ(a.rng.next_u64(), b.rng.next_u64()) << at;
          drawn_total += drawn.size();
          several_boards += runs.size() > 1;
        }
      }
    }
  }
  EXPECT_GT(drawn_total, 0u);
  EXPECT_GT(several_boards, 0u);
}

// The boards' turn as plain set operations make it: a stand-in is found where no staff are
// present, every member present posts what it knows that the board lacks and reads what it
// lacks, and then each free person present who draws a read reads what it lacks.
void update_boards_plainly(Sim& w) {
  const float p_read =
      std::fmin(w.dt / (static_cast<float>(w.spec.behavior.board_read_h) * 60.0f), 1.0f);
  std::vector<std::uint32_t> items;
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    Site& s = w.sites[i];
    if (s.kind != SiteKind::shelter || s.present == 0) continue;
    const bool staffed = std::any_of(s.staff.begin(), s.staff.end(),
                                     [&](std::uint32_t m) { return w.people.site[m] == i; });
    if (!staffed) {
      for (const std::uint32_t p : s.occupants) {
        if (w.people.state[p] == 0 && w.people[p].age_class == AgeClass::adult &&
            w.people.role[p] == AgentKind::resident) {
          s.staff.push_back(p);
          break;
        }
      }
    }
    s.staff_posted.resize(s.staff.size(), kNone);
    for (std::size_t k = 0; k < s.staff.size(); ++k) {
      const std::uint32_t member = s.staff[k];
      if (w.people.site[member] != i) continue;
      s.board.missing_from(w.known[member], &w.public_msgs, items);
      pin_on_board_ascending(s, items);
      w.known[member].missing_from(s.board, nullptr, items);
      w.deliver_ascending(member, items, Channel::board);
      s.staff_posted[k] = w.known[member].count;
      w.board_seen[member] = {i, s.board.count};
    }
  }
  for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
    const Site& s = w.sites[i];
    if (s.kind != SiteKind::shelter || s.board.count == 0) continue;
    for (const std::uint32_t p : s.occupants) {
      if (w.people.state[p] != 0 || !(w.rng.u24() < p_read)) continue;
      w.known[p].missing_from(s.board, nullptr, items);
      w.deliver_ascending(p, items, Channel::board);
      w.board_seen[p] = {i, s.board.count};
    }
  }
}

// Twin worlds, one with the boards' turn as the step takes it and one with the plain turn, stay
// alike after every step: the same draws, knowledge, boards, counts and marks of who read what.
// With `trap_every`, every so many persons at a site are made trapped in both worlds two hours in:
// occupants who do not draw come between those who do. In `shelter` some steps have readers at
// several boards, whose turns the step takes in one pass after all the boards' draws.
TEST(Boards, TurnsMatchThePlainTurnOverARun) {
  struct Case {
    const char* name;
    std::uint32_t trap_every;
    bool several_boards;
  };
  for (const Case& c : {Case{"kawauchi", 0, false}, Case{"shelter", 0, true},
                        Case{"kawauchi", 3, false}, Case{"shelter", 3, true}}) {
    SCOPED_TRACE(std::string(c.name) + ", trapping every " + std::to_string(c.trap_every));
    const ScenarioSpec spec = std::get<ScenarioSpec>(find_scenario(c.name));
    Sim w = Sim::create(spec, default_params(spec.defaults));
    w.spec.behavior.board_read_h = 1;  // more readers a step than the scenarios' own
    Sim twin = w;
    std::size_t readers = 0;
    std::size_t steps_read_at_several = 0;
    bool trapped = false;
    while (w.t < 12 * 60) {
      if (c.trap_every > 0 && !trapped && w.t >= 2 * 60) {
        trapped = true;
        std::uint32_t at_sites = 0;
        for (std::uint32_t p = 0; p < w.people.size(); ++p) {
          if (w.people.site[p] == kNone || w.people.state[p] != 0) continue;
          if (++at_sites % c.trap_every == 0) w.people.state[p] = twin.people.state[p] = 1;
        }
        ASSERT_GT(at_sites, c.trap_every);
      }
      for (const StepPhase& phase : kStepPhases) {
        const bool boards = std::string_view(phase.name) == "boards";
        const std::vector<BoardSeen> seen_before = boards ? w.board_seen : std::vector<BoardSeen>{};
        phase.run(w);
        if (boards) {
          std::vector<std::uint32_t> read_at;
          for (std::uint32_t p = 0; p < w.people.size(); ++p) {
            if (w.board_seen[p] != seen_before[p]) read_at.push_back(w.board_seen[p].site);
          }
          std::sort(read_at.begin(), read_at.end());
          steps_read_at_several +=
              std::unique(read_at.begin(), read_at.end()) - read_at.begin() > 1;
          update_boards_plainly(twin);
        } else {
          phase.run(twin);
        }
      }
      ASSERT_EQ(run_digest(w), run_digest(twin)) << w.t;
      ASSERT_TRUE(w.board_seen == twin.board_seen) << w.t;
      for (std::uint32_t i = 0; i < w.sites.size(); ++i) {
        ASSERT_EQ(w.sites[i].staff, twin.sites[i].staff) << w.t;
        ASSERT_EQ(w.sites[i].board.digest, twin.sites[i].board.digest) << w.t;
      }
      for (std::uint32_t p = 0; p < w.people.size(); ++p) {
        readers += w.board_seen[p].site != kNone && w.people.site[p] == w.board_seen[p].site;
      }
    }
    EXPECT_GT(readers, 0u);  // boards were read
    if (c.several_boards) {
      EXPECT_GT(steps_read_at_several, 0u);
    }
  }
}

}  // namespace
}  // namespace quelta
