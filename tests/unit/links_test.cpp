// The link rule: below the known folders (the sandbox's Local, Roaming and
// StartMenu here), a link at any folder of a path, or at the file itself,
// keeps the install from writing and the uninstall from removing through it.
#include "engine/links.hpp"

#include <gtest/gtest.h>

#include "engine/install_record.hpp"
#include "engine/registry.hpp"
#include "engine/uninstall.hpp"
#include "file_tree.hpp"
#include "sandbox_fixture.hpp"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using test::Tree;
using test::tree_of;
using test::write_text;

// Paths below the sandbox root, joined onto sb() by the tests; the known folders Local, Roaming
// and StartMenu sit at the top, so every link in the cases lies below one of them.
const fs::path programs = fs::path("Local") / "Programs";
const fs::path install = programs / "Vellumo for DaVinci Resolve";
const fs::path blackmagic = fs::path("Roaming") / "Blackmagic Design";
const fs::path scripts =
    blackmagic / "DaVinci Resolve" / "Support" / "Fusion" / "Scripts" / "Utility";
const fs::path settings = fs::path("Roaming") / "Vellumo";

// One row of the table: where a link is planted, what lies behind it, what install.json names, and
// what the install and then the uninstall must report.
struct LinkCase {
    const char* what;
    fs::path link;                       // below the sandbox, made a link to a place elsewhere
    std::vector<fs::path> elsewhere;     // files made there, below the link's target folder;
                                         // none: the link points to a file
    std::vector<fs::path> recorded;      // install.json's "files" and "shortcuts"
    std::string install_error;           // empty when the install goes through
    // When true, the uninstall deletes the link itself, not its target, so is_link turns false
    // afterwards while the target tree stays as it was.
    bool removed_by_uninstall = false;   // a recorded file that is itself a link
    std::string uninstall_error;         // empty when the uninstall goes through
};

// An error names the first thing found behind a link. With the install folder linked away, the
// install stops at the folder name "Vellumo for DaVinci Resolve", while the uninstall stops at
// VellumoCompanion.exe, the first recorded file it reaches. Links at sub, Roaming/Other,
// StartMenu/Vellumo and the settings folder leave the install's result ok. File links at recorded
// files are removed by the uninstall with no error.
const std::vector<LinkCase> link_cases = {
    {"a folder in the install folder", install / "sub",
     {"VellumoCompanion.exe", "deeper/file.txt"},
     {install / "sub/VellumoCompanion.exe", install / "sub/deeper/file.txt"}, "", false,
     "A link is in the way of VellumoCompanion.exe."},
    {"a folder in the roaming folder", "Roaming/Other", {"file.txt"}, {"Roaming/Other/file.txt"},
     "", false, "A link is in the way of file.txt."},
    {"a folder in the Start menu", "StartMenu/Vellumo", {"Guide.lnk", "file.txt"},
     {"StartMenu/Vellumo/Guide.lnk", "StartMenu/Vellumo/file.txt"}, "", false,
     "A link is in the way of Guide.lnk."},
    {"the install folder", install,
     {"VellumoCompanion.exe", "SETUP.md", "install.json", "uninstall.exe", "x.old-1",
      "y.vellumo-new", "sub/file.txt"},
     {install / "VellumoCompanion.exe", install / "sub/file.txt"},
     "A link is in the way of Vellumo for DaVinci Resolve.", false,
     "A link is in the way of VellumoCompanion.exe."},
    {"Local/Programs", programs,
     {"Vellumo for DaVinci Resolve/VellumoCompanion.exe", "Vellumo for DaVinci Resolve/SETUP.md",
      "Vellumo for DaVinci Resolve/uninstall.exe", "Vellumo for DaVinci Resolve/x.old-1"},
     {install / "VellumoCompanion.exe"}, "A link is in the way of Vellumo for DaVinci Resolve.",
     false, "A link is in the way of VellumoCompanion.exe."},
    {"Roaming/Blackmagic Design", blackmagic,
     {"DaVinci Resolve/Support/Fusion/Scripts/Utility/Vellumo.py"}, {scripts / "Vellumo.py"},
     "A link is in the way of Vellumo.py.", false, "A link is in the way of Vellumo.py."},
    {"the settings folder", settings, {"resolve.json", "companion.txt"}, {}, "", false,
     "A link is in the way of resolve.json."},
    {"an installed file", install / "VellumoCompanion.exe", {}, {install / "VellumoCompanion.exe"},
     "A link is in the way of VellumoCompanion.exe.", true, ""},
    {"the Resolve script", scripts / "Vellumo.py", {}, {scripts / "Vellumo.py"},
     "A link is in the way of Vellumo.py.", true, ""},
    {"install.json", install / "install.json", {}, {}, "A link is in the way of install.json.", true,
     ""},
    {"uninstall.exe", install / "uninstall.exe", {}, {}, "A link is in the way of uninstall.exe.",
     true, ""},
    {"a settings file", settings / "resolve.json", {}, {}, "", true, ""},
};

class Links : public test::SandboxTest {
protected:
    // Lies under the environment's root but outside the sandbox, so any change in this tree can
    // only have come through a planted link.
    fs::path elsewhere() const { return env.root() / "elsewhere"; }

    // Replaces what stands at the case's path with a link to a place
    // outside the sandbox that holds the case's files.
    void plant(const LinkCase& c) {
        // With no case files the target is a single file, which makes a file link; otherwise it is
        // a folder holding the case's files at their relative paths.
        const fs::path target = elsewhere() / "target";
        if (c.elsewhere.empty()) write_text(target, "someone else's");
        for (const fs::path& file : c.elsewhere) write_text(target / file, "someone else's");
        // Whatever the first install left at the link's path goes first, because create_symlink
        // fails when something already stands there; the parent is created for paths such as
        // StartMenu/Vellumo that the install may not have made.
        fs::remove_all(sb() / c.link);
        fs::create_directories((sb() / c.link).parent_path());
        fs::create_symlink(target, sb() / c.link);
    }

    // install.json naming the case's files; through the link where there is one.
    void record(const LinkCase& c) {
        nlohmann::json files = nlohmann::json::array();
        // Absolute sandbox paths, so an entry below the link resolves through it:
        // install/sub/VellumoCompanion.exe reaches elsewhere/target/VellumoCompanion.exe.
        for (const fs::path& file : c.recorded) files.push_back((sb() / file).string());
        // Both lists name the same paths, so the link is met whichever list a path is taken from.
        write_text(install_folder() / "install.json",
                   nlohmann::json{{"files", files}, {"shortcuts", files}}.dump());
    }

    // symlink_status does not follow the link, so this reports the link itself even when its
    // target is a file or missing.
    bool is_link(const fs::path& below_sandbox) const {
        return fs::is_symlink(fs::symlink_status(sb() / below_sandbox));
    }
};

TEST_F(Links, NeitherInstallNorUninstallGoesThroughAPlantedLink) {
    for (const LinkCase& c : link_cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty sandbox and elsewhere folder, so nothing from an earlier
        // case can meet this one's link.
        fs::remove_all(sb());
        fs::remove_all(elsewhere());
        payload_files.clear();
        // A first install without any link lays the folders down; plant then replaces one of them
        // with the link.
        ASSERT_TRUE(run_install(recorder()).ok);
        plant(c);
        // Written after planting, since install.json may itself lie behind the link; the snapshot
        // is taken after it, so the record is part of what must survive.
        record(c);
        Tree before = tree_of(elsewhere());

        const JobResult installed = run_install(recorder());
        EXPECT_EQ(installed.ok, c.install_error.empty());
        EXPECT_EQ(installed.error, c.install_error);
        EXPECT_EQ(tree_of(elsewhere()), before) << "the install wrote through the link";
        EXPECT_TRUE(is_link(c.link));

        // Written again because the install above may have rewritten install.json; the uninstall
        // must see the case's list.
        record(c);
        before = tree_of(elsewhere());
        const JobResult uninstalled = run_uninstall(recorder());
        EXPECT_EQ(uninstalled.ok, c.uninstall_error.empty());
        EXPECT_EQ(uninstalled.error, c.uninstall_error);
        EXPECT_EQ(tree_of(elsewhere()), before) << "the uninstall removed through the link";
        EXPECT_EQ(is_link(c.link), !c.removed_by_uninstall);
    }
}

// A folder of an install moved elsewhere, with a link left in its place: the
// uninstall removes nothing behind it and says so, keeping the entry, and
// finishes once the folder is back.
TEST_F(Links, AFolderMovedBehindALinkEndsTheUninstallUntilItIsBack) {
    const struct {
        const char* what;
        fs::path folder;  // below the sandbox
        const char* error;
    } cases[] = {
        {"the install folder", install, "A link is in the way of VellumoCompanion.exe."},
        {"Local/Programs", programs, "A link is in the way of VellumoCompanion.exe."},
        {"Resolve's Support folder", blackmagic / "DaVinci Resolve" / "Support",
         "A link is in the way of Vellumo.py."},
        {"the settings folder", settings, "A link is in the way of resolve.json."},
    };
    const auto entry_exists = [] {
        return platform::os().registry_key_exists(
            RegistryRoot::current_user,
            effective_key_path(RegistryRoot::current_user, uninstall_key_path()));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(sb());
        fs::remove_all(elsewhere());
        payload_files.clear();
        ASSERT_TRUE(run_install(recorder()).ok);
        // Gives the settings folder a file, so the case that moves it has something for the
        // uninstall to meet behind the link.
        write_text(settings_folder() / "resolve.json", "{}");
        const fs::path moved = elsewhere() / "moved";
        fs::create_directories(elsewhere());
        // The real folder with its files now lives at elsewhere/moved, and its old path reaches it
        // only through the directory link.
        fs::rename(sb() / c.folder, moved);
        fs::create_directory_symlink(moved, sb() / c.folder);
        const Tree before = tree_of(moved);

        // A failed uninstall must leave its entry and files alone, so a second run reports the
        // same error.
        for (int run = 0; run < 2; ++run) {  // every run says the same
            const JobResult result = run_uninstall(recorder());
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, c.error);
            EXPECT_EQ(tree_of(moved), before) << "removed behind the link";
            EXPECT_TRUE(entry_exists());
        }

        // fs::remove on a symlink deletes only the link; the folder is then moved back, and the
        // next run removes everything.
        fs::remove(sb() / c.folder);
        fs::rename(moved, sb() / c.folder);
        const JobResult result = run_uninstall(recorder());
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_FALSE(entry_exists());
        EXPECT_FALSE(fs::exists(install_folder()));
        EXPECT_FALSE(fs::exists(scripts_folder() / "Vellumo.py"));
        EXPECT_FALSE(fs::exists(settings_folder()));
    }
}

// What the install of the first case leaves beside the link goes as usual.
TEST_F(Links, TheUninstallRemovesWhatLiesBesideALink) {
    ASSERT_TRUE(run_install(recorder()).ok);
    plant(link_cases[0]);
    // The uninstall succeeds, so every path it removes here lies outside the linked sub folder.
    ASSERT_TRUE(run_uninstall(recorder()).ok);
    EXPECT_FALSE(fs::exists(install_folder() / "VellumoCompanion.exe"));
    EXPECT_FALSE(fs::exists(install_folder() / "install.json"));
    EXPECT_FALSE(fs::exists(scripts_folder() / "Vellumo.py"));
    EXPECT_TRUE(is_link(link_cases[0].link)) << "and the folder holding it stays";
}

// A link at or above root is trusted; one strictly below root along the path, or at the path's
// last element, is in the way, as is a path not below root at all.
TEST(LinkInTheWay, TrustsTheRootAndWhatIsAboveIt) {
    test::HermeticEnv env;
    const fs::path r = env.root();
    fs::create_directories(r / "real/root/real-sub");
    fs::create_directory_symlink(r / "real", r / "above");
    fs::create_directory_symlink(r / "real/root", r / "root-link");
    // A relative target, resolved from the link's own folder, so sub-link points at
    // real/root/real-sub.
    fs::create_directory_symlink("real-sub", r / "real/root/sub-link");
    write_text(r / "real/root/real-sub/file", "x");
    fs::create_symlink("file", r / "real/root/real-sub/file-link");
    struct Case {
        fs::path path;
        fs::path root;
        bool in_the_way;
    };
    // root-linked/file only shares the root's spelling as a string prefix, so it is not below
    // root-link and counts as in the way; a missing part below root is not a link and does not.
    const Case cases[] = {
        {r / "above/root/real-sub/file", r / "above/root", false},
        {r / "root-link/real-sub/file", r / "root-link", false},
        {r / "root-link/real-sub/missing/deeper", r / "root-link", false},
        {r / "root-link", r / "root-link", false},
        {r / "root-link/sub-link/file", r / "root-link", true},
        {r / "root-link/sub-link", r / "root-link", true},
        {r / "root-link/real-sub/file-link", r / "root-link", true},
        {r / "real/root/sub-link/file", r / "real", true},
        {r / "elsewhere/file", r / "root-link", true},
        {r / "root-linked/file", r / "root-link", true},
        {"relative/file", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(link_in_the_way(c.path, c.root), c.in_the_way) << c.path << " below " << c.root;
}

}  // namespace
}  // namespace vellumo
