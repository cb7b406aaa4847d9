// The scheme core's folder operations: new schemes (editor, cursor sets, the current
// system cursors), the editor's project files, role edits, meta edits, rename and delete.
// Each takes the page's payload unchanged and answers the reply or an error text.
#pragma once

#include "kernel/app.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::app {
struct AppState;
}

namespace velkaro::cursor {

Result<Json> save_editor_scheme(app::AppState& state, const Json& payload);
Result<Json> save_scheme_project(app::AppState& state, const Json& payload);
Result<Json> load_scheme_project(app::AppState& state, const Json& payload);
Result<Json> update_scheme_role(app::AppState& state, const Json& payload);
Result<Json> recolor_scheme_files(app::AppState& state, const Json& payload);
Result<Json> copy_scheme_cursor(app::AppState& state, const Json& payload);
Result<Json> update_scheme_meta_fields(app::AppState& state, const Json& payload);
Result<Json> rename_scheme_meta(app::AppState& state, const Json& payload);
Result<Json> delete_scheme_folder(app::AppState& state, const Json& payload);

Result<Json> save_current_scheme(app::AppState& state, const Json& payload);
Result<Json> save_cursor_set_scheme(app::AppState& state, const Json& payload);
Result<Json> update_scheme_effects(app::AppState& state, const Json& payload);

}  // namespace velkaro::cursor
