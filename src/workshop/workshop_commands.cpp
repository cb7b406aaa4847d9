// The workshop commands: manifests, the store's refusals, the effect package and style
// packs.
#include "kernel/command_names.h"
#include "workshop/workshop_commands.h"

#include <future>

#include "kernel/commands.h"
#include "util/task_runtime.h"
#include "util/text.h"
#include "cursor/scheme_store.h"
#include "kernel/app_state.h"
#include "workshop/animation_effect.h"
#include "workshop/style_pack.h"
#include "workshop/workshop_manifest.h"

namespace velkaro::workshop {
namespace {

using app::CommandContext;
using app::CommandKind;

constexpr std::string_view kNotAvailable = "Workshop not available in this build";

// Reads the arguments in order; the first bad one refuses the call.
template <typename... Checks>
Result<void> read_args(Checks&&... checks) {
    Result<void> r;
    (void)((r = checks(), r.has_value()) && ...);
    return r;
}

template <typename T>
auto need(const CommandContext& ctx, const Json& args, const char* key) {
    return [&ctx, &args, key]() -> Result<void> {
        auto v = app::arg<T>(ctx, args, key);
        if (!v) return std::unexpected(v.error());
        return {};
    };
}

auto optional_string(const CommandContext& ctx, const Json& args, const char* key) {
    return [&ctx, &args, key]() -> Result<void> {
        auto v = app::optional_arg<std::string>(ctx, args, key);
        if (!v) return std::unexpected(v.error());
        return {};
    };
}

Result<Json> store_refusal(Result<void> args) {
    if (!args) return std::unexpected(args.error());
    return fail_text(std::string(kNotAvailable));
}

}  // namespace

Result<void> register_workshop_commands() {
    std::vector<Result<void>> r;
    auto add = [&](std::string name, CommandKind kind, app::CommandHandler h) {
        r.push_back(app::register_command({std::move(name), kind, std::move(h)}));
    };
    add(cmd::workshop_create_manifest_from_scheme, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto name = app::arg<std::string>(ctx, args, "schemeName");
        if (!name) return std::unexpected(name.error());
        auto name_zh = app::optional_arg<std::string>(ctx, args, "schemeNameZh");
        if (!name_zh) return std::unexpected(name_zh.error());
        auto author = app::arg<std::string>(ctx, args, "author");
        if (!author) return std::unexpected(author.error());
        WorkshopManifest m;
        m.name = *name;
        m.name_zh = *name_zh;
        m.author = *author;
        m.layers = {WorkshopLayerKind::Scheme};
        auto text = write_workshop_manifest(m);
        if (!text) return std::unexpected(text.error());
        return Json(*text);
    });
    add(cmd::workshop_validate_manifest, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto text = app::arg<std::string>(ctx, args, "jsonStr");
        if (!text) return std::unexpected(text.error());
        auto m = parse_workshop_manifest(*text);
        if (!m) return std::unexpected(m.error());
        if (cursor::trim_unicode_space(m->name).empty()) return fail_text("Manifest 'name' cannot be empty");
        if (m->layers.empty()) return fail_text("Manifest 'layers' must contain at least one layer");
        return workshop_manifest_to_value(*m);
    });
    // The store: no service is contacted.
    add(cmd::workshop_is_available, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> { return Json(false); });
    add(cmd::workshop_get_current_user, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        Json j = Json::object();
        j["available"] = false;
        j["name"] = "";
        j["profileUrl"] = "";
        return j;
    });
    add(cmd::workshop_get_subscribed_items, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> { return Json::array(); });
    add(cmd::workshop_apply_item, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        return store_refusal(read_args(need<std::uint64_t>(ctx, args, "publishedFileId"), need<std::vector<std::string>>(ctx, args, "layers")));
    });
    add(cmd::workshop_browse, CommandKind::Async, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        return store_refusal(read_args(need<std::string>(ctx, args, "query"), need<std::string>(ctx, args, "category"),
                                       need<std::string>(ctx, args, "sort"), need<std::uint32_t>(ctx, args, "page")));
    });
    for (const char* name : {cmd::workshop_subscribe, cmd::workshop_unsubscribe, cmd::workshop_delete_item}) {
        add(name, CommandKind::Async, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
            return store_refusal(read_args(need<std::uint64_t>(ctx, args, "publishedFileId")));
        });
    }
    add(cmd::workshop_create_item, CommandKind::Async, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        return store_refusal(read_args(need<std::string>(ctx, args, "title"), need<std::string>(ctx, args, "description"),
                                       need<std::vector<std::string>>(ctx, args, "tags"), need<std::string>(ctx, args, "previewPath"),
                                       need<std::string>(ctx, args, "contentFolder")));
    });
    add(cmd::workshop_update_item, CommandKind::Async, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        return store_refusal(read_args(need<std::uint64_t>(ctx, args, "publishedFileId"), need<std::string>(ctx, args, "changeNote"),
                                       optional_string(ctx, args, "contentFolder"), optional_string(ctx, args, "previewPath")));
    });
    for (const char* name : {cmd::workshop_get_user_items, cmd::workshop_get_subscribed_workshop_items}) {
        add(name, CommandKind::Async, [](const CommandContext&, const Json&) -> Result<Json> { return fail_text(std::string(kNotAvailable)); });
    }
    add(cmd::get_steam_auth_ticket, CommandKind::Blocking, [](const CommandContext&, const Json&) -> Result<Json> {
        return fail_text("Steam not available in this build");
    });
    add(cmd::workshop_pack_animation_effect, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        if (!ctx.state) return fail_text("the application state is not ready");
        auto title = app::arg<std::string>(ctx, args, "title");
        if (!title) return std::unexpected(title.error());
        auto description = app::arg<std::string>(ctx, args, "description");
        if (!description) return std::unexpected(description.error());
        auto settings = app::arg_value(ctx, args, "settings");
        if (!settings) return std::unexpected(settings.error());
        return workshop_pack_animation_effect(ctx.state->data_dir, *title, *description, std::move(*settings));
    });
    // Style packs.
    auto data_dir = [](const CommandContext& ctx) -> Result<std::filesystem::path> {
        if (!ctx.state) return fail_text("the application state is not ready");
        return ctx.state->data_dir;
    };
    add(cmd::import_style_pack, CommandKind::Blocking, [data_dir](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto dir = data_dir(ctx);
        if (!dir) return std::unexpected(dir.error());
        auto path = app::arg<std::string>(ctx, args, "path");
        if (!path) return std::unexpected(path.error());
        return import_style_pack(*dir, *path);
    });
    add(cmd::import_style_pack_bytes, CommandKind::Blocking, [data_dir](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto dir = data_dir(ctx);
        if (!dir) return std::unexpected(dir.error());
        auto name = app::arg<std::string>(ctx, args, "fileName");
        if (!name) return std::unexpected(name.error());
        auto raw = app::arg_value(ctx, args, "bytes");
        if (!raw) return std::unexpected(raw.error());
        if (raw->is_array() && raw->size() > kStylePackMaxBytesArg) return fail("Style pack refused: larger than {} bytes", kStylePackMaxBytesArg);
        auto bytes = app::arg<std::vector<std::uint8_t>>(ctx, args, "bytes");
        if (!bytes) return std::unexpected(bytes.error());
        return import_style_pack_bytes(*dir, *name, std::move(*bytes));
    });
    add(cmd::export_style_pack, CommandKind::Sync, [data_dir](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto dir = data_dir(ctx);
        if (!dir) return std::unexpected(dir.error());
        auto id = app::arg<std::string>(ctx, args, "styleId");
        if (!id) return std::unexpected(id.error());
        auto templates = app::arg<std::string>(ctx, args, "templatesJson");
        if (!templates) return std::unexpected(templates.error());
        return export_style_pack(*dir, *id, *templates);
    });
    add(cmd::get_custom_styles, CommandKind::Blocking, [data_dir](const CommandContext& ctx, const Json&) -> Result<Json> {
        auto dir = data_dir(ctx);
        if (!dir) return std::unexpected(dir.error());
        return get_custom_styles(*dir);
    });
    add(cmd::delete_custom_style, CommandKind::Blocking, [data_dir](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto dir = data_dir(ctx);
        if (!dir) return std::unexpected(dir.error());
        auto id = app::arg<std::string>(ctx, args, "styleId");
        if (!id) return std::unexpected(id.error());
        return delete_custom_style(*dir, *id);
    });
    for (auto& one : r) {
        if (!one) return one;
    }
    return {};
}

}  // namespace velkaro::workshop
