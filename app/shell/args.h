// The command argument readers: how each argument's JSON value becomes the program's type, with
// the exact reason text when it does not fit, and the argument-error text that names the key
// and the command. Forms only: no value's range is judged here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call_args.h"
#include "sim/messages.h"
#include "spec/params.h"

namespace quelta::shell {

// A value that does not fit its reader; `reason` is the text after the colon of the
// argument-error text.
struct ArgError {
  std::string reason;
};

// A call rejected before its body runs; `text` is what the page receives.
struct CallRejected {
  std::string text;
};

// Which run parameters a sweep sets to the swept value.
enum class SweepTarget : std::uint8_t { all, residents, students, carnav };

struct SweepRequest {
  std::vector<double> adoptions;
  std::uint32_t seeds = 0;
  SweepTarget target = SweepTarget::all;
  std::optional<double> hours;
  bool operator==(const SweepRequest&) const = default;
};

// How a reason names a found value: null, boolean `true`, integer `-1`, floating point `7.0`,
// string "x", sequence, map.
std::string describe_value(const JsonValue& v);

// Each reader throws ArgError on the first value that does not fit.
std::string read_text(const JsonValue& v);
bool read_bool(const JsonValue& v);
double read_number(const JsonValue& v);
// Absent (null pointer) or null gives no value.
std::optional<double> read_optional_number(const JsonValue* v);
std::uint64_t read_index(const JsonValue& v);  // "usize"
std::uint32_t read_u32(const JsonValue& v);
std::uint64_t read_u64(const JsonValue& v);
SimParams read_sim_params(const JsonValue& v);
MsgKind read_msg_kind(const JsonValue& v);
// Absent (null pointer) or null gives no focus.
std::optional<Focus> read_focus(const JsonValue* v);
SweepTarget read_sweep_target(const JsonValue& v);
SweepRequest read_sweep_request(const JsonValue& v);

// "invalid args `key` for command `command`: " and the reason.
std::string arg_error_text(std::string_view key, std::string_view command, std::string_view reason);

// The value of a required argument; throws CallRejected when it is absent or the arguments
// came as raw bytes.
const JsonValue& required_arg(const CallArgs& args, std::string_view command, std::string_view key);
// The value of an argument that may be absent (null pointer then).
const JsonValue* optional_arg(const CallArgs& args, std::string_view command, std::string_view key);

// Reads one required argument with `read`; a reader failure becomes the argument-error text.
template <class Read>
auto read_arg(const CallArgs& args, std::string_view command, std::string_view key, Read read) {
  const JsonValue& v = required_arg(args, command, key);
  try {
    return read(v);
  } catch (const ArgError& e) {
    throw CallRejected{arg_error_text(key, command, e.reason)};
  }
}

// The same for an argument that may be absent; `read` takes a pointer.
template <class Read>
auto read_optional_arg(const CallArgs& args, std::string_view command, std::string_view key,
                       Read read) {
  const JsonValue* v = optional_arg(args, command, key);
  try {
    return read(v);
  } catch (const ArgError& e) {
    throw CallRejected{arg_error_text(key, command, e.reason)};
  }
}

}  // namespace quelta::shell
