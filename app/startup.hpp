// The start-up modes of the program: option matching, the check, the
// uninstall hand-off to a temporary copy, the silent job, the window with its
// failure message, and the self-deletion. main() takes the decisions in order
// and calls these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/replace.hpp"

namespace vellumo {

inline constexpr char16_t sandbox_variable[] = u"VELLUMO_SETUP_SANDBOX";

inline constexpr const char* window_failure_message =
    "Vellumo Setup could not open its interface. Install or repair Microsoft Edge WebView2 "
    "Runtime, then try again. No installation was started.";
inline constexpr const char* window_failure_caption = "Vellumo Setup";

// The error of a silent run that another instance kept waiting past its limit.
inline constexpr const char* another_setup_message =
    "Another Vellumo Setup is still running. Let it finish or close it, then try again.";

struct StartOptions {
    bool uninstall = false;
    bool silent = false;
    bool cleanup = false;
    bool check = false;
};

// Every argument after the program path that equals an option exactly (case
// and all) sets it; anything else is ignored.
StartOptions match_options(const std::vector<std::u16string>& arguments);

// A sandbox the check may write into: an absolute path (on Windows a root
// name and a root directory, as C:\out).
bool usable_sandbox(const std::filesystem::path& sandbox);

// check.json: the setup information with "payloadValid" and "error". 2 when
// there is no usable sandbox (nothing written), 1 when the pack is damaged or
// the file was not written, 0 otherwise.
int run_check();

// "VellumoUninstall-<pid>.exe".
std::u16string uninstaller_copy_name(std::uint32_t process_id);
// The process id in a copy's name, the original's; nullopt for any other name.
std::optional<std::uint32_t> original_process_id(const std::filesystem::path& copy);
// The copy's command line: its quoted path, the options it runs with.
std::u16string hand_off_command_line(const std::filesystem::path& copy, bool silent);

// What the uninstall hand-off came to: no copy runs (the executable is not
// in the install folder, or the copy could not be made or started), and the
// guard is as it was; the copy holds the guard, or runs on to take it; or the
// copy ended before it took the guard, which nobody holds now.
enum class HandOff { not_started, handed_over, dropped };

// When the running executable lies in the install folder, starts a temporary
// copy of it to uninstall, so that the uninstall can remove the original. The
// copy runs in our current folder, unless that lies in the install folder.
// The guard passes to the copy with no moment between in which a third run
// could take it.
HandOff hand_off_uninstall();

// Whether this run is the copy that a hand-off started, to which the guard
// is being handed over: run with --uninstall --cleanup, named for its
// original, which still runs the install folder's uninstall.exe. A copy whose
// original has ended already takes the guard as any run does.
bool claims_hand_over(const StartOptions& options);

// Run as a copy that the hand-off started, waits (for a bounded time) until
// the original has ended: Windows does not delete a running program's file.
// A program of another name, or an id that names no such program, goes on.
void wait_for_original();

// Runs the install or uninstall on this thread, writes result.json into the
// sandbox when there is one, and returns 0 for ok, 1 otherwise.
int run_silent_job();

// Everything after the check, in order: the guard (or a quiet exit, or the
// report of a silent run kept waiting too long), the earlier result.json's
// removal, the hand-off (and the guard again when its copy dropped it), the
// copy's wait for its original, the silent job or the window. The exit code.
int run_guarded(const StartOptions& options);

// The whole run after start-up: the options, the sandbox, the check or the
// guarded run, and at the end the self-deletion that the run calls for, also
// after an exception. The exit code.
int run_program();

// The window; any exception from it shows the failure message and gives 3.
int run_window_or_report();

// Deletes the running executable about two seconds after this process ends;
// with `and_install_folder` (it is the install folder's uninstall.exe), that
// folder too once it is empty.
void start_self_deletion(bool and_install_folder);

// Two-space JSON, UTF-8 unescaped, nothing after the closing brace, written
// over `file`. False when the document or the file could not be written.
// Outside the single-instance guard, other processes may write it too.
bool write_json_file(const std::filesystem::path& file, const nlohmann::json& document,
                     Writers writers = Writers::one);

}  // namespace vellumo
