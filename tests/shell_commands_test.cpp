/*
 * Drives handle_call end to end against a Shell whose executor is a deque the fixture drains by
 * hand and whose event sink records into a list. `call` collects exactly one reply, running every
 * queued task so that a sweep's deferred reply arrives; `json` and `rejection` also check the
 * reply kind. The runner is reached directly through `runner()` so tests can place worlds and read
 * state around commands. Together the tests fix behaviour with no world, the rejection texts of
 * bad arguments and that they touch nothing, speed and advance limits, the poisoned lock after a
 * fault, and that a sweep's task holds its own arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "frame/frame.h"
#include "frame/json.h"
#include "shell/commands.h"
#include "shell/sweep.h"
#include "spec/catalogue.h"
#include "world_test_util.h"

namespace quelta::shell {
namespace {

struct Commands : ::testing::Test {
  // Tasks queue here and run only when `call` drains them, so a test can look at state between the
  // call and its task.
  std::deque<std::function<void()>> tasks;  // the executor, run by hand
  std::vector<std::pair<std::string, std::string>> events;
  // The SharedRunner is held by shared pointer, so a test can swap in a fresh one, as the fault
  // test does.
  Shell shell{std::make_shared<SharedRunner>(),
              [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
              [this](std::string_view event, std::string payload) {
                events.emplace_back(std::string(event), std::move(payload));
              }};

  // The reply of one call; a sweep's comes once its task has run.
  Reply call(std::string_view name, std::string_view body = "") {
    std::optional<Reply> reply;
    handle_call(shell, name, body, [&](Reply r) {
      // Each call must reply once; a second reply fails the test.
      EXPECT_FALSE(reply) << "a second reply";
      reply = std::move(r);
    });
    // Drains until empty, so tasks queued by other tasks also run before the reply is checked.
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
    EXPECT_TRUE(reply) << name << " gave no reply";
    return reply.value_or(Reply::rejected("no reply"));
  }
  std::string json(std::string_view name, std::string_view body = "") {
    Reply r = call(name, body);
    EXPECT_EQ(r.kind, Reply::Kind::json) << name << " " << body << ": " << r.text;
    return r.text;
  }
  std::string rejection(std::string_view name, std::string_view body = "") {
    Reply r = call(name, body);
    EXPECT_EQ(r.kind, Reply::Kind::rejected) << name << " " << body;
    return r.text;
  }
  // Reads the Runner without taking RunnerLock; the tests run on one thread.
  Runner& runner() { return shell.runner->runner; }

  // An unknown id fails the test and returns default SimParams.
  static SimParams params_of(std::string_view id) {
    for (const ScenarioInfo& s : scenario_list()) {
      if (s.id == id) return s.defaults;
    }
    ADD_FAILURE() << id;
    return {};
  }
  static std::string defaults_of(std::string_view id) {
    JsonWriter w;
    write_json(w, params_of(id));
    return w.out;
  }
  void create_kawauchi() {
    json("create_sim", R"({"id":"kawauchi","params":)" + defaults_of("kawauchi") + "}");
  }
  // The small test world, one-minute steps, placed straight into the Runner.
  void put_test_world() { runner().sim = testing::world(R"("dt_schedule":[[0,1]])"); }
};

TEST_F(Commands, BeforeTheFirstWorld) {
  // With no world, status answers null, frame answers empty bytes, and advance and set_focus
  // succeed doing nothing.
  EXPECT_EQ(json("status", R"({"eventsFrom":0,"seriesFrom":0})"), "null");
  const Reply frame = call("frame");
  EXPECT_EQ(frame.kind, Reply::Kind::bytes);
  EXPECT_TRUE(frame.bytes.empty());
  EXPECT_EQ(json("advance", R"({"minutes":60})"), "null");
  EXPECT_EQ(json("set_focus", R"({"focus":{"type":"kind","value":"fire"}})"), "null");
  // 60 is the runner's default speed; set_focus did not change it.
  EXPECT_EQ(runner().speed, 60.0);
  EXPECT_EQ(json("set_running", R"({"running":true})"), "null");
  EXPECT_TRUE(runner().running);
  // The first world starts paused.
  create_kawauchi();
  // Creating the first world clears the running flag set before it but keeps the speed.
  EXPECT_FALSE(runner().running);
  EXPECT_EQ(runner().speed, 60.0);
}

TEST_F(Commands, ListScenarios) {
  // Extra arguments change nothing: the reply equals serializing the scenario list.
  EXPECT_EQ(json("list_scenarios"), scenario_list_json(scenario_list()));
  // Arguments a command does not read are ignored.
  EXPECT_EQ(json("list_scenarios", R"({"x":1})"), scenario_list_json(scenario_list()));
}

TEST_F(Commands, UnknownNames) {
  // Names match exactly: case, plural, hyphen, empty name and trailing space are all rejected.
  for (const char* name : {"Status", "sweeps", "create-sim", "", "frame "}) {
    EXPECT_EQ(rejection(name), "Command " + std::string(name) + " not found");
  }
}

TEST_F(Commands, CreateSimThenTheOthers) {
  create_kawauchi();
  ASSERT_TRUE(runner().sim);
  auto spec = find_scenario("kawauchi");
  // Creating twice with the same params must give the same info as a Sim made directly from the
  // spec.
  const std::string expected =
      sim_info_json(Sim::create(std::get<ScenarioSpec>(spec), params_of("kawauchi")));
  EXPECT_EQ(json("create_sim", R"({"id":"kawauchi","params":)" + defaults_of("kawauchi") + "}"),
            expected);

  const std::string status = json("status", R"({"eventsFrom":0,"seriesFrom":0})");
  EXPECT_EQ(status.rfind(R"({"t":0.0,"label":"0日 00:00","done":false,)", 0), 0u) << status;
  // Status equals serializing a snapshot taken from index 0 for both events and series.
  EXPECT_EQ(status, status_json(status_snapshot(*runner().sim, 0, 0)));

  const Reply frame = call("frame");
  ASSERT_EQ(frame.kind, Reply::Kind::bytes);
  EXPECT_EQ(frame.bytes, encode_frame(*runner().sim));
  // The frame is a fixed header plus a fixed-size record per person.
  EXPECT_EQ(frame.bytes.size(),
            kFrameHeaderBytes + kFramePersonBytes * runner().sim->people.size());

  EXPECT_EQ(json("advance", R"({"minutes":60})"), "null");
  // Advance moves at least the asked minutes but leaves the world paused.
  EXPECT_GE(runner().sim->t, 60.0f);
  EXPECT_FALSE(runner().running);
  // The hourly point taken on the way is new to a page that held none.
  const std::string later = json("status", R"({"eventsFrom":0,"seriesFrom":1})");
  // series_total 2 counts the starting point and the one taken at the hour.
  EXPECT_NE(later.find(R"("series_total":2,)"), std::string::npos) << later;

  EXPECT_EQ(json("set_focus", R"({"focus":["message",12]})"), "null");
  ASSERT_TRUE(runner().sim->focus);
  EXPECT_EQ(runner().sim->focus->type, Focus::Type::message);
  EXPECT_EQ(runner().sim->focus->message, 12u);
  // An empty object leaves out the optional focus key, which clears the focus.
  EXPECT_EQ(json("set_focus", "{}"), "null");
  EXPECT_FALSE(runner().sim->focus);

  // A world that runs is replaced by a paused one.
  json("set_running", R"({"running":true})");
  const float t_before = runner().sim->t;
  create_kawauchi();
  EXPECT_FALSE(runner().running);
  EXPECT_EQ(runner().sim->t, 0.0f);
  EXPECT_GT(t_before, 0.0f);
}

TEST_F(Commands, UnknownScenarioLeavesEverything) {
  put_test_world();
  runner().sim->t = 42.0f;
  runner().running = true;
  runner().speed = 5.0;
  // The params are valid, so the rejection comes from the id alone, matched case-sensitively,
  // before anything in the runner changes.
  EXPECT_EQ(rejection("create_sim", R"({"id":"Kawauchi","params":)" + defaults_of("shelter") + "}"),
            "unknown scenario Kawauchi");
  EXPECT_EQ(runner().sim->t, 42.0f);
  EXPECT_TRUE(runner().running);
  EXPECT_EQ(runner().speed, 5.0);
}

TEST_F(Commands, ArgumentErrors) {
  const std::string params = defaults_of("shelter");
  const struct {
    const char* command;
    std::string body;
    const char* text;
  } cases[] = {
      {"create_sim", R"({"id":"kawauchi"})",
       "invalid args `params` for command `create_sim`: command create_sim missing required key "
       "params"},
      {"create_sim", R"({"params":{}})",
       "invalid args `id` for command `create_sim`: command create_sim missing required key id"},
      {"create_sim", R"({"id":3,"params":)" + params + "}",
       "invalid args `id` for command `create_sim`: invalid type: integer `3`, expected a string"},
      {"create_sim", R"({"id":"nope","params":{"seed":1}})",
       "invalid args `params` for command `create_sim`: missing field `adoption`"},
      {"set_running", "{}",
       "invalid args `running` for command `set_running`: command set_running missing required "
       "key running"},
      {"set_running", R"({"running":1})",
       "invalid args `running` for command `set_running`: invalid type: integer `1`, expected a "
       "boolean"},
      {"set_speed", R"({"speed":"fast"})",
       R"(invalid args `speed` for command `set_speed`: invalid type: string "fast", expected f64)"},
      {"advance", R"({"minutes":null})",
       "invalid args `minutes` for command `advance`: invalid type: null, expected f64"},
      {"status", R"({"eventsFrom":-1,"seriesFrom":0})",
       "invalid args `eventsFrom` for command `status`: invalid value: integer `-1`, expected "
       "usize"},
      {"status", R"({"eventsFrom":0})",
       "invalid args `seriesFrom` for command `status`: command status missing required key "
       "seriesFrom"},
      {"set_focus", R"({"focus":["kind"]})",
       "invalid args `focus` for command `set_focus`: invalid length 1, expected adjacently "
       "tagged enum Focus"},
      {"advance", "not json",
       "invalid args `minutes` for command `advance`: command advance expected a value for key "
       "minutes but the IPC call used a bytes payload"},
      {"sweep", R"({"id":"shelter","params":)" + params + "}",
       "invalid args `request` for command `sweep`: command sweep missing required key request"},
      {"sweep",
       R"({"id":"nope","params":)" + params +
           R"(,"request":{"adoptions":[0],"seeds":2.5,"target":"all"}})",
       "invalid args `request` for command `sweep`: invalid type: floating point `2.5`, "
       "expected u32"},
  };
  put_test_world();
  // A marker time that must survive every rejected call.
  runner().sim->t = 7.0f;
  for (const auto& c : cases) EXPECT_EQ(rejection(c.command, c.body), c.text) << c.body;
  // Nothing was touched.
  EXPECT_EQ(runner().sim->t, 7.0f);
  EXPECT_EQ(runner().speed, 60.0);
  EXPECT_FALSE(runner().running);
}

TEST_F(Commands, SetSpeed) {
  const struct {
    const char* body;
    double speed;
  } cases[] = {
      {R"({"speed":600})", 600.0}, {"{}", std::numeric_limits<double>::infinity()},
      {R"({"speed":-1.5})", -1.5}, {R"({"speed":null})", std::numeric_limits<double>::infinity()},
      {R"({"speed":0})", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json("set_speed", c.body), "null");
    EXPECT_EQ(runner().speed, c.speed) << c.body;
  }
}

TEST_F(Commands, AdvanceNeverPassesTheEnd) {
  put_test_world();
  // The reference stays valid until the world is replaced below, after its last use.
  Sim& w = *runner().sim;
  const float end = w.end_t;
  const struct {
    float from;
    const char* minutes;
    float to;
  } cases[] = {
      {0.0f, "0", 0.0f},        {0.0f, "-5", 0.0f},
      {0.0f, "2.5", 3.0f},       // whole steps: the last may pass the target
      {end - 30.0f, "60", end},  // only to the end
      {0.0f, "1e39", end},       // beyond the float range: to the end
      {end, "60", end},
  };
  for (const auto& c : cases) {
    w.t = c.from;
    EXPECT_EQ(json("advance", std::string(R"({"minutes":)") + c.minutes + "}"), "null");
    EXPECT_EQ(w.t, c.to) << c.from << " + " << c.minutes;
  }
  // Not a number: no step.
  w.t = 0.0f;
  // NaN cannot come through JSON, so advance is called directly.
  advance(*shell.runner, std::nan(""));
  EXPECT_EQ(w.t, 0.0f);
  advance(*shell.runner, std::numeric_limits<double>::infinity());
  EXPECT_EQ(w.t, end);
  // A schedule whose steps cannot move the clock ends the advance instead of holding the
  // window for ever.
  runner().sim = testing::world(R"("dt_schedule":[[0,0]])");
  EXPECT_EQ(json("advance", R"({"minutes":60})"), "null");
  EXPECT_EQ(runner().sim->t, 0.0f);
}

TEST_F(Commands, PoisonedLockRejectsEveryLaterCommand) {
  put_test_world();
  try {
    // Leaving the lock's scope by an exception poisons it.
    RunnerLock r(*shell.runner);
    throw std::runtime_error("fault while stepping");
  } catch (const std::runtime_error&) {
  }
  const std::string params = defaults_of("kawauchi");
  const struct {
    const char* command;
    std::string body;
  } cases[] = {
      {"status", R"({"eventsFrom":0,"seriesFrom":0})"},
      {"frame", ""},
      {"advance", R"({"minutes":60})"},
      {"set_running", R"({"running":true})"},
      {"set_speed", R"({"speed":1})"},
      {"set_focus", "{}"},
      {"create_sim", R"({"id":"kawauchi","params":)" + params + "}"},
  };
  for (const auto& c : cases) {
    // Every command that takes the lock replies with exactly kSimulationStopped.
    EXPECT_EQ(rejection(c.command, c.body), kSimulationStopped) << c.command;
  }
  // Calls rejected for their arguments or names keep their own texts; the scenario list takes no
  // lock and still answers.
  EXPECT_EQ(rejection("advance", "{}"),
            "invalid args `minutes` for command `advance`: command advance missing required key "
            "minutes");
  EXPECT_EQ(json("list_scenarios"), scenario_list_json(scenario_list()));
}

// A world whose first step is fatal: its responders would stand at a site it does not have.
std::optional<Sim> faulty_world() {
  return testing::world(
      R"("settlements":[{"id":"s","name":"S","zone":"z","pos":[37,137],"pop":3,"radius_m":5}])");
}

TEST_F(Commands, FaultInsideAStepStopsTheSimulation) {
  // During `advance`: that call is rejected, naming the fault, instead of ending the program.
  runner().sim = faulty_world();
  const std::string first = rejection("advance", R"({"minutes":60})");
  // The call that meets the fault gets kSimulationStopped, a colon and the fault text; later calls
  // get the bare text.
  EXPECT_EQ(first.rfind(std::string(kSimulationStopped) + ": ", 0), 0u) << first;
  EXPECT_EQ(rejection("status", R"({"eventsFrom":0,"seriesFrom":0})"), kSimulationStopped);
  EXPECT_EQ(rejection("set_running", R"({"running":false})"), kSimulationStopped);

  // On the runner thread: its cycle ends by the fault and the next command meets the poisoned
  // lock.
  shell.runner = std::make_shared<SharedRunner>();
  runner().sim = faulty_world();
  runner().running = true;
  runner().speed = std::numeric_limits<double>::infinity();
  // A clock fixed at zero with a sleep that does nothing; with unlimited speed the cycle steps at
  // once.
  const LoopClock clock{[] { return Nanos{0}; }, [](Nanos) {}};
  LoopState state = start_loop(clock);
  EXPECT_THROW(runner_cycle(*shell.runner, state, clock), FatalError);
  // The failed step did not move the clock.
  EXPECT_EQ(runner().sim->t, 0.0f);
  // Frame would reply with bytes; after the fault it returns the rejection text.
  EXPECT_EQ(call("frame").text, kSimulationStopped);
}

TEST_F(Commands, SweepRepliesFromItsTask) {
  std::optional<Reply> reply;
  const std::string body = R"({"id":"nope","params":)" + defaults_of("shelter") +
                           R"(,"request":{"adoptions":[0],"seeds":1,"target":"all"}})";
  handle_call(shell, "sweep", body, [&](Reply r) { reply = std::move(r); });
  // Handed to the executor: no reply yet.
  EXPECT_FALSE(reply);
  ASSERT_EQ(tasks.size(), 1u);
  tasks.front()();
  tasks.pop_front();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "unknown scenario nope");
  EXPECT_EQ(sweep_progress_json(3, 12), R"({"done":3,"total":12})");

  // The task owns its arguments: the call's body is gone when it reads them.
  reply.reset();
  {
    std::string gone =
        R"({"id":"shelter","params":)" + defaults_of("shelter") +
        R"(,"request":{"adoptions":[0],"seeds":99999999999999999999,"target":"all"}})";
    handle_call(shell, "sweep", gone, [&](Reply r) { reply = std::move(r); });
    // Overwritten after handle_call returns: the task still reports the real seeds value, so it
    // reads from its own copy of the body.
    gone.assign(gone.size(), 'x');
  }
  ASSERT_EQ(tasks.size(), 1u);
  tasks.front()();
  tasks.pop_front();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text,
            "invalid args `request` for command `sweep`: invalid value: integer "
            "`99999999999999999999`, expected u32");
}

}  // namespace
}  // namespace quelta::shell
