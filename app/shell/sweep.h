// The sweep command's place in the shell: the task the dispatcher hands a sweep call to, and its
// progress event. The runs themselves (parallel worlds, aggregation) live with the sweep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/call_args.h"
#include "shell/commands.h"

namespace quelta::shell {

inline constexpr std::string_view kSweepProgressEvent = "sweep-progress";

// The payload of "sweep-progress": {"done":d,"total":t}.
std::string sweep_progress_json(std::uint64_t done, std::uint64_t total);

// Runs on the executor, never on the main thread and never under the runner lock: reads `id`,
// `params` and `request`, finds the scenario, runs the sweep and replies once.
void sweep_task(const CallArgs& args, const EmitFn& emit, const ReplyFn& reply);

}  // namespace quelta::shell
