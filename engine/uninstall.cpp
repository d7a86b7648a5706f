#include "engine/uninstall.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/detection.hpp"
#include "engine/install_record.hpp"
#include "engine/links.hpp"
#include "engine/locations.hpp"
#include "engine/product_info.hpp"
#include "engine/registry.hpp"
#include "engine/replace.hpp"
#include "engine/text.hpp"
#include "platform/platform.hpp"

namespace vellumo {
namespace fs = std::filesystem;

namespace {

// How long files in use by another program (the uninstall.exe that started
// this copy on its way out, a virus scanner, an editor) are tried again: one
// limit for the whole job, and the pause between tries.
constexpr std::uint64_t busy_files_limit_ms = 10000;
constexpr std::chrono::milliseconds busy_files_pause(100);

bool is_dot_component(const fs::path::string_type& component) {
    const auto dot = fs::path::value_type('.');
    return (component.size() == 1 && component[0] == dot) ||
           (component.size() == 2 && component[0] == dot && component[1] == dot);
}

// "Close VellumoCompanion first, then try again." for a blocking program.
std::string refusal_message(const std::u16string& process) {
    const std::u16string stem =
        process.size() < 4 ? process : process.substr(0, process.size() - 4);
    return "Close " + to_utf8(stem) + " first, then try again.";
}

// Why nothing may be touched, if anything: a program to be removed is running,
// or a known folder cannot be resolved, so that every location would lie
// relative to the current folder, where an install of ours never is.
std::optional<std::string> refusal() {
    for (const std::u16string& process : product_info.blocking_processes)
        if (is_process_running(process)) return refusal_message(process);
    if (const std::optional<fs::path> location = unresolved_location())
        return "Could not find " + path_utf8(*location) + ".";
    return std::nullopt;
}

// The path that a recorded text names. An install in a folder whose name is
// not valid Unicode once recorded U+FFFD in its place, which names no file of
// ours: such a text, under no root but beginning with the lossy text of a
// root and a separator, stands for that root joined with the rest. Every
// other text reads as it always did.
fs::path recorded_path(const std::string& text, const std::vector<fs::path>& roots) {
    const fs::path path = path_from_utf8(text);
    const auto holds_path = [&path](const fs::path& root) { return lies_under_root(path, root); };
    if (std::ranges::any_of(roots, holds_path)) return path;
    for (const fs::path& root : roots) {
        if (path_utf8_is_exact(root)) continue;  // so is an unresolved, empty root
        const std::string prefix =
            path_utf8(root) + static_cast<char>(fs::path::preferred_separator);
        if (!text.starts_with(prefix)) continue;
        fs::path::string_type joined = root.native();
        joined += fs::path::preferred_separator;
        joined += path_from_utf8(text.substr(prefix.size())).native();
        return joined;
    }
    return path;
}

// The recorded files, or the default list when install.json names none.
std::vector<fs::path> removal_list(const nlohmann::json& manifest, const fs::path& install_folder) {
    std::vector<fs::path> list;
    const auto files = manifest.find("files");
    if (files != manifest.end() && files->is_array()) {
        const std::vector<fs::path> roots = {install_folder, roaming_root(), start_menu_root()};
        for (const nlohmann::json& file : *files)
            if (file.is_string()) list.push_back(recorded_path(file.get<std::string>(), roots));
    }
    if (list.empty()) {
        list = {install_folder / "VellumoCompanion.exe", install_folder / "SETUP.md",
                resolve_scripts_dir() / "Vellumo.py"};
    }
    return list;
}

// Removes the files of one job. A file in use by another program is tried
// again until the job's one time limit, which starts at the first such file,
// has passed.
class Removal {
public:
    // Removes the file at `path` (a link as a link). True when nothing is
    // left of it. A folder, which a record may name, is no file of ours: it
    // goes only when it is empty, and counts as gone.
    bool remove(const fs::path& path) {
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(path, ignored))) {
            fs::remove(path, ignored);
            return true;
        }
        platform::System& os = platform::os();
        platform::FileRemoval outcome = os.remove_file(path);
        while (outcome == platform::FileRemoval::in_use && time_left()) {
            std::this_thread::sleep_for(busy_files_pause);
            outcome = os.remove_file(path);
        }
        return outcome == platform::FileRemoval::removed ||
               outcome == platform::FileRemoval::absent;
    }

    // The same, except for the running program's own file: it goes only after
    // it has ended, so it is tried once, and its staying is no failure.
    bool remove_unless_running(const fs::path& file) {
        std::error_code unknown;  // counts as another program's file
        if (!fs::equivalent(current_exe_path(), file, unknown)) return remove(file);
        platform::os().remove_file(file);
        return true;
    }

private:
    bool time_left() {
        const std::uint64_t now = platform::os().tick_count_ms();
        if (!deadline_) deadline_ = now + busy_files_limit_ms;
        return now < *deadline_;
    }

    std::optional<std::uint64_t> deadline_;
};

// The sentence for a file that stays. Nothing after it is removed, so that the
// Uninstall entry, install.json and uninstall.exe can finish the job later.
std::string stays_message(const fs::path& file) {
    return "Could not remove " + path_utf8(file) +
           ". Close any program that is using it, then try again.";
}

// The file that stays, if any, of one that lies in a root and is reached
// through no link; any other path is left alone.
std::optional<fs::path> remove_recorded_file(const fs::path& file, const fs::path& install_folder,
                                             Removal& removal) {
    const fs::path folder = file.parent_path();
    if (lies_under_root(file, install_folder)) {
        if (link_in_the_way(folder, local_root())) return std::nullopt;
        const bool gone = removal.remove(file);
        remove_empty_dirs_upward(folder, install_folder);  // whether it went or not
        return gone ? std::nullopt : std::optional(file);
    }
    for (const fs::path& root : {roaming_root(), start_menu_root()}) {
        if (!lies_under_root(file, root)) continue;
        if (!link_in_the_way(folder, root) && !removal.remove(file)) return file;
        return std::nullopt;
    }
    return std::nullopt;
}

// Recorded shortcuts go only from the Start menu: a planted install.json must
// not reach shortcuts elsewhere.
std::optional<fs::path> remove_recorded_shortcuts(const nlohmann::json& manifest,
                                                  Removal& removal) {
    const auto shortcuts = manifest.find("shortcuts");
    if (shortcuts == manifest.end() || !shortcuts->is_array()) return std::nullopt;
    for (const nlohmann::json& shortcut : *shortcuts) {
        if (!shortcut.is_string()) continue;
        const fs::path path = path_from_utf8(shortcut.get<std::string>());
        const fs::path root = start_menu_root();
        if (path.extension() == ".lnk" && lies_under_root(path, root) &&
            !link_in_the_way(path.parent_path(), root) && !removal.remove(path))
            return path;
    }
    return std::nullopt;
}

std::optional<fs::path> remove_settings(Removal& removal) {
    const fs::path roaming = roaming_root();
    // Unresolved: "Vellumo" alone would be the current folder's.
    if (roaming.empty()) return std::nullopt;
    const fs::path settings = roaming / "Vellumo";
    if (link_in_the_way(settings, roaming)) return std::nullopt;
    for (const char* name : {"resolve.json", "companion.txt"})
        if (!removal.remove(settings / name)) return settings / name;
    remove_empty_dirs_upward(settings, roaming);
    return std::nullopt;
}

// install.json and uninstall.exe, unless the install folder is reached
// through a link.
std::optional<fs::path> remove_setup_files(const fs::path& install_folder, Removal& removal) {
    if (link_in_the_way(install_folder, local_root())) return std::nullopt;
    const fs::path record = install_folder / "install.json";
    if (!removal.remove(record)) return record;
    const fs::path uninstaller = install_folder / "uninstall.exe";
    if (!removal.remove_unless_running(uninstaller)) return uninstaller;
    return std::nullopt;
}

// The leftovers of file replacement, unless the install folder is reached
// through a link; they go when they can, and a busy one waits for a later run.
void remove_replacement_leftovers(const fs::path& install_folder) {
    if (!link_in_the_way(install_folder, local_root())) remove_leftovers(install_folder);
}

}  // namespace

bool lies_under_root(const fs::path& path, const fs::path& root) {
    using string = fs::path::string_type;
    if (root.empty()) return false;  // its prefix would be the bare separator
    const string prefix = root.native() + fs::path::preferred_separator;
    const string& text = path.native();
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    // Below the prefix no "." or ".." component may lead back out of the root,
    // and some name must follow: the root alone ("root/") is not below it.
    const string separators{fs::path::value_type('/'), fs::path::preferred_separator};
    bool named = false;
    for (std::size_t start = prefix.size(); start <= text.size();) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == string::npos) end = text.size();
        const string component = text.substr(start, end - start);
        if (is_dot_component(component)) return false;
        named = named || !component.empty();
        start = end + 1;
    }
    return named;
}

void remove_empty_dirs_upward(fs::path folder, const fs::path& stop) {
    // Every folder the walk may visit is examined once, before it starts.
    if (link_in_the_way(folder, stop)) return;
    while (!folder.empty()) {
        if (folder == stop) return;
        std::error_code error;
        if (!fs::is_directory(fs::status(folder, error)) || error) return;
        const bool empty = fs::is_empty(folder, error);
        if (error || !empty) return;
        std::error_code ignored;
        fs::remove(folder, ignored);
        fs::path parent = folder.parent_path();
        if (parent == folder) return;  // a file-system root
        folder = std::move(parent);
    }
}

JobResult run_uninstall(const ProgressFn& progress) {
    JobResult result;
    if (const std::optional<std::string> reason = refusal()) {
        result.error = *reason;
        return result;
    }
    const auto stays = [&result](const fs::path& file) {
        result.error = stays_message(file);
        return result;
    };

    progress(10, "Reading what was installed");
    const nlohmann::json manifest = load_install_manifest();
    const fs::path install_folder = install_dir();
    Removal removal;

    progress(45, "Removing files");
    for (const fs::path& file : removal_list(manifest, install_folder))
        if (const std::optional<fs::path> left =
                remove_recorded_file(file, install_folder, removal))
            return stays(*left);

    progress(65, "Removing shortcuts");
    if (const std::optional<fs::path> left = remove_recorded_shortcuts(manifest, removal))
        return stays(*left);

    progress(80, "Removing settings");
    if (const std::optional<fs::path> left = remove_settings(removal)) return stays(*left);
    // The entry goes last: while anything of ours stays, it starts the uninstall again.
    if (const std::optional<fs::path> left = remove_setup_files(install_folder, removal))
        return stays(*left);
    reg_delete_key_tree(uninstall_key_path());
    remove_replacement_leftovers(install_folder);
    remove_empty_dirs_upward(install_folder, local_root());

    progress(100, "Done");
    result.ok = true;
    return result;
}

}  // namespace vellumo
