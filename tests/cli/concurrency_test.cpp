// Eight silent installs started at once in one sandbox, round after round.
// step_shim holds the first program to reach a step in the sandbox until the
// test opens the gate. Meanwhile the other seven wait their turn at the guard,
// without a step of their own; once the gate is open, each runs its job in
// turn: the step log shows one job after another, never two interleaved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "cli/step_runs.hpp"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using test::ProgramWorld;

constexpr int instances = 8;
constexpr int rounds = 4;

// The processes whose steps in `sandbox` the log lists, in the order of their
// first step, or an empty list when the steps of two processes interleave.
std::vector<std::string> jobs_one_after_another(const fs::path& log, const fs::path& sandbox) {
    std::vector<std::string> jobs;
    std::set<std::string> ended;
    for (const std::string& line : test::step_log(log)) {
        const std::size_t kind = line.find(' ');
        const std::size_t path = line.find(' ', kind + 1);
        if (path == std::string::npos || !line.substr(path + 1).starts_with(sandbox.string()))
            continue;
        const std::string pid = line.substr(0, kind);
        if (!jobs.empty() && jobs.back() == pid) continue;
        if (!jobs.empty()) ended.insert(jobs.back());
        if (ended.contains(pid)) return {};
        jobs.push_back(pid);
    }
    return jobs;
}

// Eight installs per round, `rounds` rounds, in `world`.
void expect_one_job_at_a_time(ProgramWorld& world, int rounds) {
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path gate = world.root() / ("gate-" + std::to_string(round));
        const fs::path log = world.root() / ("steps-" + std::to_string(round));
        fs::create_directory(gate);
        fs::remove(world.sandbox() / "result.json");

        std::vector<ProgramWorld::Started> started;
        {
            const test::StepShim shim(
                world.env(), test::Steps{.log = log, .gate = gate, .under = world.sandbox()});
            for (int i = 0; i < instances; ++i)
                started.push_back(world.start(test::big_setup_program(), {"--silent"}));
        }
        ASSERT_TRUE(test::eventually([&] { return !test::held_at(gate).empty(); }));
        const pid_t holder = test::held_at(gate).front();

        // The others wait at the guard: each holds the lock file open.
        const auto others_wait = [&] {
            return std::all_of(started.begin(), started.end(), [&](const auto& s) {
                return s.pid == holder || test::holds_open(s.pid, world.lock_file());
            });
        };
        EXPECT_TRUE(test::eventually(others_wait, std::chrono::seconds(60)));
        EXPECT_EQ(test::held_at(gate), std::vector<pid_t>{holder});
        EXPECT_FALSE(fs::exists(world.sandbox() / "result.json"));

        test::write_text(gate / "open", "");
        for (const ProgramWorld::Started& instance : started) {
            const test::Run run = world.finish(instance);
            EXPECT_EQ(run.exit_code, 0) << run.err;
        }
        const std::vector<std::string> jobs = jobs_one_after_another(log, world.sandbox());
        EXPECT_EQ(jobs.size(), static_cast<std::size_t>(instances)) << "two jobs interleaved";
        if (!jobs.empty()) {
            EXPECT_EQ(jobs.front(), std::to_string(holder));
        }
        EXPECT_TRUE(fs::exists(world.sandbox() / "result.json"));
        EXPECT_EQ(test::installed_state_problem(world), "");
        EXPECT_EQ(test::leftovers(world), std::vector<fs::path>{});
        if (::testing::Test::HasFailure()) return;  // a round that failed takes minutes
    }
}

TEST(Concurrency, EightSilentInstallsRunTheirJobsOneAfterAnother) {
    ProgramWorld world;
    expect_one_job_at_a_time(world, rounds);
}

// Another user's folder at the name a fallback in the shared temporary folder
// would have takes nothing away: without a private runtime folder, the guard
// lives in the user's own cache folder.
TEST(Concurrency, GuardHoldsWhenAnotherUserTookTheSharedName) {
    ProgramWorld world;
    world.env().unset("XDG_RUNTIME_DIR");
    const fs::path taken = world.tmp() / ("vellumo-" + std::to_string(::geteuid()));
    fs::create_directory(taken);
    fs::permissions(taken, fs::perms(0700), fs::perm_options::replace);
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(::chown(taken.c_str(), nobody, nobody), 0);
    expect_one_job_at_a_time(world, 1);
}

// A cache folder that is a link (to another disk, to a tmpfs) is the user's
// own layout: the guard lives where it leads.
TEST(Concurrency, GuardHoldsWithALinkedCacheFolder) {
    ProgramWorld world;
    world.env().unset("XDG_RUNTIME_DIR");
    const fs::path elsewhere = world.root() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, world.root() / "cache");
    expect_one_job_at_a_time(world, 1);
}

}  // namespace
}  // namespace vellumo
