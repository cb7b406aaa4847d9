// The five commands of the director's preparation and slot fitting. Each takes the call's
// "payload" and replies with JSON, or an error text that names the command.
#pragma once

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

Result<Json> director_prepare(const Json& payload);
Result<Json> director_objective_state(const Json& payload);
Result<Json> director_stale_claims(const Json& payload);
Result<Json> director_fit_slots(const Json& payload);
// `pack`: the prompt pack whose "overlongRepair" and "overlongRepairRetry" it fills.
Result<Json> director_overlong_prompt(const Json& payload, const Json& pack);

Result<void> register_prepare_commands();

}  // namespace velkaro::director
