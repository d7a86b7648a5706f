#include "app/startup.hpp"

#include <cstdint>
#include <optional>
#include <system_error>

#include "app/jobs.hpp"
#include "app/setup_info.hpp"
#include "app/uninstaller_copies.hpp"
#include "app/window_host.hpp"
#include "engine/locations.hpp"
#include "engine/payload.hpp"
#include "engine/product_info.hpp"
#include "engine/replace.hpp"
#include "engine/text.hpp"
#include "platform/platform.hpp"

namespace vellumo {

namespace fs = std::filesystem;

StartOptions match_options(const std::vector<std::u16string>& arguments) {
    StartOptions options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {  // 0 is the program
        const std::u16string& argument = arguments[i];
        if (argument == u"--uninstall")
            options.uninstall = true;
        else if (argument == u"--silent")
            options.silent = true;
        else if (argument == u"--cleanup")
            options.cleanup = true;
        else if (argument == u"--check")
            options.check = true;
    }
    return options;
}

// Absolute is exactly "root name and root directory" on Windows and "root
// directory" where paths have no root name.
bool usable_sandbox(const fs::path& sandbox) { return sandbox.is_absolute(); }

bool write_json_file(const fs::path& file, const nlohmann::json& document, Writers writers) {
    std::string text;
    try {
        text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    // The folder is the sandbox, trusted and never made here; a folder at the
    // file's name is the user's, not to be moved aside.
    const fs::path folder = file.parent_path();
    std::error_code ignored;
    if (!fs::is_directory(fs::status(folder, ignored)) ||
        fs::is_directory(fs::status(file, ignored)))
        return false;
    std::string error;
    return write_text_file_replacing(file, folder, text, error, writers);
}

int run_check() {
    if (!usable_sandbox(sandbox_root)) return 2;
    nlohmann::json report = build_setup_info();  // before the pack, as the page sees it
    std::string error;
    const bool valid = load_payload(error);
    report["payloadValid"] = valid;
    report["error"] = error;
    // The check takes no guard: other checks may be writing the same report.
    const bool written = write_json_file(sandbox_root / "check.json", report, Writers::several);
    return written && valid ? 0 : 1;
}

namespace {

constexpr char16_t copy_name_prefix[] = u"VellumoUninstall-";
constexpr char16_t copy_name_suffix[] = u".exe";

// How long a copy waits for its original to end: it is on its way out, but a
// loaded machine may take a while.
constexpr std::uint32_t original_exit_limit_ms = 30000;

// How long a silent run, or the copy of a hand-off, waits for another
// instance: a job takes seconds, but a window holds the guard for as long as
// it is open.
constexpr std::uint32_t turn_limit_ms = 5 * 60 * 1000;

// How long the hand-off's original waits for its copy to take the guard.
constexpr std::uint32_t hand_over_limit_ms = 60 * 1000;

// How long an earlier result.json that a reader holds open is tried again,
// as a file in use is by the uninstall.
constexpr std::uint64_t result_busy_limit_ms = 10000;
constexpr std::uint32_t result_busy_pause_ms = 100;

}  // namespace

std::u16string uninstaller_copy_name(std::uint32_t process_id) {
    return copy_name_prefix + to_wide(std::to_string(process_id)) + copy_name_suffix;
}

std::optional<std::uint32_t> original_process_id(const fs::path& copy) {
    const std::u16string name = path_wide(copy.filename());
    const std::u16string_view prefix = copy_name_prefix;
    if (!name.starts_with(prefix)) return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = prefix.size(); i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
        id = id * 10 + (name[i] - u'0');
        if (id > UINT32_MAX) return std::nullopt;
    }
    // Only the very name the hand-off gives: no leading zeros, nothing more.
    const auto original = static_cast<std::uint32_t>(id);
    if (uninstaller_copy_name(original) != name) return std::nullopt;
    return original;
}

void wait_for_original() {
    const std::optional<std::uint32_t> original = original_process_id(current_exe_path());
    if (!original) return;
    // At the limit the uninstall goes on; uninstall.exe may then stay.
    platform::os().wait_for_program_exit(*original, install_dir() / "uninstall.exe",
                                         original_exit_limit_ms);
}

std::u16string hand_off_command_line(const fs::path& copy, bool silent) {
    std::u16string line = u"\"" + path_wide(copy) + u"\" --uninstall --cleanup";
    if (silent) line += u" --silent";
    return line;
}

namespace {

// The single-instance guard as this run holds it, from its taking to the
// end of the run: taken (and given up when it goes), held by another
// instance, or not to be had (the run goes on unprotected). A window takes
// it at once and leaves quietly when another instance runs (its user sees the
// other one); a silent run (a script) waits its turn rather than hear "done"
// for nothing; the copy that a hand-off started waits as long as its
// original waits for it.
class Guard {
public:
    explicit Guard(platform::MutexClaim claim)
        : state_(platform::os().create_instance_mutex(product_info.mutex_name, wait_ms(claim),
                                                      claim)) {}
    ~Guard() {
        // After a hand-off the mutex is the copy's: the platform holds none
        // for us any more, and this gives up nothing.
        if (state_ == platform::InstanceMutex::created) platform::os().release_instance_mutex();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool held_elsewhere() const { return state_ == platform::InstanceMutex::already_exists; }

private:
    static std::uint32_t wait_ms(platform::MutexClaim claim) {
        if (silent_mode) return turn_limit_ms;
        return claim == platform::MutexClaim::handed_over ? hand_over_limit_ms : 0;
    }

    platform::InstanceMutex state_;
};

// In sandbox mode, removes result.json of an earlier run, so that a run that
// ends without writing its own leaves none. False when it stays (a reader
// holds it past the wait for a file in use): this run could not report.
bool remove_earlier_result() {
    if (sandbox_root.empty()) return true;
    const fs::path result = sandbox_root / "result.json";
    std::error_code ignored;
    // A folder there is the user's, and no result: this run's cannot be written.
    if (fs::is_directory(fs::symlink_status(result, ignored))) return true;
    platform::RetryLimit busy(result_busy_limit_ms, result_busy_pause_ms);
    return remove_file_waiting(result, busy);
}

// A run that another instance keeps from its job: a window leaves quietly,
// its user sees the other one; a silent run, kept waiting past its limit,
// writes result.json in sandbox mode with another_setup_message and gives 1.
int leave_to_another_setup() {
    if (!silent_mode) return 0;
    JobResult busy;
    busy.error = another_setup_message;
    // Not ours alone: the other instance may be writing its own result.
    if (!sandbox_root.empty())
        write_json_file(sandbox_root / "result.json", job_result_to_json(busy), Writers::several);
    return 1;
}

// Copies `source` to `name` in `folder` exclusively, never through a link
// planted at its name. A regular file there is the stale copy of an earlier
// run with the same process id: it goes, once.
bool make_uninstaller_copy(const platform::HeldFolder& folder, const fs::path& name,
                           const fs::path& source) {
    platform::System& system = platform::os();
    platform::NewFile made = system.copy_to_new_file_in(folder, name, source);
    if (made == platform::NewFile::not_created && system.remove_file_in(folder, name))
        made = system.copy_to_new_file_in(folder, name, source);
    return made == platform::NewFile::written;
}

// Whether `folder` is `install` or lies inside it, by identity: either may be
// reached through a link, or spelt another way.
bool lies_in(const fs::path& folder, const fs::path& install) {
    std::error_code ignored;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        if (fs::equivalent(at, install, ignored)) return true;
        if (at == at.parent_path()) break;
    }
    return false;
}

// The copy's current folder: ours, so that a relative sandbox names the same
// folders in the copy, unless ours is the install folder or lies inside it,
// which the copy must not hold; then its own (empty). Nothing when the copy,
// away from ours, would find the install elsewhere.
std::optional<fs::path> copy_working_folder(const fs::path& install) {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (!error && !lies_in(current, install)) return current;
    if (!install.is_absolute()) return std::nullopt;
    return fs::path();
}

// Whether the running executable is the install folder's uninstall.exe.
bool runs_as_installed_uninstaller() {
    std::error_code ignored;
    return fs::equivalent(current_exe_path(), install_dir() / "uninstall.exe", ignored);
}

}  // namespace

HandOff hand_off_uninstall() {
    platform::System& system = platform::os();
    const fs::path exe = current_exe_path();
    const fs::path install = install_dir();
    std::error_code error;
    if (!fs::equivalent(exe.parent_path(), install, error)) return HandOff::not_started;
    const std::optional<fs::path> working_folder = copy_working_folder(install);
    if (!working_folder) return HandOff::not_started;

    // Only the user's private folder, held from the copy to its start: a copy
    // in a folder that another user can reach could be swapped for another
    // program before it starts.
    const platform::HeldFolder folder = system.open_temporary_folder();
    if (folder.empty()) return HandOff::not_started;
    const fs::path name = path_from_wide(uninstaller_copy_name(system.current_process_id()));
    const fs::path copy = folder.path() / name;
    // The first argument of a command line ends at the next quote.
    if (path_wide(copy).find(u'"') != std::u16string::npos) return HandOff::not_started;
    remove_stale_uninstaller_copies(folder, name);
    if (!make_uninstaller_copy(folder, name, exe)) return HandOff::not_started;

    const std::u16string line = hand_off_command_line(copy, silent_mode);
    HandOff outcome = HandOff::not_started;
    switch (
        system.hand_over_to_new_process(folder, name, line, *working_folder, hand_over_limit_ms)) {
    case platform::HandOver::handed_over: return HandOff::handed_over;
    case platform::HandOver::not_started: break;
    case platform::HandOver::dropped: outcome = HandOff::dropped; break;
    }
    system.remove_file_in(folder, name);  // nobody will run it
    return outcome;
}

int run_silent_job() {
    const ProgressFn no_progress = [](int, const std::string&) {};
    const JobResult result = run_engine_job(uninstall_mode, no_progress);
    if (!sandbox_root.empty())
        write_json_file(sandbox_root / "result.json", job_result_to_json(result));  // failure changes nothing
    return result.ok ? 0 : 1;
}

bool claims_hand_over(const StartOptions& options) {
    if (!uninstall_mode || !options.cleanup) return false;
    // Typed by hand, --uninstall --cleanup must not take over another
    // hand-off's guard: only a program named for an original that still runs
    // the install folder's uninstall.exe is that original's copy.
    const std::optional<std::uint32_t> original = original_process_id(current_exe_path());
    return original && platform::os().wait_for_program_exit(
                           *original, install_dir() / "uninstall.exe", 0) ==
                           platform::ProcessWait::timed_out;
}

int run_guarded(const StartOptions& options) {
    std::optional<Guard> guard(std::in_place, claims_hand_over(options)
                                                  ? platform::MutexClaim::handed_over
                                                  : platform::MutexClaim::own);
    if (guard->held_elsewhere()) return leave_to_another_setup();
    // Before the hand-off too: its copy writes the next. A run that cannot
    // clear it does no job: its caller would read another run's outcome.
    if (silent_mode && !remove_earlier_result()) return 1;

    if (uninstall_mode && !options.cleanup) {
        switch (hand_off_uninstall()) {
        case HandOff::handed_over: return 0;
        case HandOff::not_started: break;  // the guard is still ours, if it was
        case HandOff::dropped:
            // Given up for the copy, the guard may have gone to another setup
            // meanwhile: the job is ours again only as any run's is.
            guard.emplace(platform::MutexClaim::own);
            if (guard->held_elsewhere()) return leave_to_another_setup();
            break;
        }
    }
    if (uninstall_mode && options.cleanup) wait_for_original();

    return silent_mode ? run_silent_job() : run_window_or_report();
}

int run_program() {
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
    // hand-off that never ran its job included. So does the install folder's
    // own uninstall.exe once it has uninstalled: no entry is left to remove it.
    const bool installed_uninstaller_done = uninstall_finished() && runs_as_installed_uninstaller();
    if (cleanup || installed_uninstaller_done) start_self_deletion(installed_uninstaller_done);
    return code;
}

int run_window_or_report() {
    try {
        return run_window();
    } catch (...) {
        platform::os().show_error_message(window_failure_message, window_failure_caption);
        return 3;
    }
}

void start_self_deletion(bool and_install_folder) {
    const fs::path exe = current_exe_path();
    // A failure leaves it in place.
    if (!exe.empty()) platform::os().start_delayed_delete(exe, and_install_folder);
}

}  // namespace vellumo
