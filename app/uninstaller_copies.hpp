// Earlier temporary uninstaller copies that were left behind: a copy killed
// before it deleted itself, the part-written file of an original killed while
// it copied, a copy that never got to run. The uninstall hand-off clears them
// before it writes its own copy.
#pragma once

#include <filesystem>

#include "platform/platform.hpp"

namespace vellumo {

// Removes from `folder` every regular file named as a hand-off names its copy
// that no process runs, but `own`: this run's name, whose stale file the
// hand-off replaces itself. Links, folders and files of other names stay.
// Run under the single-instance guard, so that no other original is writing
// its copy meanwhile.
void remove_stale_uninstaller_copies(const platform::HeldFolder& folder,
                                     const std::filesystem::path& own);

}  // namespace vellumo
