// The Linux start-up operations: the user's private folder (lock files and
// the temporary uninstaller), the lock files' names, the environment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "cli/other_users.hpp"
#include "cli/program.hpp"
#include "engine/text.hpp"
#include "platform/platform.hpp"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using platform::InstanceMutex;
using platform::os;

class PrivateFolder : public testing::Test {
protected:
    fs::path cache() const { return world_.root() / "cache"; }
    fs::path fallback() const { return cache() / "vellumo-setup" / "run"; }
    // The name a fallback in the shared temporary folder would have.
    fs::path shared_name() const {
        return world_.tmp() / ("vellumo-" + std::to_string(::geteuid()));
    }
    static unsigned mode_of(const fs::path& folder) {
        struct stat info {};
        ::lstat(folder.c_str(), &info);
        return info.st_mode & 07777;
    }
    static void make_folder(const fs::path& folder, unsigned mode, uid_t owner = ::geteuid()) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(mode), fs::perm_options::replace);
        ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    }

    test::ProgramWorld world_;
};

constexpr uid_t other_user = 12345;

TEST_F(PrivateFolder, IsTheRuntimeFolderWhenItIsPrivate) {
    EXPECT_EQ(os().temporary_folder(), world_.runtime());
    EXPECT_FALSE(fs::exists(fallback()));
}

// Without a private runtime folder: a folder of its own in the user's cache
// folder, whatever another user has put at a name in the shared temporary one.
TEST_F(PrivateFolder, OtherwiseAFolderOfItsOwnInTheCacheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << test::needs_root;
    const fs::path linked = world_.root() / "linked-runtime";
    fs::create_directory_symlink(world_.runtime(), linked);
    make_folder(world_.root() / "shared", 0755);
    make_folder(world_.root() / "others", 0700, other_user);
    make_folder(shared_name(), 0700, other_user);

    for (const std::optional<fs::path>& runtime :
         {std::optional<fs::path>(), std::optional<fs::path>("runtime"),
          std::optional<fs::path>(linked), std::optional<fs::path>(world_.root() / "shared"),
          std::optional<fs::path>(world_.root() / "others"),
          std::optional<fs::path>(world_.root() / "none")}) {
        SCOPED_TRACE(runtime ? runtime->string() : "unset");
        if (runtime)
            world_.env().set("XDG_RUNTIME_DIR", *runtime);
        else
            world_.env().unset("XDG_RUNTIME_DIR");
        EXPECT_EQ(os().temporary_folder(), fallback());
        EXPECT_EQ(mode_of(fallback()), 0700u);
        EXPECT_EQ(mode_of(fallback().parent_path()), 0700u);
    }
}

// The cache folder follows the XDG rules: $XDG_CACHE_HOME when absolute,
// else $HOME/.cache, made private when it is missing.
TEST_F(PrivateFolder, CacheFolderIsTheXdgOne) {
    world_.env().unset("XDG_RUNTIME_DIR");
    const fs::path home_cache = world_.env().home() / ".cache";
    const std::pair<std::optional<std::string>, fs::path> cases[] = {
        {cache().string(), cache()},
        {std::nullopt, home_cache},
        {"", home_cache},
        {"relative/cache", home_cache},
    };
    for (const auto& [value, folder] : cases) {
        SCOPED_TRACE(value.value_or("unset"));
        if (value)
            world_.env().set("XDG_CACHE_HOME", *value);
        else
            world_.env().unset("XDG_CACHE_HOME");
        EXPECT_EQ(os().temporary_folder(), folder / "vellumo-setup" / "run");
        EXPECT_EQ(mode_of(folder), 0700u);
    }
}

// No folder of its own that is safe to use: no lock, no copy, and nothing
// written where anyone else could reach it.
TEST_F(PrivateFolder, FallbackThatIsNotPrivateIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << test::needs_root;
    world_.env().unset("XDG_RUNTIME_DIR");
    const fs::path target = world_.root() / "planted";
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"the folder is a link",
         [&] {
             fs::create_directories(fallback().parent_path());
             fs::create_directory_symlink(target, fallback());
         }},
        {"the folder is open to others", [&] { make_folder(fallback(), 0755); }},
        {"the folder has another owner", [&] { make_folder(fallback(), 0700, other_user); }},
        {"a file at the folder's name",
         [&] {
             fs::create_directories(fallback().parent_path());
             test::write_text(fallback(), "");
         }},
        {"its parent is a link",
         [&] {
             fs::create_directories(cache());
             fs::create_directory_symlink(target, fallback().parent_path());
         }},
        {"its parent has another owner",
         [&] { make_folder(fallback().parent_path(), 0700, other_user); }},
        {"the cache folder is a link to another user's folder",
         [&] {
             make_folder(target, 0777, other_user);
             fs::create_directory_symlink(target, cache());
         }},
        {"the cache folder has another owner", [&] { make_folder(cache(), 0755, other_user); }},
    };
    for (const auto& [name, plant] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(cache());
        fs::remove_all(target);
        make_folder(target, 0700);
        plant();
        EXPECT_EQ(os().temporary_folder(), fs::path());
        EXPECT_EQ(os().create_instance_mutex(product_info.mutex_name), InstanceMutex::unavailable);
        EXPECT_TRUE(fs::is_empty(target));
        EXPECT_FALSE(fs::exists(shared_name()));
    }
}

// A cache folder that is a link (to another disk, to a tmpfs) is the user's
// own layout: followed, to a folder of the user's.
TEST_F(PrivateFolder, ALinkedCacheFolderIsFollowed) {
    world_.env().unset("XDG_RUNTIME_DIR");
    const fs::path elsewhere = world_.root() / "elsewhere";
    const fs::path home_cache = world_.env().home() / ".cache";
    const std::pair<std::optional<fs::path>, fs::path> cases[] = {
        {cache(), cache()},
        {std::nullopt, home_cache},
    };
    for (const auto& [value, link] : cases) {
        SCOPED_TRACE(link.string());
        if (value)
            world_.env().set("XDG_CACHE_HOME", *value);
        else
            world_.env().unset("XDG_CACHE_HOME");
        fs::remove_all(elsewhere);
        make_folder(elsewhere, 0755);
        fs::create_directory_symlink(elsewhere, link);

        EXPECT_EQ(os().temporary_folder(), link / "vellumo-setup" / "run");
        EXPECT_EQ(mode_of(elsewhere / "vellumo-setup" / "run"), 0700u);
        EXPECT_EQ(os().create_instance_mutex(product_info.mutex_name), InstanceMutex::created);
        os().release_instance_mutex();
        EXPECT_TRUE(
            fs::is_regular_file(elsewhere / "vellumo-setup" / "run" / "VellumoSetupResolve.lock"));
        fs::remove(link);
    }
}

// Once open, the folder is the one that every step works in, whatever another
// user has put at its name since.
TEST_F(PrivateFolder, StepsInTheHeldFolderGoThroughItsHandle) {
    world_.env().unset("XDG_RUNTIME_DIR");
    const platform::HeldFolder folder = os().open_temporary_folder();
    ASSERT_EQ(folder.path(), fallback());
    const fs::path moved = cache() / "moved" / "run";
    fs::rename(fallback().parent_path(), moved.parent_path());
    fs::create_directories(fallback());
    const fs::path name = "VellumoUninstall-1.exe";
    const fs::path planted_ran = world_.root() / "planted-ran";
    const std::string planted = "#!/bin/sh\ntouch '" + planted_ran.string() + "'\n";
    test::write_text(fallback() / name, planted);
    fs::permissions(fallback() / name, fs::perms(0755));

    // A shell, copied in and started from the held folder, tells where it runs.
    ASSERT_EQ(os().copy_to_new_file_in(folder, name, "/bin/sh"), platform::NewFile::written);
    EXPECT_EQ(test::read_text(fallback() / name), planted);
    const std::pair<fs::path, fs::path> starts[] = {
        {world_.work(), world_.work()},
        {fs::path(), moved},
    };
    for (const auto& [working_folder, expected] : starts) {
        SCOPED_TRACE(working_folder.string());
        const fs::path out = world_.root() / "where";
        fs::remove(out);
        const std::u16string line = u"\"" + path_wide(fallback() / name) + u"\" -c \"pwd -P > '" +
                                    path_wide(out) + u"'\"";
        ASSERT_EQ(os().hand_over_to_new_process(folder, name, line, working_folder, 0),
                  platform::HandOver::handed_over);
        EXPECT_TRUE(test::eventually(
            [&] { return test::read_text(out).value_or("").ends_with("\n"); },
            std::chrono::seconds(60)));
        EXPECT_EQ(test::read_text(out), fs::canonical(expected).string() + "\n");
    }
    EXPECT_FALSE(fs::exists(planted_ran));

    EXPECT_TRUE(os().remove_file_in(folder, name));
    EXPECT_FALSE(fs::exists(moved / name));
    EXPECT_EQ(test::read_text(fallback() / name), planted);
}

// The copy's own deletion, two seconds after it started, takes the copy from
// the private folder, although another folder has taken its name meanwhile.
TEST_F(PrivateFolder, DelayedDeletionInThePrivateFolderGoesThroughItsHandle) {
    world_.env().unset("XDG_RUNTIME_DIR");
    const fs::path copy = os().temporary_folder() / "VellumoUninstall-1.exe";
    ASSERT_EQ(copy.parent_path(), fallback());
    test::write_text(copy, "the copy");
    ASSERT_TRUE(os().start_delayed_delete(copy, false));
    const fs::path moved = cache() / "moved" / "run";
    fs::rename(fallback().parent_path(), moved.parent_path());
    fs::create_directories(fallback());
    test::write_text(copy, "another's");

    EXPECT_TRUE(test::eventually([&] { return !fs::exists(moved / copy.filename()); }));
    EXPECT_EQ(test::read_text(copy), "another's");
}

// The installed uninstaller goes with its folder once that is empty; a
// folder that holds anything else stays, and so does any other folder
// without the ask.
TEST_F(PrivateFolder, DelayedDeletionTakesTheFoldersOnlyWhenAskedAndEmpty) {
    const struct {
        const char* what;
        bool and_its_folder;
        bool another_file;
        bool folder_goes;
    } cases[] = {
        {"asked, empty", true, false, true},
        {"asked, another file in it", true, true, false},
        {"not asked", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = world_.root() / "Vellumo for DaVinci Resolve";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path file = folder / "uninstall.exe";
        test::write_text(file, "the uninstaller");
        if (c.another_file) test::write_text(folder / "other", "stays");
        ASSERT_TRUE(os().start_delayed_delete(file, c.and_its_folder));
        EXPECT_TRUE(test::eventually([&] { return !fs::exists(file); }));
        if (c.folder_goes) {
            EXPECT_TRUE(test::eventually([&] { return !fs::exists(folder); }));
        } else {
            // The command has ended: nothing of its own stays in the folder's view.
            EXPECT_TRUE(test::eventually([&] { return !test::process_mentions(file.string()); }));
            EXPECT_TRUE(fs::is_directory(folder));
        }
    }
}

TEST_F(PrivateFolder, LockFileIsNamedAfterTheMutex) {
    const std::vector<std::pair<std::u16string, std::string>> names = {
        {u"Local\\VellumoSetupResolve", "VellumoSetupResolve.lock"},
        {u"Local\\a/b c", "a_2Fb_20c.lock"},
        {u"Global\\..", "Global_5C...lock"},
        {u"Local\\é_", "_C3_A9_5F.lock"},
    };
    for (const auto& [mutex, file] : names) {
        EXPECT_EQ(os().create_instance_mutex(mutex), InstanceMutex::created);
        EXPECT_TRUE(fs::is_regular_file(world_.runtime() / file)) << file;
        os().release_instance_mutex();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(world_.runtime()), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size()));
}

// A planted link, or anything else we can remove, gives way to our own lock
// file: the guard still holds, and nothing is reached through the link.
TEST_F(PrivateFolder, WhatIsPlantedAtTheLockFileNameGivesWay) {
    const fs::path lock = world_.runtime() / "VellumoSetupResolve.lock";
    const fs::path target = world_.root() / "target";
    const fs::path nowhere = world_.root() / "nowhere";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"a link to a file",
         [&] {
             test::write_text(target, "stays");
             fs::create_symlink(target, lock);
         }},
        {"a dangling link", [&] { fs::create_symlink(nowhere, lock); }},
        {"a link to a folder",
         [&] {
             fs::create_directory(target);
             fs::create_directory_symlink(target, lock);
         }},
        {"an empty folder", [&] { fs::create_directory(lock); }},
        {"a fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::remove_all(lock);
        c.plant();
        EXPECT_EQ(os().create_instance_mutex(product_info.mutex_name), InstanceMutex::created);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        // A window leaves at once; one that ran would fail for want of a display.
        const test::Run second = world_.run(test::setup_program(), {});
        os().release_instance_mutex();

        EXPECT_EQ(second.exit_code, 0);
        EXPECT_EQ(second.err, "") << "the second one ran";
        EXPECT_FALSE(fs::exists(nowhere));
        if (fs::is_directory(target)) {
            EXPECT_TRUE(fs::is_empty(target));
        } else if (fs::exists(target)) {
            EXPECT_EQ(test::read_text(target), "stays");
        }
    }
}

TEST_F(PrivateFolder, FolderAtTheLockFileNameThatCannotGoLeavesNoGuard) {
    const fs::path lock = world_.runtime() / "VellumoSetupResolve.lock";
    fs::create_directory(lock);
    test::write_text(lock / "inner", "kept");
    EXPECT_EQ(os().create_instance_mutex(product_info.mutex_name), InstanceMutex::unavailable);
    EXPECT_EQ(test::read_text(lock / "inner"), "kept");
}

TEST(Environment, PathIsTheValueUnchanged) {
    test::HermeticEnv env;
    env.set("VELLUMO_SETUP_SANDBOX", "/tmp/a\xff//b/../c/");
    EXPECT_EQ(os().environment_path(u"VELLUMO_SETUP_SANDBOX").native(), "/tmp/a\xff//b/../c/");
    env.set("VELLUMO_SETUP_SANDBOX", "");
    EXPECT_TRUE(os().environment_path(u"VELLUMO_SETUP_SANDBOX").empty());
    env.unset("VELLUMO_SETUP_SANDBOX");
    EXPECT_TRUE(os().environment_path(u"VELLUMO_SETUP_SANDBOX").empty());
}

// The guard as another process finds it: taken, or given up.
class Guard : public testing::Test {
protected:
    // Whether a process of its own takes the guard at once; it gives it back.
    bool another_process_takes_it() {
        const pid_t child = ::fork();
        if (child == 0) {
            platform::System().release_instance_mutex();  // the copy of ours is not its own
            ::_exit(platform::System().create_instance_mutex(product_info.mutex_name) ==
                            InstanceMutex::created
                        ? 0
                        : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void TearDown() override { os().release_instance_mutex(); }

    test::ProgramWorld world_;
};

// While another process holds it, a wait ends with already_exists at its
// limit, or with the guard as soon as the other lets go of it.
TEST_F(Guard, AWaitEndsAtItsLimitOrWhenTheOtherLetsGo) {
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(release[1]);
        // It waits out the test's brief looks at the guard.
        if (platform::System().create_instance_mutex(product_info.mutex_name, 60000) !=
            InstanceMutex::created)
            ::_exit(1);
        char byte;
        ::read(release[0], &byte, 1);  // until the test lets it go
        ::_exit(0);
    }
    ::close(release[0]);
    ASSERT_TRUE(test::eventually([&] { return !another_process_takes_it(); }));

    EXPECT_EQ(os().create_instance_mutex(product_info.mutex_name, 0), InstanceMutex::already_exists);
    EXPECT_EQ(os().create_instance_mutex(product_info.mutex_name, 200),
              InstanceMutex::already_exists);
    std::thread let_go([&] { ::close(release[1]); });
    EXPECT_EQ(os().create_instance_mutex(product_info.mutex_name, 60000), InstanceMutex::created);
    let_go.join();
    EXPECT_FALSE(another_process_takes_it());
    ::waitpid(holder, nullptr, 0);
}

// The program that a hand-off starts holds the guard from its start: there
// is no moment in which another process could take it, and it is the new
// process's until that ends.
TEST_F(Guard, PassesToTheNewProcessWithoutAGap) {
    const platform::HeldFolder folder = os().open_temporary_folder();
    ASSERT_FALSE(folder.empty());
    const fs::path name = "VellumoUninstall-1.exe";
    ASSERT_EQ(os().copy_to_new_file_in(folder, name, "/bin/sh"), platform::NewFile::written);
    const fs::path gate = world_.root() / "gate";
    const fs::path started = world_.root() / "started";
    // The new process looks at its descriptors, then waits for the gate.
    const std::u16string line =
        u"\"" + path_wide(folder.path() / name) + u"\" -c \"ls -l /proc/$$/fd > '" +
        path_wide(started) + u".new' && mv '" + path_wide(started) + u".new' '" +
        path_wide(started) + u"'; until [ -e '" + path_wide(gate) + u"' ]; do sleep 0.05; done\"";
    ASSERT_EQ(os().create_instance_mutex(product_info.mutex_name), InstanceMutex::created);
    ASSERT_EQ(os().hand_over_to_new_process(folder, name, line, {}, 0),
              platform::HandOver::handed_over);
    EXPECT_FALSE(another_process_takes_it());
    EXPECT_TRUE(test::eventually([&] { return fs::exists(started); }, std::chrono::seconds(60)));
    EXPECT_NE(test::read_text(started).value_or("").find("VellumoSetupResolve.lock"),
              std::string::npos)
        << "the lock file is open in the new process: " << test::read_text(started).value_or("");
    EXPECT_FALSE(another_process_takes_it());
    test::write_text(gate, "");
    EXPECT_TRUE(test::eventually([&] { return another_process_takes_it(); },
                                 std::chrono::seconds(60)));
}

}  // namespace
}  // namespace vellumo
