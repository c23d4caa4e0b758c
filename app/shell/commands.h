// The page's nine commands: the dispatcher that recognises a call and reads its arguments, the
// bodies of the eight synchronous commands, and the reply forms. Everything a host needs to
// carry a call from the page and its reply back, without any window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "frame/sim_info.h"
#include "frame/status.h"
#include "shell/call_args.h"
#include "shell/runner.h"

namespace quelta::shell {

// One reply: a JSON text, raw bytes (the frame), or a rejection with its text.
struct Reply {
  enum class Kind : std::uint8_t { json, bytes, rejected };
  Kind kind = Kind::json;
  std::string text;  // the JSON text or the rejection text
  std::vector<std::uint8_t> bytes;

  static Reply json(std::string text) { return {Kind::json, std::move(text), {}}; }
  static Reply raw(std::vector<std::uint8_t> bytes) { return {Kind::bytes, {}, std::move(bytes)}; }
  static Reply rejected(std::string text) { return {Kind::rejected, std::move(text), {}}; }
};

// Receives the one reply of a call; a host's reply channel may be called from any thread.
using ReplyFn = std::function<void(Reply)>;
// Sends an event with its JSON payload to every page; callable from any thread. Nobody
// listening is not a failure.
using EmitFn = std::function<void(std::string_view event, std::string payload_json)>;
// Runs a task away from the calling thread; nobody waits for it.
using SpawnFn = std::function<void(std::function<void()>)>;

// What a host registers with the dispatcher: the shared runner handle, the asynchronous
// executor and the event channel.
struct Shell {
  std::shared_ptr<SharedRunner> runner;
  SpawnFn spawn;
  EmitFn emit;
};

// A detached thread per task.
SpawnFn detached_thread_spawner();

// The rejection after an internal fault has stopped the simulation (the lock is poisoned).
inline constexpr std::string_view kSimulationStopped =
    "the simulation stopped after an internal error";

// "Command <name> not found".
std::string command_not_found_text(std::string_view name);

// Handles a call when `name` is one of the nine commands, exactly (byte for byte), and returns
// whether it did. The synchronous commands reply before it returns; `sweep` moves the call into
// a task of `shell.spawn` and replies from there. Called on the host's main thread.
bool dispatch_command(const Shell& shell, std::string_view name, CallArgs args, ReplyFn reply);

// A host's whole handling of one call: the body read as the argument object, dispatched, and
// an unknown name rejected.
void handle_call(const Shell& shell, std::string_view name, std::string_view body, ReplyFn reply);

// The bodies, with their arguments already read. Each takes the lock at most once.
std::string list_scenarios();
// The SimInfo reply text, or the failure text "unknown scenario <id>".
std::variant<SimInfo, std::string> create_sim(SharedRunner& shared, std::string_view id,
                                              const SimParams& params);
void set_running(SharedRunner& shared, bool running);
// No value is unlimited speed.
void set_speed(SharedRunner& shared, std::optional<double> speed);
// Steps the world until its clock reaches `t + minutes` (in f32) or its end time.
void advance(SharedRunner& shared, double minutes);
std::optional<Status> status(SharedRunner& shared, std::uint64_t events_from,
                             std::uint64_t series_from);
std::vector<std::uint8_t> frame(SharedRunner& shared);
void set_focus(SharedRunner& shared, std::optional<Focus> focus);

}  // namespace quelta::shell
