/*
 * Turns JSON argument values into the program's types, throwing ArgError with a reason text when a
 * value does not fit. Scalar readers check the JSON kind and integer range. Name readers match a
 * string, or a single-key map, against an ordered name table whose index becomes the enum value.
 * The struct readers accept either a map of fields or an array in declaration order. required_arg
 * and optional_arg fetch a value from the call's argument object, rejecting a call whose body was
 * not a JSON object.
 */
#include "shell/args.h"

#include <array>
#include <limits>
#include <span>
#include <type_traits>

namespace quelta::shell {
namespace {

using Type = JsonValue::Type;

// The JSON kind is wrong, e.g. "invalid type: string "x", expected a boolean".
[[noreturn]] void type_error(const JsonValue& found, std::string_view wanted) {
  throw ArgError{"invalid type: " + describe_value(found) + ", expected " + std::string(wanted)};
}

// The JSON kind is right but the value is not accepted, e.g. a negative integer where u32 is
// wanted.
[[noreturn]] void range_error(const JsonValue& found, std::string_view wanted) {
  throw ArgError{"invalid value: " + describe_value(found) + ", expected " + std::string(wanted)};
}

// An array form has too few or too many elements; `n` is the count found.
[[noreturn]] void length_error(std::size_t n, std::string_view wanted) {
  throw ArgError{"invalid length " + std::to_string(n) + ", expected " + std::string(wanted)};
}

[[noreturn]] void missing_field(std::string_view key) {
  throw ArgError{"missing field `" + std::string(key) + "`"};
}

// Two names are joined with " or "; three or more get "one of " and commas, e.g. "unknown variant
// `x`, expected one of `all`, `residents`, `students`, `carnav`".
[[noreturn]] void unlisted_name(std::string_view name, std::span<const char* const> names) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  if (names.size() >= 3) text += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += names.size() == 2 ? " or " : ", ";
    text += '`';
    text += names[i];
    text += '`';
  }
  throw ArgError{std::move(text)};
}

// Exact byte comparison; the returned index is the position in `names`, so callers cast it to an
// enum whose enumerators follow the same order.
std::size_t match_name(std::string_view name, std::span<const char* const> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (name == names[i]) return i;
  }
  unlisted_name(name, names);
}

// A name given as a value: a string, or an object with exactly one key whose value is null.
std::size_t read_name(const JsonValue& v, std::span<const char* const> names) {
  // For the map form the name is matched before its value is checked, so an unknown name is
  // reported ahead of a non-null value.
  if (v.type == Type::string) return match_name(v.text, names);
  if (v.type != Type::object) type_error(v, "string or map");
  if (v.members.size() != 1) range_error(v, "map with a single key");
  const std::size_t i = match_name(v.members[0].first, names);
  if (v.members[0].second.type != Type::null) type_error(v.members[0].second, "unit");
  return i;
}

// Accepts only a non-negative integer up to `max`; `wanted` names the type in every reason text.
std::uint64_t read_unsigned(const JsonValue& v, std::uint64_t max, std::string_view wanted) {
  if (v.type != Type::number) type_error(v, wanted);
  switch (v.number.kind) {
    case reader::Number::unsigned_int:
      if (v.number.u <= max) return v.number.u;
      range_error(v, wanted);
    // A negative integer or one beyond 64 bits is the right kind but out of range.
    case reader::Number::negative_int:
    case reader::Number::big_int:
      range_error(v, wanted);
    // A floating value is a type error even when it has no fraction, e.g. `7.0` for u32.
    case reader::Number::floating:
      break;
  }
  type_error(v, wanted);
}

// The order must follow MsgKind's enumerators, because read_msg_kind casts the matched index
// directly.
constexpr std::array<const char*, kMsgKindCount> kMsgKindNames = {
    "tsunami_warning", "official",  "trapped", "fake_rescue", "road_cut", "road_open",
    "need_water",      "need_food", "surplus", "roster",      "isolated", "fire"};
// Likewise in SweepTarget's order.
constexpr std::array<const char*, 4> kSweepTargetNames = {"all", "residents", "students", "carnav"};
// Indexes are cast to Focus::Type, so this order must follow that enum.
constexpr std::array<const char*, 2> kFocusTags = {"kind", "message"};

// Picks the reader from the member's type, so each table entry needs only the member pointer.
template <auto Member>
void read_param(const JsonValue& v, SimParams& p) {
  using T = std::remove_reference_t<decltype(p.*Member)>;
  if constexpr (std::is_same_v<T, bool>) {
    p.*Member = read_bool(v);
  } else if constexpr (std::is_same_v<T, double>) {
    p.*Member = read_number(v);
  } else {
    // Any SimParams field of another type stops the build here until a branch is added.
    static_assert(std::is_same_v<T, std::uint64_t>);
    p.*Member = read_u64(v);
  }
}

// One SimParams field: its JSON key and the reader that stores the value into the field.
struct ParamField {
  const char* key;
  void (*read)(const JsonValue&, SimParams&);
};

// Declaration order: the order of the array form and of the missing-field check.
constexpr ParamField kParamFields[] = {
    {"seed", read_param<&SimParams::seed>},
    {"adoption", read_param<&SimParams::adoption>},
    {"adoption_students", read_param<&SimParams::adoption_students>},
    {"elderly_adoption_factor", read_param<&SimParams::elderly_adoption_factor>},
    {"staff_adoption", read_param<&SimParams::staff_adoption>},
    {"population_scale", read_param<&SimParams::population_scale>},
    {"mesh_range_m", read_param<&SimParams::mesh_range_m>},
    {"mesh_range_indoor_m", read_param<&SimParams::mesh_range_indoor_m>},
    {"ios_share", read_param<&SimParams::ios_share>},
    {"discovery_s", read_param<&SimParams::discovery_s>},
    {"discovery_ios_s", read_param<&SimParams::discovery_ios_s>},
    {"discovery_ios_pair_s", read_param<&SimParams::discovery_ios_pair_s>},
    {"mesh_contacts_per_min", read_param<&SimParams::mesh_contacts_per_min>},
    {"mesh_kbps", read_param<&SimParams::mesh_kbps>},
    {"mesh_setup_s", read_param<&SimParams::mesh_setup_s>},
    {"carnav_adoption", read_param<&SimParams::carnav_adoption>},
    {"carnav_range_m", read_param<&SimParams::carnav_range_m>},
    {"carnav_connected", read_param<&SimParams::carnav_connected>},
    {"starlink_fixed", read_param<&SimParams::starlink_fixed>},
    {"starlink_direct", read_param<&SimParams::starlink_direct>},
    {"starlink_direct_data", read_param<&SimParams::starlink_direct_data>},
    {"ships", read_param<&SimParams::ships>},
    {"mobile_bs", read_param<&SimParams::mobile_bs>},
    {"hq_appview", read_param<&SimParams::hq_appview>},
    {"roster_aggregation", read_param<&SimParams::roster_aggregation>},
    {"priority", read_param<&SimParams::priority>},
    {"starlink_capacity_factor", read_param<&SimParams::starlink_capacity_factor>},
    {"rescue_capacity_factor", read_param<&SimParams::rescue_capacity_factor>},
};
constexpr std::size_t kParamCount = std::size(kParamFields);
// The count is also written into the length reason text of read_sim_params; both must change
// together.
static_assert(kParamCount == 28);

std::vector<double> read_numbers(const JsonValue& v) {
  if (v.type != Type::array) type_error(v, "a sequence");
  std::vector<double> out;
  out.reserve(v.items.size());
  for (const JsonValue& item : v.items) out.push_back(read_number(item));
  return out;
}

// `f.type` must already be set, since it decides whether the value is a message kind or a u32
// message number.
void read_focus_value(const JsonValue& v, Focus& f) {
  if (f.type == Focus::Type::kind) {
    f.kind = read_msg_kind(v);
  } else {
    f.message = read_u32(v);
  }
}

// Fields of SweepRequest in declaration order.
void read_request_field(std::size_t i, const JsonValue& v, SweepRequest& r) {
  // `i` is the position in kKeys of read_sweep_request and the element index of the array form.
  switch (i) {
    case 0:
      r.adoptions = read_numbers(v);
      break;
    case 1:
      r.seeds = read_u32(v);
      break;
    case 2:
      r.target = read_sweep_target(v);
      break;
    // Index 3, `hours`: null gives no value.
    default:
      r.hours = read_optional_number(&v);
  }
}

}  // namespace

std::string describe_value(const JsonValue& v) {
  switch (v.type) {
    case Type::null:
      return "null";
    case Type::boolean:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Type::number: {
      // An integer beyond 64 bits is named by its digits, which the value owns.
      reader::Number n = v.number;
      // The parser keeps a big integer's digits in the value's `text` and clears the number's own
      // view, so the view is pointed back at them for describing.
      if (n.kind == reader::Number::big_int) n.text = v.text;
      return reader::describe_number(n);
    }
    case Type::string:
      return "string " + reader::quoted(v.text);
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
  }
  // Reached only for a type outside the enumerators, giving an empty text.
  return {};
}

std::string read_text(const JsonValue& v) {
  if (v.type != Type::string) type_error(v, "a string");
  return v.text;
}

bool read_bool(const JsonValue& v) {
  if (v.type != Type::boolean) type_error(v, "a boolean");
  return v.boolean;
}

// Integers are converted to double; a u64 above 2^53 may round.
double read_number(const JsonValue& v) {
  if (v.type != Type::number) type_error(v, "f64");
  switch (v.number.kind) {
    case reader::Number::unsigned_int:
      return static_cast<double>(v.number.u);
    case reader::Number::negative_int:
      return static_cast<double>(v.number.i);
    case reader::Number::big_int:
    case reader::Number::floating:
      break;
  }
  // A big integer and a floating value are both taken from the number's floating field.
  return v.number.f;
}

std::optional<double> read_optional_number(const JsonValue* v) {
  if (v == nullptr || v->type == Type::null) return std::nullopt;
  return read_number(*v);
}

// The limit is the size_t maximum, so the result fits an index on the build's platform.
std::uint64_t read_index(const JsonValue& v) {
  return read_unsigned(v, std::numeric_limits<std::size_t>::max(), "usize");
}

std::uint32_t read_u32(const JsonValue& v) {
  // The bound check against the u32 maximum makes this narrowing exact.
  return static_cast<std::uint32_t>(
      read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::uint64_t read_u64(const JsonValue& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

SimParams read_sim_params(const JsonValue& v) {
  SimParams p;
  if (v.type == Type::object) {
    std::array<bool, kParamCount> given{};
    // Members come in ascending key order, so a bad value is reported in key order, not field
    // order; unknown keys are ignored.
    for (const auto& [key, value] : v.members) {
      for (std::size_t i = 0; i < kParamCount; ++i) {
        if (key == kParamFields[i].key) {
          kParamFields[i].read(value, p);
          given[i] = true;
          break;
        }
      }
    }
    // Missing fields are reported in declaration order, the first one only.
    for (std::size_t i = 0; i < kParamCount; ++i) {
      if (!given[i]) missing_field(kParamFields[i].key);
    }
    return p;
  }
  if (v.type == Type::array) {
    const std::size_t n = v.items.size();
    // Items are read before the length check, so a bad item's reason wins over a length reason;
    // e.g. 27 valid items give "invalid length 27, expected struct SimParams with 28 elements".
    for (std::size_t i = 0; i < n && i < kParamCount; ++i) kParamFields[i].read(v.items[i], p);
    if (n < kParamCount) length_error(n, "struct SimParams with 28 elements");
    if (n > kParamCount) length_error(n, "fewer elements in array");
    return p;
  }
  type_error(v, "struct SimParams");
}

MsgKind read_msg_kind(const JsonValue& v) {
  return static_cast<MsgKind>(read_name(v, kMsgKindNames));
}

// Map form {"type": ..., "value": ...} or array form [tag, value]; null or absent gives no focus.
std::optional<Focus> read_focus(const JsonValue* v) {
  if (v == nullptr || v->type == Type::null) return std::nullopt;
  Focus f;
  if (v->type == Type::object) {
    // `type` is read before `value`, because the value's reader depends on the tag.
    const JsonValue* tag = v->find("type");
    if (tag == nullptr) missing_field("type");
    f.type = static_cast<Focus::Type>(read_name(*tag, kFocusTags));
    const JsonValue* value = v->find("value");
    if (value == nullptr) missing_field("value");
    read_focus_value(*value, f);
    return f;
  }
  if (v->type == Type::array) {
    const std::size_t n = v->items.size();
    if (n == 0) length_error(0, "adjacently tagged enum Focus");
    const JsonValue& tag = v->items[0];
    // Unlike the map form, the array's tag must be a plain string; the single-key map form of a
    // name is refused here.
    if (tag.type != Type::string) type_error(tag, "variant identifier");
    f.type = static_cast<Focus::Type>(match_name(tag.text, kFocusTags));
    // The tag is checked first, so ["bad"] reports an unknown variant, not a length.
    if (n == 1) length_error(1, "adjacently tagged enum Focus");
    read_focus_value(v->items[1], f);
    // Extra elements are reported only after the value itself has been read.
    if (n > 2) length_error(n, "fewer elements in array");
    return f;
  }
  type_error(*v, "adjacently tagged enum Focus");
}

SweepTarget read_sweep_target(const JsonValue& v) {
  return static_cast<SweepTarget>(read_name(v, kSweepTargetNames));
}

SweepRequest read_sweep_request(const JsonValue& v) {
  static constexpr const char* kKeys[] = {"adoptions", "seeds", "target", "hours"};
  SweepRequest r;
  if (v.type == Type::object) {
    std::array<bool, 4> given{};
    for (const auto& [key, value] : v.members) {
      for (std::size_t i = 0; i < 4; ++i) {
        if (key == kKeys[i]) {
          read_request_field(i, value, r);
          given[i] = true;
          break;
        }
      }
    }
    // Only the first three keys are required; `hours` may be absent and then stays empty.
    for (std::size_t i = 0; i < 3; ++i) {
      if (!given[i]) missing_field(kKeys[i]);
    }
    return r;
  }
  if (v.type == Type::array) {
    const std::size_t n = v.items.size();
    for (std::size_t i = 0; i < n && i < 4; ++i) read_request_field(i, v.items[i], r);
    // Three or four elements are accepted; with three, `hours` stays empty.
    if (n < 3) length_error(n, "struct SweepRequest with 4 elements");
    if (n > 4) length_error(n, "fewer elements in array");
    return r;
  }
  type_error(v, "struct SweepRequest");
}

// E.g. "invalid args `id` for command `create_sim`: invalid type: null, expected a string".
std::string arg_error_text(std::string_view key, std::string_view command,
                           std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

namespace {

// Thrown as CallRejected directly, since this failure belongs to the call, not to one value.
[[noreturn]] void reject_bytes_payload(std::string_view command, std::string_view key) {
  throw CallRejected{arg_error_text(key, command,
                                    "command " + std::string(command) +
                                        " expected a value for key " + std::string(key) +
                                        " but the IPC call used a bytes payload")};
}

}  // namespace

const JsonValue& required_arg(const CallArgs& args, std::string_view command,
                              std::string_view key) {
  // Checked before the lookup, so a body that was not a JSON object fails on the first argument
  // read, whatever its key.
  if (args.bytes_payload) reject_bytes_payload(command, key);
  const JsonValue* v = args.object.find(key);
  if (v == nullptr) {
    throw CallRejected{arg_error_text(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key))};
  }
  return *v;
}

const JsonValue* optional_arg(const CallArgs& args, std::string_view command,
                              std::string_view key) {
  // Absence is a null pointer, which the pointer-taking readers turn into no value.
  if (args.bytes_payload) reject_bytes_payload(command, key);
  return args.object.find(key);
}

}  // namespace quelta::shell
