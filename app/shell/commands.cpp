#include "shell/commands.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "frame/frame.h"
#include "frame/json.h"
#include "shell/args.h"
#include "shell/sweep.h"
#include "spec/catalogue.h"
#include "util/convert.h"
#include "util/parallel.h"

namespace quelta::shell {
namespace {

// The synchronous commands, in the order of the command table.
enum class Command : std::uint8_t {
  list_scenarios,
  create_sim,
  set_running,
  set_speed,
  advance,
  status,
  frame,
  set_focus,
  sweep,
};

constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"list_scenarios", Command::list_scenarios},
    {"create_sim", Command::create_sim},
    {"set_running", Command::set_running},
    {"set_speed", Command::set_speed},
    {"advance", Command::advance},
    {"status", Command::status},
    {"frame", Command::frame},
    {"set_focus", Command::set_focus},
    {"sweep", Command::sweep},
};

std::optional<Command> find_command(std::string_view name) {
  for (const auto& [n, c] : kCommands) {
    if (n == name) return c;
  }
  return std::nullopt;
}

Reply null_reply() { return Reply::json("null"); }

// Reads the arguments in table order, runs the body and builds the reply. Rejections of
// arguments are thrown as CallRejected before any state is touched.
Reply run_command(Command c, SharedRunner& shared, const CallArgs& args) {
  switch (c) {
    case Command::list_scenarios:
      return Reply::json(list_scenarios());
    case Command::create_sim: {
      const std::string id = read_arg(args, "create_sim", "id", read_text);
      const SimParams params = read_arg(args, "create_sim", "params", read_sim_params);
      auto result = create_sim(shared, id, params);
      if (auto* failure = std::get_if<std::string>(&result)) {
        return Reply::rejected(std::move(*failure));
      }
      JsonWriter w;
      write_json(w, std::get<SimInfo>(result));
      return Reply::json(std::move(w.out));
    }
    case Command::set_running:
      set_running(shared, read_arg(args, "set_running", "running", read_bool));
      return null_reply();
    case Command::set_speed:
      set_speed(shared, read_optional_arg(args, "set_speed", "speed", read_optional_number));
      return null_reply();
    case Command::advance:
      advance(shared, read_arg(args, "advance", "minutes", read_number));
      return null_reply();
    case Command::status: {
      const std::uint64_t events_from = read_arg(args, "status", "eventsFrom", read_index);
      const std::uint64_t series_from = read_arg(args, "status", "seriesFrom", read_index);
      std::optional<Status> s = status(shared, events_from, series_from);
      return s ? Reply::json(status_json(*s)) : null_reply();
    }
    case Command::frame:
      return Reply::raw(frame(shared));
    case Command::set_focus:
      set_focus(shared, read_optional_arg(args, "set_focus", "focus", read_focus));
      return null_reply();
    case Command::sweep:
      break;
  }
  return Reply::rejected(command_not_found_text("sweep"));
}

// The rejection of a call whose body met an internal fault. The fault is not hidden: it is
// named, and when it has poisoned the lock the text says the simulation has stopped.
Reply internal_fault(SharedRunner& shared, std::string_view what) {
  std::string text = is_poisoned(shared) ? std::string(kSimulationStopped) : "internal error";
  text += ": ";
  text += what;
  return Reply::rejected(std::move(text));
}

}  // namespace

SpawnFn detached_thread_spawner() {
  return [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(const Shell& shell, std::string_view name, CallArgs args, ReplyFn reply) {
  const std::optional<Command> c = find_command(name);
  if (!c) return false;
  if (*c == Command::sweep) {
    shell.spawn([args = std::move(args), emit = shell.emit, reply = std::move(reply)] {
      // A fault inside the task fails this call only; it must not end the process.
      try {
        sweep_task(args, emit, reply);
      } catch (const std::exception& e) {
        reply(Reply::rejected(std::string("internal error: ") + e.what()));
      }
    });
    return true;
  }
  Reply r;
  try {
    r = run_command(*c, *shell.runner, args);
  } catch (const CallRejected& e) {
    r = Reply::rejected(e.text);
  } catch (const PoisonedLock&) {
    r = Reply::rejected(std::string(kSimulationStopped));
  } catch (const std::exception& e) {
    r = internal_fault(*shell.runner, e.what());
  } catch (...) {
    r = internal_fault(*shell.runner, "unknown fault");
  }
  reply(std::move(r));
  return true;
}

void handle_call(const Shell& shell, std::string_view name, std::string_view body, ReplyFn reply) {
  // The reply channel moves into the dispatcher only when the name is handled.
  ReplyFn keep = reply;
  if (!dispatch_command(shell, name, call_args_from_body(body), std::move(reply))) {
    keep(Reply::rejected(command_not_found_text(name)));
  }
}

std::string list_scenarios() { return scenario_list_json(scenario_list()); }

std::variant<SimInfo, std::string> create_sim(SharedRunner& shared, std::string_view id,
                                              const SimParams& params) {
  auto found = find_scenario(id);
  if (auto* failure = std::get_if<std::string>(&found)) return std::move(*failure);
  // Built and described outside the lock, so the runner keeps advancing the old world.
  std::optional<Sim> world = Sim::create(std::get<ScenarioSpec>(found), params);
  // The one run the window shows may take every core for the passes that split; a sweep's runs
  // stay on one thread each, the sweep filling the cores with runs.
  world->step_threads = std::max(1u, std::thread::hardware_concurrency());
  start_threads(world->step_threads);
  SimInfo info = sim_info(*world);
  {
    RunnerLock r(shared);
    r->sim.swap(world);
    r->running = false;
    // The old world, now in `world`, is dropped while the lock is held.
    world.reset();
  }
  return info;
}

void set_running(SharedRunner& shared, bool running) {
  RunnerLock r(shared);
  r->running = running;
}

void set_speed(SharedRunner& shared, std::optional<double> speed) {
  RunnerLock r(shared);
  r->speed = speed.value_or(std::numeric_limits<double>::infinity());
}

void advance(SharedRunner& shared, double minutes) {
  RunnerLock r(shared);
  if (!r->sim) return;
  Sim& w = *r->sim;
  // Beyond the float range the target is infinite and the world steps to its end; NaN makes
  // no step.
  const float until_t = w.t + to_f32(minutes);
  while (w.t < until_t && w.t < w.end_t) {
    const float before = w.t;
    w.step();
    // A step that does not move the clock would hold the window for ever.
    if (!(w.t > before)) break;
  }
}

std::optional<Status> status(SharedRunner& shared, std::uint64_t events_from,
                             std::uint64_t series_from) {
  RunnerLock r(shared);
  if (!r->sim) return std::nullopt;
  return status_snapshot(*r->sim, events_from, series_from);
}

std::vector<std::uint8_t> frame(SharedRunner& shared) {
  RunnerLock r(shared);
  return encode_frame(r->sim);
}

void set_focus(SharedRunner& shared, std::optional<Focus> focus) {
  RunnerLock r(shared);
  if (r->sim) r->sim->focus = focus;
}

}  // namespace quelta::shell
