// Registering the director rule commands.
#include "director/rules/commands.h"

#include "director/rules/monologue.h"
#include "director/rules/postprocess.h"
#include "director/rules/rule_commands.h"
#include "director/rules/teach_steps.h"
#include "director/rules/uncovered_events.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "util/log.h"

namespace velkaro::director {

void register_director_rules_commands() {
    using Handler = Result<Json> (*)(const Json&);
    static constexpr std::pair<const char*, Handler> kCommands[] = {
        {cmd::director_postprocess, &director_postprocess},
        {cmd::director_text_rules, &director_text_rules},
        {cmd::director_uncovered_events, &director_uncovered_events},
        {cmd::director_teach_steps, &director_teach_steps},
        {cmd::director_apply_review, &director_apply_review},
        {cmd::director_unsplit, &director_unsplit},
        {cmd::director_monologue_segments, &director_monologue_segments},
        {cmd::director_monologue_repair_apply, &director_monologue_repair_apply},
    };
    for (const auto& [name, handler] : kCommands) {
        auto r = app::register_command(app::payload_command(std::string(name), app::CommandKind::Async, handler));
        if (!r) log_for("director")->warn("[Director] command {} not registered: {}", name, r.error().message);
    }
}

}  // namespace velkaro::director
