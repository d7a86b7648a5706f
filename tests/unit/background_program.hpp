// A harmless program started under a chosen file name, for tests that look
// for programs among the running processes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

extern char** environ;

namespace vellumo::test {

// A copy of /bin/sleep under `file`, running until the object goes; then it is
// killed and reaped. Its first argument is the file's name unless another is
// given.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::filesystem::path& file, std::string first_argument = {})
        : file_(file) {
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::copy_file("/bin/sleep", file,
                                   std::filesystem::copy_options::overwrite_existing);
        std::string name = first_argument.empty() ? file.filename().string() : first_argument;
        std::string seconds = "600";
        char* argv[] = {name.data(), seconds.data(), nullptr};
        // posix_spawn returns once the program runs in the child.
        if (::posix_spawn(&pid_, file.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            ADD_FAILURE() << "could not start " << file;
        }
    }
    ~BackgroundProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Whether its process runs the file.
    bool runs() const {
        std::error_code unknown;
        return pid_ > 0 && std::filesystem::equivalent(
                               "/proc/" + std::to_string(pid_) + "/exe", file_, unknown);
    }

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

}  // namespace vellumo::test
