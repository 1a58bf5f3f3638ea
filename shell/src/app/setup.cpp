// Set-up hook: registers the updater module, then the process module.
#include "app/app.h"

#if defined(TESSAMER_HAVE_UPDATER) && __has_include("updater_bridge.h")
#include "updater_bridge.h"
#define TESSAMER_UPDATER_HOOK 1
#endif

namespace tessamer::shell {

Result<void> run_setup_hook(App& app) {
#ifdef TESSAMER_UPDATER_HOOK
    TRY(tessamer::updater::register_commands(app.bridge(), app.context().settings.update));
    app.page_gone_hooks.push_back(tessamer::updater::page_gone);
    app.restart_target = tessamer::updater::restart_target;
#endif
    register_process_module(app);
    return {};
}

} // namespace tessamer::shell
