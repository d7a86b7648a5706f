// The uninstall hand-off: started from the install folder, the program leaves
// the uninstall to a temporary copy of itself and exits; otherwise (or when
// the copy cannot be made or started) it uninstalls in its own process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/startup.hpp"
#include "cli/program.hpp"
#include "unit/registry_fixture.hpp"
#include "engine/registry.hpp"
#include "engine/text.hpp"
#include "platform/platform.hpp"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using test::ProgramWorld;
using test::read_text;
using test::setup_program;
using Outcome = vellumo::HandOff;  // the fixture below shares its name

TEST(HandOffProgram, CopyFromTheInstallFolderUninstallsAndGoes) {
    ProgramWorld world;
    ASSERT_EQ(world.run(setup_program(), {"--silent"}).exit_code, 0);
    fs::remove(world.sandbox() / "result.json");
    const fs::path original = world.install_folder() / "uninstall.exe";
    fs::copy_file(setup_program(), original, fs::copy_options::overwrite_existing);

    const test::Run run = world.run(original, {"--uninstall", "--silent"});
    EXPECT_EQ(run.exit_code, 0);
    // The copy deletes itself two seconds after its uninstall: it is there now.
    const fs::path copy =
        world.runtime() / ("VellumoUninstall-" + std::to_string(run.pid) + ".exe");
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(test::process_mentions(original.string()));  // no self-deletion here

    EXPECT_TRUE(test::eventually([&] {
        return read_text(world.sandbox() / "result.json") ==
               "{\n  \"error\": \"\",\n  \"notes\": [],\n  \"ok\": true\n}";
    }));
    EXPECT_FALSE(fs::exists(world.install_folder()));
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(copy); }));
}

// An install whose uninstall.exe is this build's program, with the registry
// store held: a hand-off's copy waits at its registry work for as long as
// another process holds the store (seconds), so it stays to be seen.
void install_and_hold_the_store(ProgramWorld& world, std::optional<test::StoreHolder>& store) {
    ASSERT_EQ(world.run(setup_program(), {"--silent"}).exit_code, 0);
    fs::copy_file(setup_program(), world.install_folder() / "uninstall.exe",
                  fs::copy_options::overwrite_existing);
    store.emplace(platform::registry_store::hive_file(RegistryRoot::current_user));
    ASSERT_TRUE(store->held());
}

// Started from a prompt in the install folder, the copy must not keep it as
// its current folder: Windows cannot remove such a folder. Linux can, so the
// copy's folder is looked at instead.
TEST(HandOffProgram, CopyRunsInItsOwnFolderNotTheCallers) {
    ProgramWorld world;
    std::optional<test::StoreHolder> store;
    install_and_hold_the_store(world, store);
    if (HasFatalFailure()) return;
    const fs::path original = world.install_folder() / "uninstall.exe";

    world.start_in(world.install_folder());
    const test::Run run = world.run(original, {"--uninstall", "--silent"});
    ASSERT_EQ(run.exit_code, 0);
    const fs::path copy =
        world.runtime() / ("VellumoUninstall-" + std::to_string(run.pid) + ".exe");
    std::vector<fs::path> folders;
    EXPECT_TRUE(test::eventually([&] {
        for (const fs::path& process : test::processes_mentioning(copy.string())) {
            std::error_code gone;  // it ended meanwhile
            const fs::path folder = fs::read_symlink(process / "cwd", gone);
            if (!gone) folders.push_back(folder);
        }
        return !folders.empty();
    }));
    store->let_go();
    for (const fs::path& folder : folders) EXPECT_EQ(folder, fs::canonical(world.runtime()));
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(world.install_folder()); }));
}

// With a relative sandbox, the copy works on the same sandbox as the program
// that started it: it keeps the caller's current folder.
TEST(HandOffProgram, CopyWorksOnTheSameRelativeSandbox) {
    ProgramWorld world;
    world.start_in(world.root());
    const std::string sandbox = world.sandbox().filename().string();
    ASSERT_EQ(world.run_as(setup_program(), {"--silent"}, sandbox).exit_code, 0);
    fs::remove(world.sandbox() / "result.json");
    const fs::path original = world.install_folder() / "uninstall.exe";
    ASSERT_TRUE(fs::exists(original));

    const test::Run run = world.run_as(original, {"--uninstall", "--silent"}, sandbox);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(test::eventually(
        [&] {
            return read_text(world.sandbox() / "result.json") ==
                   "{\n  \"error\": \"\",\n  \"notes\": [],\n  \"ok\": true\n}";
        },
        std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(world.install_folder()));
}

// What a deployment script does: the Uninstall entry's QuietUninstallString,
// then at once a silent install of the new version. The install queues behind
// the uninstall that the caller asked for first, never ahead of it.
TEST(HandOffProgram, AQuietUninstallThenASilentInstallEndsInstalled) {
    ProgramWorld world;
    ASSERT_EQ(world.run(setup_program(), {"--silent"}).exit_code, 0);
    const std::string earlier = R"({"error": "", "notes": [], "ok": true, "earlier": true})";
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::write_text(world.sandbox() / "result.json", earlier);
        const test::Run uninstall =
            world.run(world.install_folder() / "uninstall.exe", {"--uninstall", "--silent"});
        EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
        EXPECT_NE(read_text(world.sandbox() / "result.json"), earlier)
            << "it is the copy's or none";

        const test::Run install = world.run(setup_program(), {"--silent"});
        EXPECT_EQ(install.exit_code, 0) << install.err;
        EXPECT_TRUE(test::result_is_ok(world.sandbox() / "result.json"));
        EXPECT_EQ(read_text(world.install_folder() / "uninstall.exe"), read_text(setup_program()));
        EXPECT_TRUE(fs::exists(world.install_folder() / "install.json"));
        EXPECT_TRUE(fs::exists(world.install_folder() / "VellumoCompanion.exe"));
        EXPECT_TRUE(test::eventually(
            [&] { return test::uninstaller_copies(world.runtime()).empty(); }));
        if (HasFailure()) return;
    }
}

// Two quiet uninstalls at once: one after the other, and nothing is left,
// no copy either.
TEST(HandOffProgram, TwoQuietUninstallsAtOnceLeaveNothing) {
    ProgramWorld world;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(world.run(setup_program(), {"--silent"}).exit_code, 0);
        const fs::path uninstaller = world.install_folder() / "uninstall.exe";
        const ProgramWorld::Started first = world.start(uninstaller, {"--uninstall", "--silent"});
        const ProgramWorld::Started second = world.start(uninstaller, {"--uninstall", "--silent"});
        for (const ProgramWorld::Started& started : {first, second}) {
            const test::Run run = world.finish(started);
            EXPECT_EQ(run.exit_code, 0) << run.err;
        }
        EXPECT_TRUE(test::eventually([&] {
            return !fs::exists(world.install_folder()) &&
                   test::uninstaller_copies(world.runtime()).empty();
        }));
        EXPECT_TRUE(test::result_is_ok(world.sandbox() / "result.json"));
        if (HasFailure()) return;
    }
}

// Whether process `pid`, a child not yet waited for, has ended.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Only the copy that a hand-off started claims the hand-over, and waits for
// the guard as long as its original waits for it, a window too: its name
// carries the id of an original that runs the install folder's uninstall.exe.
// Typed by hand, --uninstall --cleanup is a window like any other, which
// leaves at once while another instance runs. (Here the original is another
// program copied to uninstall.exe, which runs until the test ends it.)
TEST(HandOffProgram, OnlyTheCopyOfARunningOriginalWaitsForTheGuard) {
    ProgramWorld world;
    fs::create_directories(world.install_folder());
    const fs::path sleep_program = world.root() / "sleep";
    fs::copy_file("/bin/sleep", sleep_program);
    fs::copy_file("/bin/sleep", world.install_folder() / "uninstall.exe");
    const ProgramWorld::Started ended = world.start(sleep_program, {"0"});
    world.finish(ended);
    const struct {
        const char* what;
        fs::path original;  // empty: none
        std::optional<pid_t> named_for;
        bool waits;
    } cases[] = {
        {"the copy of a running original", world.install_folder() / "uninstall.exe", {}, true},
        {"typed by hand", {}, {}, false},
        {"named for a program that is not the uninstaller", sleep_program, {}, false},
        {"named for an original that has ended", {}, ended.pid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ProgramWorld::Started> original;
        if (!c.original.empty()) original = world.start(c.original, {"600"});
        const std::optional<pid_t> id = original ? std::optional(original->pid) : c.named_for;
        const fs::path copy =
            world.root() / "bin" /
            (id ? "VellumoUninstall-" + std::to_string(*id) + ".exe" : std::string("vellumo-setup"));
        fs::create_directories(copy.parent_path());
        fs::copy_file(setup_program(), copy, fs::copy_options::overwrite_existing);

        ASSERT_EQ(platform::os().create_instance_mutex(product_info.mutex_name),
                  platform::InstanceMutex::created);
        const ProgramWorld::Started started = world.start(copy, {"--uninstall", "--cleanup"});
        // Waiting, it holds the lock file open, seen on two looks a poll
        // apart (one that leaves has it open for a moment); leaving, it ends.
        bool seen_open = false;
        EXPECT_TRUE(test::eventually(
            [&] {
                if (has_ended(started.pid)) return true;
                const bool open = test::holds_open(started.pid, world.lock_file());
                const bool waits = seen_open && open;
                seen_open = open;
                return waits;
            },
            std::chrono::seconds(60)));
        if (original) ::kill(original->pid, SIGKILL);
        platform::os().release_instance_mutex();
        const test::Run run = world.finish(started);
        if (original) world.finish(*original);
        // A window that runs fails here for want of a display.
        EXPECT_EQ(run.exit_code, c.waits ? 3 : 0) << run.err;
        EXPECT_TRUE(test::eventually([&] { return !fs::exists(copy); }));
        if (HasFailure()) return;
    }
}

// The copy holds the guard through the lock file's descriptor that its
// original passed it, which the copy's own children must not inherit: they
// would hold the guard on after the copy.
TEST(HandOffProgram, TheLockPassedToTheCopyClosesOnExecInIt) {
    ProgramWorld world;
    std::optional<test::StoreHolder> store;
    install_and_hold_the_store(world, store);
    if (HasFatalFailure()) return;
    const fs::path original = world.install_folder() / "uninstall.exe";

    const test::Run run = world.run(original, {"--uninstall", "--silent"});
    ASSERT_EQ(run.exit_code, 0);
    const fs::path copy =
        world.runtime() / ("VellumoUninstall-" + std::to_string(run.pid) + ".exe");
    struct stat lock {};
    ASSERT_EQ(::stat(world.lock_file().c_str(), &lock), 0);
    // The flags of the copy's descriptors of the lock file, from fdinfo.
    const auto lock_flags = [&] {
        std::vector<unsigned long> flags;
        for (const fs::path& process : test::processes_mentioning(copy.string())) {
            std::error_code gone;
            for (const auto& fd : fs::directory_iterator(process / "fd", gone)) {
                struct stat open {};
                if (::stat(fd.path().c_str(), &open) != 0 || open.st_dev != lock.st_dev ||
                    open.st_ino != lock.st_ino)
                    continue;
                const std::string info =
                    read_text(process / "fdinfo" / fd.path().filename()).value_or("");
                const std::size_t at = info.find("flags:");
                if (at != std::string::npos)
                    flags.push_back(std::stoul(info.substr(at + 6), nullptr, 8));
            }
        }
        return flags;
    };
    EXPECT_TRUE(test::eventually([&] {
        const std::vector<unsigned long> flags = lock_flags();
        return !flags.empty() && std::all_of(flags.begin(), flags.end(),
                                             [](unsigned long f) { return (f & O_CLOEXEC) != 0; });
    }, std::chrono::seconds(60))) << "close-on-exec is not set";
    store->let_go();
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(world.install_folder()); }));
}

// The running executable and the copy's start under a test's control; the
// start hands the mutex over as the real one does, with the outcome the test
// chose. Everything else is the real system.
class HandOffSystem : public platform::System {
public:
    fs::path exe;
    std::optional<fs::path> temporary;
    platform::HandOver outcome = platform::HandOver::handed_over;
    std::function<void()> before_start;
    std::function<void()> after_release;
    std::vector<std::string> calls;
    fs::path started_program;
    std::u16string started_line;
    fs::path started_in;

    fs::path executable_path() override { return exe; }
    platform::HeldFolder open_temporary_folder() override {
        return temporary ? platform::HeldFolder(*temporary, -1) : System::open_temporary_folder();
    }
    platform::HandOver hand_over_to_new_process(const platform::HeldFolder& folder,
                                                const fs::path& name, std::u16string_view line,
                                                const fs::path& working_folder,
                                                std::uint32_t) override {
        calls.push_back("hand over");
        started_program = folder.path() / name;
        started_line = line;
        started_in = working_folder;
        if (before_start) before_start();
        if (outcome != platform::HandOver::not_started) release_instance_mutex();
        if (after_release) after_release();
        return outcome;
    }
};

class HandOff : public testing::Test {
protected:
    void SetUp() override {
        sandbox_root = world_.sandbox();
        fs::create_directories(world_.install_folder());
        system_.exe = world_.install_folder() / "uninstall.exe";
        test::write_text(system_.exe, "#!/bin/sh\n");
        fs::permissions(system_.exe, fs::perms(0755));
        ASSERT_EQ(platform::os().create_instance_mutex(product_info.mutex_name),
                  platform::InstanceMutex::created);
    }
    void TearDown() override {
        platform::System().release_instance_mutex();
        sandbox_root.clear();
        silent_mode = false;
        uninstall_mode = false;
        fs::current_path(current_folder_);
    }

    fs::path copy_name() const {
        return "VellumoUninstall-" + std::to_string(::getpid()) + ".exe";
    }
    fs::path expected_copy() const { return world_.runtime() / copy_name(); }
    // Whether the guard's lock is taken, as another process would find it.
    bool guard_is_held() const {
        const int fd = ::open((world_.runtime() / "VellumoSetupResolve.lock").c_str(),
                              O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return held;
    }

    const fs::path current_folder_ = fs::current_path();
    ProgramWorld world_;
    HandOffSystem system_;
    platform::ScopedSystem scoped_{system_};
};

TEST_F(HandOff, HandsTheMutexOverToACopy) {
    for (const bool silent : {false, true}) {
        silent_mode = silent;
        system_.calls.clear();
        EXPECT_EQ(hand_off_uninstall(), Outcome::handed_over);
        EXPECT_EQ(system_.calls, std::vector<std::string>{"hand over"});
        EXPECT_EQ(system_.started_program, expected_copy());
        EXPECT_EQ(system_.started_line, u"\"" + path_wide(expected_copy()) +
                                            u"\" --uninstall --cleanup" +
                                            (silent ? u" --silent" : u""));
        EXPECT_EQ(read_text(expected_copy()), "#!/bin/sh\n");
        EXPECT_EQ(::access(expected_copy().c_str(), X_OK), 0);  // still a program
        EXPECT_FALSE(guard_is_held());
        ASSERT_EQ(platform::os().create_instance_mutex(product_info.mutex_name),
                  platform::InstanceMutex::created);
    }
}

TEST_F(HandOff, NotFromTheInstallFolderKeepsTheJobAndTheMutex) {
    system_.exe = world_.root() / "elsewhere" / "uninstall.exe";
    fs::create_directories(system_.exe.parent_path());
    fs::copy_file(world_.install_folder() / "uninstall.exe", system_.exe);
    EXPECT_EQ(hand_off_uninstall(), Outcome::not_started);
    EXPECT_TRUE(guard_is_held());
    EXPECT_EQ(system_.calls, std::vector<std::string>{});
    EXPECT_EQ(test::uninstaller_copies(world_.runtime()), std::vector<fs::path>{});
}

TEST_F(HandOff, NoInstallFolderMeansNoHandOff) {
    fs::rename(world_.install_folder(), world_.root() / "moved");
    system_.exe = world_.root() / "moved" / "uninstall.exe";
    EXPECT_EQ(hand_off_uninstall(), Outcome::not_started);
    EXPECT_TRUE(guard_is_held());
}

TEST_F(HandOff, CopyThatCannotBeMadeKeepsTheMutex) {
    fs::create_directory(expected_copy());  // in the way
    EXPECT_EQ(hand_off_uninstall(), Outcome::not_started);
    EXPECT_TRUE(guard_is_held());
    EXPECT_EQ(system_.calls, std::vector<std::string>{});
}

TEST_F(HandOff, ALinkAtTheCopysNameIsNeitherFollowedNorTakenAway) {
    const fs::path outside = world_.root() / "outside";
    test::write_text(outside, "keep");
    fs::create_symlink(outside, expected_copy());
    EXPECT_EQ(hand_off_uninstall(), Outcome::not_started);
    EXPECT_TRUE(guard_is_held());
    EXPECT_EQ(system_.calls, std::vector<std::string>{});
    EXPECT_EQ(read_text(outside), "keep");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(expected_copy())));
}

// An earlier run with the same process id left its copy behind.
TEST_F(HandOff, AStaleCopyIsReplaced) {
    test::write_text(expected_copy(), "stale");
    EXPECT_EQ(hand_off_uninstall(), Outcome::handed_over);
    EXPECT_EQ(system_.calls, std::vector<std::string>{"hand over"});
    EXPECT_EQ(read_text(expected_copy()), "#!/bin/sh\n");
}

TEST_F(HandOff, NoPrivateFolderMeansNoHandOff) {
    system_.temporary = fs::path();
    EXPECT_EQ(hand_off_uninstall(), Outcome::not_started);
    EXPECT_TRUE(guard_is_held());
    EXPECT_EQ(system_.calls, std::vector<std::string>{});
}

TEST_F(HandOff, FolderThatCannotBeQuotedMeansNoHandOff) {
    const fs::path folder = world_.root() / "run\"time";
    fs::create_directory(folder);
    system_.temporary = folder;
    EXPECT_EQ(hand_off_uninstall(), Outcome::not_started);
    EXPECT_TRUE(guard_is_held());
    EXPECT_TRUE(fs::is_empty(folder));
}

// The copy that could not start, or that ended before it took the guard, is
// removed. One that could not start leaves the guard ours; one that ended
// has left it to whoever takes it next.
TEST_F(HandOff, CopyThatDoesNotTakeTheMutexIsRemoved) {
    const std::pair<platform::HandOver, Outcome> cases[] = {
        {platform::HandOver::not_started, Outcome::not_started},
        {platform::HandOver::dropped, Outcome::dropped},
    };
    for (const auto& [outcome, expected] : cases) {
        system_.outcome = outcome;
        system_.calls.clear();
        ASSERT_EQ(platform::os().create_instance_mutex(product_info.mutex_name),
                  platform::InstanceMutex::created);
        EXPECT_EQ(hand_off_uninstall(), expected);
        EXPECT_EQ(system_.calls, std::vector<std::string>{"hand over"});
        EXPECT_FALSE(fs::exists(expected_copy()));
        EXPECT_EQ(guard_is_held(), expected == Outcome::not_started);
        platform::os().release_instance_mutex();
    }
}

// An older setup that waited for the guard takes it the moment the original
// lets go of it for its copy; the copy then ends before it takes the guard.
// The job is this run's again only as any run's is: a window leaves quietly,
// for its user sees the other one; a silent run waits its turn, then runs.
TEST_F(HandOff, AfterADroppedCopyTheRunWaitsItsTurnAtTheGuardOrLeaves) {
    struct Recorder : HandOffSystem {
        void show_error_message(const std::string& text, const std::string&) override {
            shown.push_back(text);
        }
        std::vector<std::string> shown;
    };
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "a window");
        Recorder system;
        system.exe = system_.exe;
        system.outcome = platform::HandOver::dropped;
        const platform::ScopedSystem scoped(system);
        world_.env().unset("DISPLAY");
        world_.env().unset("WAYLAND_DISPLAY");
        int release[2];
        int holds[2];
        ASSERT_EQ(::pipe(release), 0);
        ASSERT_EQ(::pipe(holds), 0);
        pid_t holder = -1;
        system.after_release = [&] {
            holder = ::fork();
            if (holder == 0) {
                ::close(release[1]);
                ::close(holds[0]);
                if (platform::System().create_instance_mutex(product_info.mutex_name, 60000) !=
                    platform::InstanceMutex::created)
                    ::_exit(1);
                ::write(holds[1], "h", 1);
                char byte;
                ::read(release[0], &byte, 1);  // until the test lets it go
                ::_exit(0);
            }
            char byte = 0;
            ::read(holds[0], &byte, 1);
        };
        uninstall_mode = true;
        silent_mode = silent;
        std::future<int> run =
            std::async(std::launch::async, [] { return run_guarded(StartOptions{}); });
        if (silent) {
            EXPECT_TRUE(test::eventually([&] {
                return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                       test::holds_open(::getpid(), world_.lock_file());
            }));
            EXPECT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready)
                << "it waits its turn";
            EXPECT_FALSE(fs::exists(world_.sandbox() / "result.json"));
            EXPECT_TRUE(fs::exists(system.exe));
        }
        // A window leaves while the older one still holds the guard; a silent
        // run goes on once it lets go.
        if (!silent) {
            EXPECT_EQ(run.get(), 0);
        }
        ::close(release[1]);
        if (silent) {
            EXPECT_EQ(run.get(), 0);
        }
        EXPECT_EQ(system.shown, std::vector<std::string>{}) << "no window beside the other one";
        if (silent) {
            EXPECT_TRUE(test::result_is_ok(world_.sandbox() / "result.json"));
        }
        ::close(release[0]);
        ::close(holds[0]);
        ::close(holds[1]);
        if (holder > 0) ::waitpid(holder, nullptr, 0);
        uninstall_mode = false;
        silent_mode = false;
        if (HasFailure()) return;
    }
}

// The copy goes from the folder it was written to, although another folder
// has taken that folder's name meanwhile.
TEST_F(HandOff, CopyThatCannotStartIsRemovedFromTheFolderItWasWrittenTo) {
    world_.env().unset("XDG_RUNTIME_DIR");  // the private folder in the cache folder
    const fs::path run = world_.root() / "cache" / "vellumo-setup" / "run";
    const fs::path moved = world_.root() / "cache" / "moved";
    system_.outcome = platform::HandOver::not_started;
    system_.before_start = [&] {
        fs::rename(run.parent_path(), moved);
        fs::create_directories(run);
        test::write_text(run / copy_name(), "another's");
    };
    EXPECT_EQ(hand_off_uninstall(), Outcome::not_started);
    EXPECT_EQ(system_.started_program, run / copy_name());
    EXPECT_EQ(read_text(run / copy_name()), "another's");
    EXPECT_EQ(test::uninstaller_copies(moved / "run"), std::vector<fs::path>{});
}

// The copy works in our current folder, where a relative sandbox names the
// same folders, unless ours is the install folder or lies inside it, which
// the copy must not hold: then it works in its own. Decided by identity, not
// by the folders' names.
TEST_F(HandOff, CopyWorksInOurFolderUnlessThatLiesInTheInstallFolder) {
    const fs::path linked_sandbox = world_.root() / "linked";
    fs::create_directory_symlink(world_.sandbox(), linked_sandbox);
    const fs::path inner = world_.install_folder() / "inner";
    fs::create_directory(inner);
    const fs::path relative_sandbox = world_.sandbox().filename();
    // From inside the install folder, a relative sandbox that names it too:
    // the copy, in its own folder, would find another.
    const fs::path back = world_.install_folder() / "back";
    fs::create_directory_symlink(world_.sandbox(), back);
    struct Case {
        const char* what;
        fs::path sandbox;
        fs::path current;
        std::optional<fs::path> copy_folder;  // empty: its own; none: no hand-off
    };
    const Case cases[] = {
        {"elsewhere", world_.sandbox(), world_.work(), world_.work()},
        {"in the install folder", world_.sandbox(), world_.install_folder(), fs::path()},
        {"inside it", world_.sandbox(), inner, fs::path()},
        {"in it, named through a link", linked_sandbox, inner, fs::path()},
        {"a relative sandbox, elsewhere", relative_sandbox, world_.root(), world_.root()},
        {"a relative sandbox, in the install folder", back.filename(), world_.install_folder(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox_root = c.sandbox;
        fs::current_path(c.current);
        system_.calls.clear();
        system_.started_in = "unset";
        ASSERT_EQ(platform::os().create_instance_mutex(product_info.mutex_name),
                  platform::InstanceMutex::created);
        EXPECT_EQ(hand_off_uninstall(),
                  c.copy_folder ? Outcome::handed_over : Outcome::not_started);
        if (!c.copy_folder) {
            EXPECT_TRUE(guard_is_held());
            EXPECT_EQ(system_.calls, std::vector<std::string>{});
        } else if (c.copy_folder->empty()) {
            EXPECT_EQ(system_.started_in, fs::path());
        } else {
            std::error_code ignored;
            EXPECT_TRUE(fs::equivalent(system_.started_in, *c.copy_folder, ignored))
                << system_.started_in;
        }
    }
}

TEST(HandOffNames, CopyNameIsThePidInDecimal) {
    EXPECT_EQ(uninstaller_copy_name(0), u"VellumoUninstall-0.exe");
    EXPECT_EQ(uninstaller_copy_name(4012), u"VellumoUninstall-4012.exe");
    EXPECT_EQ(uninstaller_copy_name(4294967295u), u"VellumoUninstall-4294967295.exe");
}

}  // namespace
}  // namespace vellumo
