// Uninstaller copies that earlier hand-offs left in the private folder (a
// copy killed before it deleted itself, the part-written file of an original
// killed while it copied) go with the next hand-off; a copy that still runs,
// and whatever else is there, stays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/program.hpp"
#include "unit/background_program.hpp"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using test::ProgramWorld;
using test::read_text;
using test::setup_program;

// Ids above the kernel's largest possible process id: no process has one.
std::string copy_name_without_process(int n) {
    constexpr long pid_max_limit = 4194304;
    return "VellumoUninstall-" + std::to_string(pid_max_limit + n) + ".exe";
}

TEST(StaleCopies, AHandOffRemovesTheCopiesThatNoProcessRuns) {
    ProgramWorld world;
    ASSERT_EQ(world.run(setup_program(), {"--silent"}).exit_code, 0);
    const fs::path folder = world.runtime();
    const std::string program = read_text(setup_program()).value();
    const fs::path outside = world.root() / "outside.exe";
    test::write_text(outside, program);

    struct Case {
        const char* what;
        fs::path name;
        std::function<void(const fs::path&)> plant;
        bool stays;
    };
    const auto file_of = [](std::string bytes, fs::perms mode) {
        return [bytes, mode](const fs::path& at) {
            test::write_text(at, bytes);
            fs::permissions(at, mode);
        };
    };
    const auto whole_copy = file_of(program, fs::perms(0755));
    const Case cases[] = {
        {"a copy killed before it deleted itself", copy_name_without_process(1), whole_copy,
         false},
        {"a copy part-written when its original was killed", copy_name_without_process(2),
         file_of(program.substr(0, 4096), fs::perms(0600)), false},
        {"a copy created and not yet written", copy_name_without_process(3),
         file_of("", fs::perms(0600)), false},
        {"a link at a copy's name", copy_name_without_process(4),
         [&](const fs::path& at) { fs::create_symlink(outside, at); }, true},
        {"a folder at a copy's name", copy_name_without_process(5),
         [](const fs::path& at) { fs::create_directory(at); }, true},
        {"a leading zero", "VellumoUninstall-0" + std::to_string(4194304 + 6) + ".exe",
         whole_copy, true},
        {"more after the name", copy_name_without_process(7) + ".part", whole_copy, true},
        {"no id", "VellumoUninstall-.exe", whole_copy, true},
        {"another case", "vellumouninstall-" + std::to_string(4194304 + 8) + ".exe", whole_copy,
         true},
        {"another program", "VellumoCompanion.exe", whole_copy, true},
    };
    for (const Case& c : cases) c.plant(folder / c.name);
    const fs::path running = folder / copy_name_without_process(9);
    // Its first argument is not the file's name: only its program tells.
    const test::BackgroundProgram copy(running, "sleep");
    ASSERT_TRUE(test::eventually([&] { return copy.runs(); }, std::chrono::seconds(60)));

    const test::Run run =
        world.run(world.install_folder() / "uninstall.exe", {"--uninstall", "--silent"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(test::eventually([&] { return test::result_is_ok(world.sandbox() / "result.json"); },
                                 std::chrono::seconds(60)));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name, ignored)), c.stays);
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / copy_name_without_process(4))));
    EXPECT_EQ(read_text(outside), program);
    EXPECT_TRUE(fs::exists(running)) << "a copy that still runs stays";
    EXPECT_TRUE(copy.runs());
}

}  // namespace
}  // namespace vellumo
