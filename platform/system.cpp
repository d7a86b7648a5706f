// The System in force: the real one, or a test's replacement.
#include "platform/platform.hpp"

#include <chrono>
#include <thread>

namespace vellumo::platform {
namespace {

System real_system;
// Every os() call goes through this pointer; ScopedSystem saves it and restores it on destruction,
// so nested replacements must end in reverse order.
System* current = &real_system;

}  // namespace

System& os() { return *current; }

ScopedSystem::ScopedSystem(System& replacement) : previous_(current) { current = &replacement; }

ScopedSystem::~ScopedSystem() { current = previous_; }

void System::pause(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool RetryLimit::pause_before_next_try() {
    System& system = os();
    const std::uint64_t now = system.tick_count_ms();
    // The deadline starts at the first call: a 500 ms limit first seen at tick 1000 ends tries
    // from tick 1500.
    if (!deadline_) deadline_ = now + limit_ms_;
    if (now >= *deadline_) return false;
    system.pause(pause_ms_);
    return true;
}

}  // namespace vellumo::platform
