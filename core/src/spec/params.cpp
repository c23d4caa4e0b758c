/*
 * Starts from SimParams' member defaults and copies each of the four overrides that holds a value,
 * unclamped; the other 24 fields keep their defaults.
 */
#include "spec/params.h"

namespace quelta {

SimParams default_params(const ParamOverrides& overrides) {
  SimParams p;
  if (overrides.population_scale) p.population_scale = *overrides.population_scale;
  if (overrides.adoption) p.adoption = *overrides.adoption;
  if (overrides.adoption_students) p.adoption_students = *overrides.adoption_students;
  if (overrides.mesh_range_m) p.mesh_range_m = *overrides.mesh_range_m;
  return p;
}

}  // namespace quelta
