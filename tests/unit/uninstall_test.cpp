/*
 * Unit tests for the uninstall job, run in a sandbox fixture. Each test plants files, an install
 * record (install.json) and a registry uninstall entry, then runs run_uninstall with a progress
 * recorder and checks three things: the JobResult, the reports, and which paths remain. The tests
 * cover the record's "files" and "shortcuts" lists, the default list used when the record is
 * missing, unreadable or holds no strings, the confinement of recorded paths to known roots,
 * pruning of emptied folders, and the failure paths. HeldFiles swaps in a platform System through
 * ScopedSystem, so that removals fail or stall against a clock that moves on its own. Fixture
 * state such as sandbox_root, reports and the current folder is set per case, and each case
 * re-plants what it needs.
 */
#include "engine/uninstall.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "engine/install_record.hpp"
#include "engine/locations.hpp"
#include "hostile_record.hpp"
#include "odd_names.hpp"
#include "registry_fixture.hpp"
#include "sandbox_fixture.hpp"

namespace vellumo {
namespace {

using test::read_text;
using test::Reports;
using test::write_text;
namespace fs = std::filesystem;

// The progress steps of a complete uninstall, as percentage and label, in order. A job that stops
// early ends its reports at one of these percentages, as the held-file cases below check with 45,
// 65 and 80.
const Reports full_uninstall_reports = {
    {10, "Reading what was installed"}, {45, "Removing files"}, {65, "Removing shortcuts"},
    {80, "Removing settings"},          {100, "Done"},
};

// Every path below `root`, relative to it; a link is listed, not followed.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> paths;
    // With the error_code overload, a missing or unreadable root gives an empty set instead of an
    // exception, so tests can compare trees of folders that may not exist yet.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored))
        paths.insert(entry.path().lexically_relative(root).string());
    return paths;
}

// Adds to the sandbox fixture a way to plant install.json in the install folder and a check on the
// sandbox's uninstall registry entry.
class Uninstall : public test::SandboxTest {
protected:
    void write_manifest(const nlohmann::json& manifest) {
        write_text(install_folder() / "install.json", manifest.dump(2));
    }
    // The entry counts as present whenever its value names can be read at all, whatever values it
    // holds.
    bool entry_exists() {
        return test::registry_value_names(RegistryRoot::current_user, sandbox_uninstall_key())
            .has_value();
    }
};

TEST_F(Uninstall, InstallThenUninstallLeavesTheSandboxAsItWas) {
    place_python(0);
    place_resolve();
    // The snapshot is taken after Python and Resolve are placed but before the install, so
    // everything the install creates must go, apart from the folders added to `expected` below.
    const std::set<std::string> before = tree(sb());
    ASSERT_TRUE(run_install(recorder()).ok);
    // Settings written after the install must still go: the expected tree holds no settings
    // folder.
    write_text(settings_folder() / "resolve.json", "{}");
    write_text(settings_folder() / "companion.txt", "x");
    ASSERT_TRUE(entry_exists());

    // Cleared so that only the uninstall's own reports are compared with full_uninstall_reports.
    reports.clear();
    const JobResult result = run_uninstall(recorder());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.notes.empty());
    EXPECT_EQ(result.manifest, nlohmann::json::object());
    EXPECT_EQ(reports, full_uninstall_reports);
    EXPECT_FALSE(entry_exists());

    // Kept: the local and roaming stop folders and Resolve's own script folder.
    std::set<std::string> expected = before;
    // Each `/=` extends `kept` before it is inserted. "Roaming" becomes "Roaming/Blackmagic
    // Design", then ".../DaVinci Resolve", and so on down to ".../Utility", so every ancestor of
    // Resolve's script folder is expected to remain.
    fs::path kept = "Roaming";
    expected.insert({"Local", kept.string()});
    for (const char* name :
         {"Blackmagic Design", "DaVinci Resolve", "Support", "Fusion", "Scripts", "Utility"})
        expected.insert((kept /= name).string());
    EXPECT_EQ(tree(sb()), expected);
}

// The companion runs under a name whose letter case differs from the installed
// VellumoCompanion.exe, and the uninstall must still refuse.
TEST_F(Uninstall, RefusesWhileTheCompanionRuns) {
    ASSERT_TRUE(run_install(recorder()).ok);
    reports.clear();
    test::BackgroundProgram companion(env.root() / "bin" / "vellumocompanion.EXE");
    const JobResult result = run_uninstall(recorder());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Close VellumoCompanion first, then try again.");
    // The refusal comes before the first progress report, so nothing has been removed yet, as the
    // checks below confirm.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(fs::exists(install_folder() / "VellumoCompanion.exe"));
    EXPECT_TRUE(fs::exists(install_folder() / "install.json"));
    EXPECT_TRUE(entry_exists());
}

// With no install.json, the default list names the companion, SETUP.md and Vellumo.py.
TEST_F(Uninstall, WithoutARecordRemovesTheDefaultFiles) {
    for (const fs::path& file : {install_folder() / "VellumoCompanion.exe",
                                 install_folder() / "SETUP.md", scripts_folder() / "Vellumo.py"})
        write_text(file, "x");
    // Only DisplayName is written; this is enough for entry_exists, so the test can see the entry
    // removed.
    ASSERT_TRUE(test::write_registry_string(RegistryRoot::current_user, sandbox_uninstall_key(),
                                            u"DisplayName", u"x"));
    const JobResult result = run_uninstall(recorder());
    EXPECT_TRUE(result.ok);
    // The install folder, emptied of the defaults, is removed. Resolve's script folder stays,
    // because only Vellumo.py in it is the add-on's.
    EXPECT_FALSE(fs::exists(install_folder()));
    EXPECT_FALSE(fs::exists(scripts_folder() / "Vellumo.py"));
    EXPECT_TRUE(fs::exists(scripts_folder()));
    EXPECT_FALSE(entry_exists());
}

// A record that cannot be read, or that once crashed the reader, is no record.
TEST_F(Uninstall, UnreadableOrDeepRecordMeansTheDefaultList) {
    const std::vector<fs::path> defaults = {install_folder() / "VellumoCompanion.exe",
                                            install_folder() / "SETUP.md",
                                            scripts_folder() / "Vellumo.py"};
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    // Two records the reader cannot use: a folder standing where the file should be, and a
    // document nested 2,000,000 levels deep.
    const Case cases[] = {
        {"install.json is a folder", [&] { fs::create_directories(install_folder() / "install.json"); }},
        {"install.json nested megabytes deep",
         [&] { write_text(install_folder() / "install.json", test::deeply_nested_record(2'000'000)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The defaults are rewritten on each pass, because the previous case removed them along
        // with the install folder.
        for (const fs::path& file : defaults) write_text(file, "x");
        c.plant();
        ASSERT_TRUE(run_uninstall(recorder()).ok);
        for (const fs::path& file : defaults) EXPECT_FALSE(fs::exists(file)) << file;
        // Even the folder named install.json goes: the install folder is gone as a whole.
        EXPECT_FALSE(fs::exists(install_folder()));
    }
}

TEST_F(Uninstall, RecordedFilesOfOtherTypesAreSkipped) {
    const fs::path recorded = install_folder() / "extra.bin";
    struct Case {
        const char* what;
        nlohmann::json files;
        bool default_list_used;
    };
    // Only string entries of "files" count. When none are strings, or "files" is no array, the
    // default list is used instead. In the mixed case, only extra.bin goes and SETUP.md stays.
    const Case cases[] = {
        {"only numbers, objects and nulls", {1, nullptr, {{"a", 1}}}, true},
        {"empty array", nlohmann::json::array(), true},
        {"not an array", "a string", true},
        {"a mix removes only the strings", {1, recorded.string(), nullptr}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(install_folder() / "SETUP.md", "default");
        write_text(recorded, "recorded");
        // keep.txt is on no list, so the install folder survives. The SETUP.md check then reflects
        // the list that was used, not the pruning of an emptied folder.
        write_text(install_folder() / "keep.txt", "keeps the folder");
        write_manifest({{"files", c.files}});
        ASSERT_TRUE(run_uninstall(recorder()).ok);
        // A true default_list_used means SETUP.md went and extra.bin stayed. False means the
        // reverse.
        EXPECT_EQ(fs::exists(install_folder() / "SETUP.md"), !c.default_list_used);
        EXPECT_EQ(fs::exists(recorded), c.default_list_used);
    }
}

// Another version of the add-on may record more than this one reads.
TEST_F(Uninstall, ARecordWithNestedKeysOfAnotherVersionIsFollowed) {
    const fs::path recorded = install_folder() / "extra.bin";
    write_text(recorded, "recorded");
    write_text(install_folder() / "SETUP.md", "not recorded");
    // The unknown nested keys under "meta" and the "version" string do not make the record
    // unreadable, so its "files" list still governs.
    write_manifest({{"files", {recorded.string()}},
                    {"meta", {{"by", {{"tool", "x"}, {"steps", {{{"at", {1, 2}}}}}}}}},
                    {"version", "0.5.0"}});
    ASSERT_TRUE(run_uninstall(recorder()).ok);
    EXPECT_FALSE(fs::exists(recorded));
    EXPECT_TRUE(fs::exists(install_folder() / "SETUP.md")) << "the default list was used";
}

// Removing a/b/file.txt empties b, which is pruned. a still holds "sibling", so the walk stops
// there, and keep.txt keeps the install folder.
TEST_F(Uninstall, PrunesEmptiedFoldersUpToTheInstallFolder) {
    const fs::path nested = install_folder() / "a" / "b" / "file.txt";
    write_text(nested, "x");
    write_text(install_folder() / "a" / "sibling" / "other.txt", "stays");
    write_text(install_folder() / "keep.txt", "x");
    write_manifest({{"files", {nested.string()}}});
    ASSERT_TRUE(run_uninstall(recorder()).ok);
    EXPECT_FALSE(fs::exists(install_folder() / "a" / "b"));
    EXPECT_TRUE(fs::exists(install_folder() / "a" / "sibling" / "other.txt"));
    EXPECT_TRUE(fs::exists(install_folder() / "keep.txt"));
}

TEST_F(Uninstall, LeavesRecordedPathsOutsideItsRoots) {
    const std::string install = install_folder().string();
    struct Case {
        const char* what;
        fs::path recorded;  // the text install.json holds
        fs::path real;      // the file it names
    };
    // Every recorded text fails the root test, whether for its prefix, its letter case, its
    // separator or a dot component. `real` differs from `recorded` where dots resolve: the install
    // folder lies three levels below the sandbox, so "/../../../outside.txt" names
    // sb()/outside.txt.
    const std::vector<Case> cases = {
        {"outside every root", env.root() / "elsewhere" / "file.txt",
         env.root() / "elsewhere" / "file.txt"},
        {"a sibling whose name begins like the install folder", install + " Beta/file.txt",
         install + " Beta/file.txt"},
        {"letter case differs from the root",
         sb() / "local" / "Programs" / "Vellumo for DaVinci Resolve" / "file.txt",
         sb() / "local" / "Programs" / "Vellumo for DaVinci Resolve" / "file.txt"},
        {"a backslash where the root has a slash", install + "\\file.txt", install + "\\file.txt"},
        {"dot-dot out of the install folder", install + "/../../../outside.txt",
         sb() / "outside.txt"},
        {"dot-dot out of the roaming root", (sb() / "Roaming").string() + "/../roam.txt",
         sb() / "roam.txt"},
        {"dot component in the start menu", (sb() / "StartMenu").string() + "/./../menu.txt",
         sb() / "menu.txt"},
    };
    // All cases share one record and one run, so a single path wrongly accepted would show up as a
    // missing file.
    nlohmann::json files = nlohmann::json::array();
    for (const auto& c : cases) {
        write_text(c.real, c.what);
        files.push_back(c.recorded.string());
    }
    write_manifest({{"files", files}});
    ASSERT_TRUE(run_uninstall(recorder()).ok);
    for (const auto& c : cases) EXPECT_TRUE(fs::exists(c.real)) << c.what;
}

// A record that names a root itself, with a separator after it, leaves the
// root alone, empty as it may be.
TEST_F(Uninstall, ARecordNamingARootLeavesIt) {
    // The roots are created empty, so a pruning or folder removal that accepted them would delete
    // them.
    const std::vector<fs::path> roots = {sb() / "Roaming", sb() / "StartMenu"};
    nlohmann::json recorded = nlohmann::json::array();
    for (const fs::path& root : roots) {
        fs::create_directories(root);
        recorded.push_back(root.string() + "/");
    }
    // The same root texts go in both lists, so neither the file pass nor the shortcut pass may
    // take a root.
    write_manifest({{"files", recorded}, {"shortcuts", recorded}});
    ASSERT_TRUE(run_uninstall(recorder()).ok);
    for (const fs::path& root : roots) EXPECT_TRUE(fs::is_directory(root)) << root;
}

TEST_F(Uninstall, RemovesRecordedFilesUnderEachRoot) {
    const std::vector<fs::path> files = {install_folder() / "x.dat",
                                         sb() / "Roaming" / "Other" / "y.dat",
                                         sb() / "StartMenu" / "z.dat"};
    nlohmann::json recorded = nlohmann::json::array();
    for (const auto& f : files) {
        write_text(f, "x");
        recorded.push_back(f.string());
    }
    write_manifest({{"files", recorded}});
    ASSERT_TRUE(run_uninstall(recorder()).ok);
    for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
    // Other is left empty and must stay: emptied folders are pruned only inside the install
    // folder.
    EXPECT_TRUE(fs::exists(sb() / "Roaming" / "Other")) << "no pruning outside the install folder";
}

// An earlier install in a folder whose name is not UTF-8 recorded U+FFFD
// where the byte was: its files go all the same. A record that leads out of a
// root, or a folder whose name really holds U+FFFD, stays untouched.
TEST_F(Uninstall, RemovesFilesRecordedWithReplacementCharacters) {
    const fs::path odd_root = test::odd_folder(env.root());
    // A real folder whose name holds U+FFFD. It must not be mistaken for the folder that the
    // record wrote with U+FFFD.
    const fs::path look_alike = env.root() / "Ren\xEF\xBF\xBD";  // U+FFFD in its name
    struct Case {
        const char* what;
        std::function<void()> arrange;
        fs::path stop;  // the local folder, which stays
    };
    // The odd folder becomes the base of every location, either as the sandbox root or as HOME
    // with the sandbox cleared.
    const Case cases[] = {
        {"in the sandbox's path", [&] { sandbox_root = odd_root; }, odd_root / "Local"},
        {"in HOME", [&] { sandbox_root.clear(); test::set_home(env, odd_root); },
         odd_root / ".local" / "share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are wiped so that each case starts without the previous case's install or
        // planted files.
        fs::remove_all(odd_root);
        fs::remove_all(look_alike);
        c.arrange();
        // Read after `arrange`, since the install folder depends on sandbox_root or HOME.
        const fs::path folder = install_dir();
        const fs::path outside = odd_root / "outside.txt";
        // Placed under the look-alike folder at the same relative path the install folder has
        // under odd_root, so its text matches the record's replaced spelling of the install
        // folder.
        const fs::path look_alike_file =
            look_alike / folder.lexically_relative(odd_root) / "SETUP.md";
        write_text(outside, "not ours");
        write_text(look_alike_file, "not ours");
        // The first recorded file starts from the install folder written with replacement
        // characters, then climbs back up to odd_root with dot-dot steps, ending at outside.txt.
        // The second names the look-alike file directly.
        test::plant_earlier_install(
            folder, resolve_scripts_dir(),
            {test::with_replacement_characters(folder) + "/" +
                 odd_root.lexically_relative(folder).string() + "/outside.txt",
             look_alike_file.string()});

        const JobResult result = run_uninstall(recorder());
        EXPECT_TRUE(result.ok);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(fs::exists(resolve_scripts_dir() / "Vellumo.py"));
        // The local folder (or .local/share under HOME) marks where pruning stops, so it must
        // survive.
        EXPECT_TRUE(fs::is_directory(c.stop));
        EXPECT_TRUE(fs::exists(outside));
        EXPECT_TRUE(fs::exists(look_alike_file));
    }
}

TEST_F(Uninstall, RemovesRecordedShortcutsOnlyFromTheStartMenu) {
    const fs::path menu = sb() / "StartMenu";
    struct Case {
        const char* what;
        fs::path recorded;
        fs::path real;
        bool removed;
    };
    // Only a lower-case ".lnk" with a name before it, lying strictly under the start menu, is
    // removed. Upper case, a bare ".lnk", other extensions, other folders and dot-dot escapes all
    // stay.
    const std::vector<Case> cases = {
        {"a shortcut in the start menu", menu / "Vellumo.lnk", menu / "Vellumo.lnk", true},
        {"nested in the start menu", menu / "Vellumo" / "Guide.lnk", menu / "Vellumo" / "Guide.lnk",
         true},
        {"extension in upper case", menu / "Upper.LNK", menu / "Upper.LNK", false},
        {"a file named only .lnk", menu / ".lnk", menu / ".lnk", false},
        {"not a shortcut", menu / "notes.txt", menu / "notes.txt", false},
        {"a shortcut outside the start menu", env.root() / "Desktop" / "Other.lnk",
         env.root() / "Desktop" / "Other.lnk", false},
        {"dot-dot out of the start menu", menu.string() + "/../Escaped.lnk", sb() / "Escaped.lnk",
         false},
    };
    // The number and the null lead the list and must be skipped without stopping the strings after
    // them.
    nlohmann::json shortcuts = {42, nullptr};
    for (const auto& c : cases) {
        write_text(c.real, "x");
        shortcuts.push_back(c.recorded.string());
    }
    write_manifest({{"files", nlohmann::json::array()}, {"shortcuts", shortcuts}});
    ASSERT_TRUE(run_uninstall(recorder()).ok);
    // Each file's survival must be the opposite of its `removed` flag.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.real), !c.removed) << c.what;
}

TEST_F(Uninstall, KeepsWhatIsNotItsOwn) {
    write_text(settings_folder() / "resolve.json", "{}");
    // A file the add-on did not write stays in the settings folder, and so does the folder that
    // holds it.
    write_text(settings_folder() / "user-notes.txt", "someone else's");
    // A neighbouring program under Local/Programs stays, even though the add-on's own folder
    // beside it goes.
    write_text(sb() / "Local" / "Programs" / "Another App" / "app.exe", "x");
    write_text(install_folder() / "VellumoCompanion.exe", "x");
    ASSERT_TRUE(run_uninstall(recorder()).ok);
    EXPECT_FALSE(fs::exists(settings_folder() / "resolve.json"));
    EXPECT_TRUE(fs::exists(settings_folder() / "user-notes.txt"));
    EXPECT_FALSE(fs::exists(install_folder()));
    EXPECT_TRUE(fs::exists(sb() / "Local" / "Programs" / "Another App" / "app.exe"));
}

TEST_F(Uninstall, FilesAlreadyGoneAreNoError) {
    // Nothing was installed; each removal finds its file absent and the job still runs through
    // every step.
    const JobResult result = run_uninstall(recorder());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(reports, full_uninstall_reports);
    EXPECT_FALSE(fs::exists(sb() / "Local"));  // never made: nothing to prune
}

// Files that other programs hold: each named one is in use for its first
// tries (for good with a large count) or refused for good, as a read-only file
// on Windows once was. The clock moves a second on each look.
struct HeldFiles : platform::System {
    // The number of in-use answers still owed for each path, counted down on each try. A path
    // missing from the map, or at zero, goes to the real removal.
    std::map<fs::path, int> busy_tries;
    // Paths that are refused on every try, however many times they are tried.
    std::set<fs::path> refused;
    fs::path running;  // the running program; the real one when empty
    // Counts every call per path, including those answered refused or in use, since it is raised
    // before any check.
    std::map<fs::path, int> tries;
    // The simulated clock in milliseconds. It only moves when tick_count_ms reads it.
    std::uint64_t now = 0;

    platform::FileRemoval remove_file(const fs::path& path) override {
        ++tries[path];
        // Checked before busy_tries, so a path in both sets is always refused.
        if (refused.contains(path)) return platform::FileRemoval::refused;
        if (const auto busy = busy_tries.find(path); busy != busy_tries.end() && busy->second > 0) {
            --busy->second;
            return platform::FileRemoval::in_use;
        }
        return System::remove_file(path);
    }
    // Each read advances the clock by one second, so a time limit runs out after a bounded number
    // of tries, with no real waiting.
    std::uint64_t tick_count_ms() override { return now += 1000; }
    void pause(std::uint32_t) override {}  // the clock above moves on its own
    fs::path executable_path() override {
        return running.empty() ? System::executable_path() : running;
    }
};

// A file that stays ends the job with a sentence that names it; what lets a
// retry finish stays with it: the entry, install.json and uninstall.exe.
TEST_F(Uninstall, AFileThatStaysEndsTheJobAndKeepsTheRecords) {
    // Far more in-use answers than the time limit lets the job wait through, so the file is never
    // freed during the run.
    constexpr int for_good = 1000;
    const fs::path companion = install_folder() / "VellumoCompanion.exe";
    const fs::path guide = install_folder() / "SETUP.md";
    const fs::path record = install_folder() / "install.json";
    const fs::path uninstaller = install_folder() / "uninstall.exe";
    const fs::path settings = settings_folder() / "resolve.json";
    const fs::path shortcut = sb() / "StartMenu" / "Vellumo" / "Vellumo.lnk";
    struct Case {
        const char* what;
        std::map<fs::path, int> busy_tries;
        std::set<fs::path> refused;
        bool runs_the_uninstaller;
        std::optional<fs::path> stays;  // the file the sentence names; none: the job succeeds
        int last_report;
        std::vector<fs::path> kept;     // besides the one that stays
    };
    // The last report marks the stage where the job stopped: 45 for payload files, 65 for
    // shortcuts, 80 for settings and the records. In "two held files", each file is busy for six
    // tries; guide is the one that stays, because the waits on companion and guide draw on one
    // limit. The running uninstall.exe is tried once and left, while the job succeeds.
    const Case cases[] = {
        {"a payload file held for good", {{companion, for_good}}, {}, false, companion, 45,
         {guide, record, uninstaller}},
        {"a payload file free after three tries", {{companion, 3}}, {}, false, std::nullopt, 100, {}},
        {"a payload file that cannot be removed", {}, {guide}, false, guide, 45,
         {record, uninstaller}},
        {"two held files share one time limit", {{companion, 6}, {guide, 6}}, {}, false, guide,
         45, {record, uninstaller}},
        {"a held shortcut", {{shortcut, for_good}}, {}, false, shortcut, 65,
         {settings, record, uninstaller}},
        {"a held settings file", {{settings, for_good}}, {}, false, settings, 80,
         {record, uninstaller}},
        {"a held install.json", {{record, for_good}}, {}, false, record, 80, {uninstaller}},
        {"uninstall.exe held by another program", {{uninstaller, for_good}}, {}, false,
         uninstaller, 80, {record}},
        {"uninstall.exe as the running program", {{uninstaller, for_good}}, {}, true,
         std::nullopt, 100, {uninstaller}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh install, because a case that succeeds removes it.
        fs::remove_all(sb());
        ASSERT_TRUE(run_install(recorder()).ok);
        write_text(settings, "{}");
        write_text(shortcut, "shortcut");
        // Appending the shortcut to the record's "shortcuts" list is what makes the uninstall try
        // to remove it.
        nlohmann::json manifest = nlohmann::json::parse(read_text(record));
        manifest["shortcuts"].push_back(shortcut.string());
        write_text(record, manifest.dump());
        reports.clear();
        HeldFiles system;
        system.busy_tries = c.busy_tries;
        system.refused = c.refused;
        if (c.runs_the_uninstaller) system.running = uninstaller;
        JobResult result;
        {
            const platform::ScopedSystem scoped(system);
            result = run_uninstall(recorder());
        }
        EXPECT_EQ(result.ok, !c.stays);
        EXPECT_EQ(result.error, c.stays ? "Could not remove " + c.stays->string() +
                                              ". Close any program that is using it, then try again."
                                        : "");
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, c.last_report);
        // The registry entry stays exactly when a file stays, so a later retry can still find the
        // uninstall.
        EXPECT_EQ(entry_exists(), c.stays.has_value());
        for (const fs::path& file : c.kept) EXPECT_TRUE(fs::exists(file)) << file;
        if (c.runs_the_uninstaller) {
            EXPECT_EQ(system.tries[uninstaller], 1);
        }
        if (!c.stays) continue;
        EXPECT_TRUE(fs::exists(*c.stays));

        // Once the file is free, the next run finishes the job.
        EXPECT_TRUE(run_uninstall(recorder()).ok);
        EXPECT_FALSE(fs::exists(install_folder()));
        EXPECT_FALSE(fs::exists(settings));
        EXPECT_FALSE(fs::exists(shortcut));
        EXPECT_FALSE(fs::exists(scripts_folder() / "Vellumo.py"));
        EXPECT_FALSE(entry_exists());
    }
}

// Without a known folder every location would lie relative to the current
// folder: nothing is touched there, nor in the folders that do resolve.
TEST_F(Uninstall, UnresolvedKnownFolderTouchesNothing) {
    // With the sandbox cleared, locations come from the replacement System's known folders, one of
    // which fails to resolve.
    sandbox_root.clear();
    const fs::path work = env.root() / "work";
    const fs::path relative_folder = fs::path("Programs") / "Vellumo for DaVinci Resolve";
    const fs::path relative_scripts = fs::path("Blackmagic Design") / "DaVinci Resolve" /
                                      "Support" / "Fusion" / "Scripts" / "Utility";
    const nlohmann::json relative_record = {
        {"files", {(relative_folder / "VellumoCompanion.exe").string(),
                   (relative_scripts / "Vellumo.py").string()}}};
    // Decoys in the current folder, at the relative paths that an empty known folder would yield,
    // including those the record names.
    for (const fs::path& file : {relative_folder / "VellumoCompanion.exe",
                                 relative_folder / "uninstall.exe", relative_scripts / "Vellumo.py",
                                 fs::path("Vellumo") / "resolve.json"})
        write_text(work / file, "not ours");
    write_text(work / relative_folder / "install.json", relative_record.dump());
    const fs::path installed = env.root() / "data" / relative_folder;
    write_text(installed / "install.json", "{}");
    // An install at the data location is still left alone, because the job refuses before removing
    // anything.
    write_text(installed / "uninstall.exe", "ours, but left");
    const std::u16string key = uninstall_key_prefix + product_info.uninstall_key_name;
    ASSERT_TRUE(test::write_registry_string(RegistryRoot::current_user, key, u"DisplayName", u"x"));
    // Any path resolved against an empty known folder would now land in `work`.
    fs::current_path(work);

    struct Case {
        const char* what;
        KnownFolder unresolved;
        fs::path location;
    };
    const Case cases[] = {
        {"local application data", KnownFolder::LocalAppData, relative_folder},
        {"roaming application data", KnownFolder::RoamingAppData, relative_scripts},
    };
    const std::set<std::string> work_before = tree(work), root_before = tree(env.root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        test::UnresolvedKnownFolder system(c.unresolved);
        platform::ScopedSystem use(system);
        const JobResult result = run_uninstall(recorder());
        EXPECT_FALSE(result.ok);
        // The error names the location as it would be without its known folder; for example, the
        // LocalAppData case names "Programs/Vellumo for DaVinci Resolve".
        EXPECT_EQ(result.error, "Could not find " + c.location.string() + ".");
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(tree(work), work_before);
        EXPECT_EQ(tree(env.root()), root_before);
        // The registry entry stays, because the job stopped before its first step.
        EXPECT_TRUE(test::read_registry_value(RegistryRoot::current_user, key, u"DisplayName"));
    }
}

// The Start menu holds nothing the uninstall needs: without it, the rest goes.
TEST_F(Uninstall, UnresolvedStartMenuLeavesOnlyItsOwnFiles) {
    sandbox_root.clear();
    const fs::path work = env.root() / "work";
    const fs::path relative_shortcut = fs::path("Vellumo") / "Vellumo.lnk";
    write_text(work / relative_shortcut, "not ours");
    const fs::path folder = env.root() / "data" / "Programs" / "Vellumo for DaVinci Resolve";
    // The relative shortcut appears in both lists, yet it stays: with the start menu unresolved,
    // neither list reaches it.
    write_text(folder / "install.json",
               nlohmann::json{{"files", {(folder / "SETUP.md").string(), relative_shortcut.string()}},
                              {"shortcuts", {relative_shortcut.string()}}}
                   .dump());
    write_text(folder / "SETUP.md", "ours");
    fs::current_path(work);

    // Only the Programs folder (the start menu) fails to resolve; the local data folder still
    // resolves under env.root()/data.
    test::UnresolvedKnownFolder system(KnownFolder::Programs);
    platform::ScopedSystem use(system);
    EXPECT_TRUE(run_uninstall(recorder()).ok);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(work / relative_shortcut));
}

// Relative sandboxes give relative roots; the recorded files still go.
TEST_F(Uninstall, WorksInRelativeSandboxes) {
    for (const char* relative : {"./sb", "../sb"}) {
        SCOPED_TRACE(relative);
        const fs::path work = env.root() / "work" / "here";
        fs::create_directories(work);
        const fs::path previous = fs::current_path();
        fs::current_path(work);
        // "./sb" and "../sb" give relative roots, so root checks must accept relative paths that
        // hold no dot component after the root.
        sandbox_root = relative;
        payload_files.clear();
        const JobResult installed = run_install(recorder());
        EXPECT_TRUE(installed.ok) << installed.error;
        const fs::path folder = sandbox_root / "Local" / "Programs" / "Vellumo for DaVinci Resolve";
        EXPECT_TRUE(fs::exists(folder / "VellumoCompanion.exe"));
        // The record stores the path as the relative text it was built from, not an absolute one.
        EXPECT_EQ(load_install_manifest()["files"][0], (folder / "VellumoCompanion.exe").string());
        EXPECT_TRUE(run_uninstall(recorder()).ok);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(fs::exists(sandbox_root / "Roaming" / "Blackmagic Design" / "DaVinci Resolve" /
                                "Support" / "Fusion" / "Scripts" / "Utility" / "Vellumo.py"));
        // The previous folder is restored before `work` is removed, so no later test runs inside a
        // deleted folder.
        fs::current_path(previous);
        fs::remove_all(env.root() / "work");
    }
}

TEST(RemoveEmptyDirsUpward, StopsWhereItMust) {
    test::HermeticEnv env;
    const fs::path stop = env.root() / "stop";
    struct Case {
        const char* what;
        std::vector<const char*> dirs;   // made below stop
        std::vector<const char*> files;  // made below stop
        fs::path start;                  // relative to stop, or absolute
        std::vector<const char*> remaining;
        std::vector<std::pair<const char*, const char*>> links = {};  // below stop: name, target
    };
    // For example, in "a non-empty parent", a/b/c is empty and a holds keep. Starting at a/b/c
    // removes c and then b, and stops at a. Links are neither followed upward nor removed, and a
    // missing start, a file, or an empty path removes nothing.
    const std::vector<Case> cases = {
        {"empty chain up to the stop", {"a/b/c"}, {}, "a/b/c", {}},
        {"a non-empty parent ends the walk", {"a/b/c"}, {"a/keep"}, "a/b/c", {"a", "a/keep"}},
        {"a non-empty start removes nothing", {"a/b"}, {"a/b/f"}, "a/b", {"a", "a/b", "a/b/f"}},
        {"the stop folder itself", {}, {}, ".", {}},
        {"a missing folder", {"a"}, {}, "a/missing", {"a"}},
        {"a file is no folder", {}, {"a/f"}, "a/f", {"a", "a/f"}},
        {"an empty path", {"a"}, {}, "", {"a"}},
        {"a link on the way is never entered", {"real/a"}, {}, "l/a", {"l", "real", "real/a"},
         {{"l", "real"}}},
        {"a link as the start is never removed", {"real"}, {}, "l", {"l", "real"}, {{"l", "real"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(stop);
        fs::create_directories(stop);
        for (const char* d : c.dirs) fs::create_directories(stop / d);
        for (const char* f : c.files) write_text(stop / f, "x");
        for (const auto& [name, target] : c.links) fs::create_directory_symlink(target, stop / name);
        // An empty start stays an empty path, "." means the stop folder itself, and any other
        // start is joined below stop.
        const fs::path start = c.start.empty() ? fs::path() : c.start == "." ? stop : stop / c.start;
        remove_empty_dirs_upward(start, stop);
        // The stop folder is never removed, even when it is left empty.
        EXPECT_TRUE(fs::is_directory(stop));
        std::set<std::string> expected(c.remaining.begin(), c.remaining.end());
        EXPECT_EQ(tree(stop), expected);
    }
}

TEST(LiesUnderRoot, ComparesTextAndRefusesDotComponents) {
    struct Case {
        const char* path;
        const char* root;
        bool under;
    };
    // The test is textual and case-sensitive. A path lies under the root only with a separator
    // after the root and a name past it. Any "." or ".." component is refused, but names such as
    // "..a" or "a.." are accepted. An empty root, which stands for an unresolved known folder,
    // contains nothing.
    const Case cases[] = {
        {"/r/a", "/r", true},
        {"/r/a/b/c.txt", "/r", true},
        {"/r", "/r", false},
        {"/r/", "/r", false},  // the root itself, which may be empty
        {"/r//", "/r", false},
        {"/r/a/", "/r", true},
        {"/rx/a", "/r", false},
        {"/R/a", "/r", false},
        {"/r/../a", "/r", false},
        {"/r/a/../../b", "/r", false},
        {"/r/./a", "/r", false},
        {"/r/a/..", "/r", false},
        {"/r/..a/b", "/r", true},
        {"/r/a..", "/r", true},
        {"./sb/Local/x", "./sb/Local", true},
        {"../sb/Local/x", "../sb/Local", true},
        {"../sb/Local/../x", "../sb/Local", false},
        {"/a", "", false},  // an unresolved known folder
        {"a", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_under_root(c.path, c.root), c.under) << c.path;
}

}  // namespace
}  // namespace vellumo
