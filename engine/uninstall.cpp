#include "engine/uninstall.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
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
constexpr std::uint32_t busy_files_pause_ms = 100;

// Why the job ends before it is done: the sentence for the user. Nothing
// after it is removed, so that the Uninstall entry, install.json and
// uninstall.exe can finish the job later.
using Stop = std::optional<std::string>;

constexpr const char* entry_stays_message =
    "Could not remove the Uninstall entry from the registry. Close any program that is using the "
    "registry, then try again.";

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
        return remove_file_waiting(path, busy_);
    }

    // The same, except for the running program's own file: it goes only after
    // it has ended, so it is tried once, and its staying is no failure.
    bool remove_unless_running(const fs::path& file) {
        std::error_code unknown;  // counts as another program's file
        if (!fs::equivalent(current_exe_path(), file, unknown)) return remove(file);
        platform::os().remove_file(file);
        return true;
    }

    // Removes the empty folder at `path`, trying it again while it stays. True
    // when it is gone.
    bool remove_empty_folder(const fs::path& path) {
        do {
            std::error_code ignored;
            fs::remove(path, ignored);
            if (!fs::exists(fs::symlink_status(path, ignored))) return true;
        } while (busy_.pause_before_next_try());
        return false;
    }

private:
    platform::RetryLimit busy_{busy_files_limit_ms, busy_files_pause_ms};
};

// Removes `file` when no link stands between `root` and it; the job stops when
// one does, or when the file stays.
Stop remove_below(const fs::path& file, const fs::path& root, Removal& removal) {
    if (link_in_the_way(file.parent_path(), root)) return link_in_the_way_message(file);
    if (!removal.remove(file)) return file_in_use_message("remove", file);
    return std::nullopt;
}

// A recorded file in a root; any other path is left alone.
Stop remove_recorded_file(const fs::path& file, const fs::path& install_folder, Removal& removal) {
    if (lies_under_root(file, install_folder)) {
        const Stop stop = remove_below(file, local_root(), removal);
        // Pruned whether the file went or not; never through a link.
        remove_empty_dirs_upward(file.parent_path(), install_folder);
        return stop;
    }
    for (const fs::path& root : {roaming_root(), start_menu_root()})
        if (lies_under_root(file, root)) return remove_below(file, root, removal);
    return std::nullopt;
}

// Recorded shortcuts go only from the Start menu: a planted install.json must
// not reach shortcuts elsewhere.
Stop remove_recorded_shortcuts(const nlohmann::json& manifest, Removal& removal) {
    const auto shortcuts = manifest.find("shortcuts");
    if (shortcuts == manifest.end() || !shortcuts->is_array()) return std::nullopt;
    for (const nlohmann::json& shortcut : *shortcuts) {
        if (!shortcut.is_string()) continue;
        const fs::path path = path_from_utf8(shortcut.get<std::string>());
        const fs::path root = start_menu_root();
        if (path.extension() != ".lnk" || !lies_under_root(path, root)) continue;
        if (Stop stop = remove_below(path, root, removal)) return stop;
    }
    return std::nullopt;
}

Stop remove_settings(Removal& removal) {
    const fs::path roaming = roaming_root();
    // Unresolved: "Vellumo" alone would be the current folder's.
    if (roaming.empty()) return std::nullopt;
    const fs::path settings = roaming / "Vellumo";
    for (const char* name : {"resolve.json", "companion.txt"})
        if (Stop stop = remove_below(settings / name, roaming, removal)) return stop;
    remove_empty_dirs_upward(settings, roaming);
    return std::nullopt;
}

// What a retry needs, put back when something stays after the Uninstall
// entry is gone: the entry, and the uninstall.exe that it starts. The
// sentence names what stays.
std::string keep_for_a_retry(const fs::path& install_folder, const fs::path& stays) {
    const fs::path uninstaller = install_folder / "uninstall.exe";
    std::error_code ignored;
    std::string unused;  // the sentence is about what stays
    if (!fs::exists(fs::symlink_status(uninstaller, ignored)))
        copy_setup_as_uninstaller(uninstaller, local_root(), unused);
    write_uninstall_entry(install_folder);
    return file_in_use_message("remove", stays);
}

// The Uninstall entry, then uninstall.exe, then install.json. The entry goes
// first, while what it starts is still there.
Stop remove_records(const fs::path& install_folder, Removal& removal) {
    const fs::path uninstaller = install_folder / "uninstall.exe";
    const fs::path record = install_folder / "install.json";
    if (link_in_the_way(install_folder, local_root()))
        return link_in_the_way_message(uninstaller);
    if (!reg_delete_key_tree(uninstall_key_path())) return entry_stays_message;
    if (!removal.remove_unless_running(uninstaller))
        return keep_for_a_retry(install_folder, uninstaller);
    if (!removal.remove(record)) return keep_for_a_retry(install_folder, record);
    return std::nullopt;
}

// The install folder, emptied but kept by another program that holds it (as
// its current folder): the job is not done while it stays.
Stop remove_emptied_install_folder(const fs::path& install_folder, Removal& removal) {
    std::error_code error;
    const bool folder = fs::is_directory(fs::symlink_status(install_folder, error));
    if (error || !folder || !fs::is_empty(install_folder, error) || error) return std::nullopt;
    if (!removal.remove_empty_folder(install_folder))
        return keep_for_a_retry(install_folder, install_folder);
    remove_empty_dirs_upward(install_folder.parent_path(), local_root());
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
    const auto stopped = [&result](const std::string& why) {
        result.error = why;
        return result;
    };

    progress(10, "Reading what was installed");
    const nlohmann::json manifest = load_install_manifest();
    const fs::path install_folder = install_dir();
    Removal removal;

    progress(45, "Removing files");
    for (const fs::path& file : removal_list(manifest, install_folder))
        if (const Stop stop = remove_recorded_file(file, install_folder, removal))
            return stopped(*stop);

    progress(65, "Removing shortcuts");
    if (const Stop stop = remove_recorded_shortcuts(manifest, removal)) return stopped(*stop);

    progress(80, "Removing settings");
    if (const Stop stop = remove_settings(removal)) return stopped(*stop);
    if (const Stop stop = remove_records(install_folder, removal)) return stopped(*stop);
    remove_replacement_leftovers(install_folder);
    remove_empty_dirs_upward(install_folder, local_root());
    if (const Stop stop = remove_emptied_install_folder(install_folder, removal))
        return stopped(*stop);

    progress(100, "Done");
    result.ok = true;
    return result;
}

}  // namespace vellumo
