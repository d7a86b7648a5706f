// vellumo-setup: the process entry. Chooses one run from the command line and
// the sandbox variable (the check, a quiet exit while another instance runs,
// the uninstall hand-off, a silent job, the window) and returns its exit code.
#include "app/startup.hpp"
#include "engine/product_info.hpp"
#include "platform/platform.hpp"

int main() {
    using namespace vellumo;
    platform::System& system = platform::os();
    bool cleanup = false;
    int code = 1;
    try {
        system.enter_com_apartment();

        const StartOptions options = match_options(system.command_line_arguments());
        uninstall_mode = options.uninstall;
        silent_mode = options.silent;
        sandbox_root = system.environment_path(sandbox_variable);

        if (options.check) return run_check();  // nothing else in this run
        cleanup = options.cleanup;
        code = run_guarded(options);
    } catch (...) {
        // Only the check, the guard and the hand-off can get here (the job and
        // the window catch their own); their work is unfinished.
        code = 1;
    }
    // Whatever became of the run, a program that is to go goes: a copy of the
    // hand-off that never ran its job included.
    if (cleanup) start_self_deletion();
    return code;
}
