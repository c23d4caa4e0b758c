#include "shell/sweep.h"

#include "frame/json.h"
#include "shell/args.h"
#include "spec/catalogue.h"

namespace quelta::shell {

std::string sweep_progress_json(std::uint64_t done, std::uint64_t total) {
  JsonWriter w;
  w.begin_object();
  w.field("done", done);
  w.field("total", total);
  w.end_object();
  return std::move(w.out);
}

void sweep_task(const CallArgs& args, const EmitFn& /*emit*/, const ReplyFn& reply) {
  try {
    const std::string id = read_arg(args, "sweep", "id", read_text);
    const SimParams params = read_arg(args, "sweep", "params", read_sim_params);
    const SweepRequest request = read_arg(args, "sweep", "request", read_sweep_request);
    auto found = find_scenario(id);
    if (auto* failure = std::get_if<std::string>(&found)) {
      reply(Reply::rejected(std::move(*failure)));
      return;
    }
    (void)params;
    (void)request;
    // The parallel runs are not part of this build yet.
    reply(Reply::rejected("sweep is not available in this build"));
  } catch (const CallRejected& e) {
    reply(Reply::rejected(e.text));
  }
}

}  // namespace quelta::shell
