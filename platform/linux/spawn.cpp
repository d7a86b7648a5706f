/*
 * Starts a child through posix_spawn and returns its id or -1. arguments_of turns a Windows-style
 * command line into UTF-8 arguments. spawn_quiet first builds the file actions in order: the
 * standard streams, the current folder, the closes, then the kept descriptor. It then sets the
 * signal and group attributes, and frees both sets whether or not the spawn ran.
 */
#include "platform/linux/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.hpp"

extern char** environ;

namespace vellumo::platform {

std::vector<std::string> arguments_of(const std::filesystem::path& program,
                                      std::u16string_view command_line) {
    std::vector<std::string> arguments;
    for (const std::u16string& argument : split_command_line(command_line))
        arguments.push_back(utf16_to_utf8(argument));
    // A line that splits into nothing still gives the child an argv[0], namely the program's path.
    if (arguments.empty()) arguments.push_back(program.native());
    return arguments;
}

pid_t spawn_quiet(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  ChildGroup group, const std::filesystem::path& folder, int held, int passed) {
    // The streams take the first three numbers.
    if ((held >= 0 && held <= STDERR_FILENO) || (passed >= 0 && passed <= STDERR_FILENO)) return -1;
    // argv points into the strings of `arguments`, which must outlive the posix_spawn call.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // stdout is opened before the dup2, so stderr, its copy, also lands on /dev/null. Any failed
    // step leaves `ready` false, and the spawn is skipped.
    bool ready = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                                    O_RDONLY, 0) == 0 &&
                 ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                                    O_WRONLY, 0) == 0 &&
                 ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0;
    if (!folder.empty())
        ready = ready && ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0;
    else if (held >= 0)
        ready = ready && ::posix_spawn_file_actions_addfchdir_np(&actions, held) == 0;
    // Every other descriptor goes; a close of one that is not open is no error.
    const int last_kept = std::max({held, passed, STDERR_FILENO});
    // With held 5 and passed 7, last_kept is 7: this loop closes 3, 4 and 6, and closefrom starts
    // at 8. With neither, last_kept is 2, the loop is empty and closefrom starts at 3.
    for (int fd = STDERR_FILENO + 1; fd < last_kept; ++fd)
        if (fd != held && fd != passed)
            ready = ready && ::posix_spawn_file_actions_addclose(&actions, fd) == 0;
    ready = ready && ::posix_spawn_file_actions_addclosefrom_np(&actions, last_kept + 1) == 0;
    // A dup2 onto itself clears close-on-exec: the child keeps it.
    if (passed >= 0)
        ready = ready && ::posix_spawn_file_actions_adddup2(&actions, passed, passed) == 0;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The full default set and the empty mask reset and unblock every signal, whatever this
    // process had.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == ChildGroup::own_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child lead a group whose id is its own pid, which kill(-pid) relies
        // on.
        ready = ready && ::posix_spawnattr_setpgroup(&attributes, 0) == 0;
    }
    ready = ready && ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
            ::posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
            ::posix_spawnattr_setflags(&attributes, flags) == 0;
    pid_t child = -1;
    const bool started = ready && ::posix_spawn(&child, program.c_str(), &actions, &attributes,
                                                argv.data(), environ) == 0;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return started ? child : -1;
}

}  // namespace vellumo::platform
