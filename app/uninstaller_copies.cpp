#include "app/uninstaller_copies.hpp"

#include "app/startup.hpp"

namespace vellumo {

void remove_stale_uninstaller_copies(const platform::HeldFolder& folder,
                                     const std::filesystem::path& own) {
    platform::System& system = platform::os();
    for (const std::filesystem::path& name : system.names_in(folder)) {
        if (name == own || !original_process_id(name)) continue;
        // A copy whose delayed deletion is still to come may go now: the
        // deletion then finds nothing, which it does not mind.
        system.remove_idle_program_in(folder, name);  // one still running stays
    }
}

}  // namespace vellumo
