// Processes under Wine: hidden runs with their exit codes and the kill after
// the time limit, a running program's file and the wait for its end, the
// process list, the single-instance mutex as a second process sees it, starts
// without waiting, and the search path.
#include <algorithm>
#include <future>
#include <string>
#include <thread>

#include "engine/detection.hpp"
#include "platform/platform.hpp"
#include "windows/wine_world.hpp"

#include <tlhelp32.h>

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using platform::os;
using test::u16;

bool listed(const std::u16string& name) {
    const auto names = os().running_process_names();
    return names && std::find(names->begin(), names->end(), name) != names->end();
}

// A copy of the helper under `name` in a fresh folder.
fs::path helper_named(const std::wstring& name) {
    const fs::path copy = test::fresh_folder() / name;
    fs::copy_file(test::test_helper(), copy);
    return copy;
}

TEST(HiddenProcess, GivesTheExitCodeOrMinusOne) {
    const fs::path helper = test::test_helper();
    const fs::path cmd = L"C:\\windows\\system32\\cmd.exe";
    const struct {
        const char* what;
        fs::path program;
        std::wstring arguments;
        int code;
    } cases[] = {
        {"zero", helper, L"exit 0", 0},
        {"seven", helper, L"exit 7", 7},
        {"through cmd.exe", cmd, L"/c exit 3", 3},
        {"a missing program", test::fresh_folder() / L"missing.exe", L"", -1},
        {"a file that is no program", fs::path(test::windows_path(VELLUMO_PAGE_FILE)), L"", -1},
    };
    for (const auto& c : cases) {
        const std::wstring command_line = L"\"" + c.program.wstring() + L"\" " + c.arguments;
        EXPECT_EQ(os().run_hidden(u16(c.program.wstring()), u16(command_line), 3000), c.code)
            << c.what;
    }
}

TEST(HiddenProcess, OneThatRunsTooLongIsKilledAndGone) {
    const fs::path sleeper = helper_named(L"VellumoSleeper-" + std::to_wstring(GetCurrentProcessId()) + L".exe");
    const std::u16string name = u16(sleeper.filename().wstring());
    const std::u16string command_line = u16(L"\"" + sleeper.wstring() + L"\" sleep 60000");

    EXPECT_EQ(os().run_hidden(u16(sleeper.wstring()), command_line, 3000), -1);
    EXPECT_FALSE(listed(name));
    // Within its time it ends by itself.
    EXPECT_EQ(os().run_hidden(u16(sleeper.wstring()),
                              u16(L"\"" + sleeper.wstring() + L"\" sleep 100"), 3000),
              0);
}

// A running program's file cannot be deleted until the program has ended,
// and waiting for a program holds on to the one it was told.
TEST(RunningProgram, ItsFileIsInUseAndItCanBeWaitedFor) {
    using platform::FileRemoval;
    using platform::ProcessWait;
    const fs::path folder = test::fresh_folder();
    const fs::path sleeper = folder / L"VellumoWaited.exe";
    const fs::path twin = folder / L"VellumoTwin.exe";  // the same bytes, another file
    fs::copy_file(test::test_helper(), sleeper);
    fs::copy_file(test::test_helper(), twin);
    {
        test::Process running = test::start(sleeper, L"sleep 60000");
        ASSERT_TRUE(running);
        EXPECT_EQ(os().remove_file(sleeper), FileRemoval::in_use);
        EXPECT_EQ(os().wait_for_program_exit(running.id(), twin, 60000), ProcessWait::not_running);
        EXPECT_EQ(os().wait_for_program_exit(running.id(), sleeper, 100), ProcessWait::timed_out);
    }  // killed
    test::Process brief = test::start(sleeper, L"sleep 200");
    ASSERT_TRUE(brief);
    EXPECT_EQ(os().wait_for_program_exit(brief.id(), sleeper, 60000), ProcessWait::ended);
    EXPECT_EQ(brief.wait(), 0);
    EXPECT_EQ(os().wait_for_program_exit(0, sleeper, 60000), ProcessWait::not_running);

    EXPECT_EQ(os().remove_file(sleeper), FileRemoval::removed);
    EXPECT_EQ(os().remove_file(sleeper), FileRemoval::absent);
    EXPECT_EQ(os().remove_file(folder), FileRemoval::refused);
}

// A read-only file loses that attribute to go; one that another program
// holds stays in use, and keeps the attribute it had.
TEST(FileRemoval, ReadOnlyGoesAndAHeldFileStaysInUse) {
    using platform::FileRemoval;
    const fs::path folder = test::fresh_folder();
    const struct {
        const char* what;
        bool read_only;
        bool held;
        FileRemoval outcome;
    } cases[] = {
        {"read-only", true, false, FileRemoval::removed},
        {"held", false, true, FileRemoval::in_use},
        {"read-only and held", true, true, FileRemoval::in_use},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = folder / L"SETUP.md";
        test::write_bytes(file, "guide");
        if (c.read_only) SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
        test::HeldFile holder(file);
        if (!c.held) holder.release();
        EXPECT_EQ(os().remove_file(file), c.outcome);
        holder.release();
        if (c.outcome == FileRemoval::removed) continue;
        const DWORD attributes = GetFileAttributesW(file.c_str());
        EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.read_only);
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(os().remove_file(file), FileRemoval::removed);
    }
}

TEST(ProcessList, FindsARunningCopyUnderItsNameInAnyLetterCase) {
    const std::wstring name = L"VellumoProbe-" + std::to_wstring(GetCurrentProcessId()) + L".Exe";
    const fs::path copy = helper_named(name);
    test::Process running = test::start(copy, L"sleep 60000");
    ASSERT_TRUE(running);

    ASSERT_TRUE(test::eventually([&] { return listed(u16(name)); }));
    std::wstring lower = name, upper = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
    EXPECT_TRUE(is_process_running(u16(lower)));
    EXPECT_TRUE(is_process_running(u16(upper)));
    EXPECT_FALSE(is_process_running(u16(name + L".old")));
    EXPECT_FALSE(is_process_running(u16(name.substr(0, name.size() - 4))));
}

TEST(InstanceMutex, ASecondProcessSeesItUntilItIsReleased) {
    const std::wstring name = L"Local\\VellumoWineTest-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring probe = L"mutex " + name;

    ASSERT_EQ(os().create_instance_mutex(u16(name)), platform::InstanceMutex::created);
    EXPECT_EQ(test::start(test::test_helper(), probe).wait(), 183);
    os().release_instance_mutex();
    EXPECT_EQ(test::start(test::test_helper(), probe).wait(), 0);
}

// Another holder of a mutex: a thread of its own, as ownership is a thread's,
// which lets go of it when told.
class OtherHolder {
public:
    explicit OtherHolder(const std::wstring& name)
        : let_go_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          holding_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, name] {
              const HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
              SetEvent(holding_);
              WaitForSingleObject(let_go_, INFINITE);
              ReleaseMutex(mutex);
              CloseHandle(mutex);
          }) {
        WaitForSingleObject(holding_, INFINITE);
    }
    ~OtherHolder() {
        let_go();
        CloseHandle(let_go_);
        CloseHandle(holding_);
    }
    void let_go() {
        SetEvent(let_go_);
        if (thread_.joinable()) thread_.join();
    }

private:
    HANDLE let_go_;
    HANDLE holding_;
    std::thread thread_;
};

TEST(InstanceMutex, OneHeldElsewhereIsWaitedForUpToTheLimit) {
    const std::wstring name = L"Local\\VellumoWineTest-held-" + std::to_wstring(GetCurrentProcessId());
    OtherHolder other(name);
    EXPECT_EQ(os().create_instance_mutex(u16(name)), platform::InstanceMutex::already_exists);
    EXPECT_EQ(os().create_instance_mutex(u16(name), 200), platform::InstanceMutex::already_exists);
    std::thread let_go([&] { other.let_go(); });
    EXPECT_EQ(os().create_instance_mutex(u16(name), 60000), platform::InstanceMutex::created);
    let_go.join();
    os().release_instance_mutex();
}

// A mutex that nobody holds is taken, even while others have it open.
TEST(InstanceMutex, OneThatNobodyHoldsIsTaken) {
    const std::wstring name = L"Local\\VellumoWineTest-free-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE open = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(os().create_instance_mutex(u16(name)), platform::InstanceMutex::created);
    os().release_instance_mutex();
    CloseHandle(open);
}

// While a hand-off is under way, the mutex is kept for the copy it started:
// anyone else who takes it gives it back, and only the copy keeps it, saying
// that the hand-off is complete.
TEST(InstanceMutex, AHandOffUnderWayKeepsItForTheCopy) {
    const std::wstring name = L"Local\\VellumoWineTest-heir-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE under_way = CreateEventW(nullptr, TRUE, FALSE, (name + L"-HandOver").c_str());
    ASSERT_NE(under_way, nullptr);
    using platform::MutexClaim;
    EXPECT_EQ(os().create_instance_mutex(u16(name), 200, MutexClaim::own),
              platform::InstanceMutex::already_exists);
    EXPECT_EQ(test::start(test::test_helper(), L"mutex " + name).wait(), 0) << "nobody holds it";
    EXPECT_EQ(os().create_instance_mutex(u16(name), 0, MutexClaim::handed_over),
              platform::InstanceMutex::created);
    EXPECT_EQ(WaitForSingleObject(under_way, 0), WAIT_OBJECT_0) << "the hand-off is complete";
    os().release_instance_mutex();
    EXPECT_EQ(os().create_instance_mutex(u16(name), 0, MutexClaim::own),
              platform::InstanceMutex::created);
    os().release_instance_mutex();
    CloseHandle(under_way);
}

// Ends every running process whose program is named `name`.
void end_processes_named(const std::u16string& name) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (u16(entry.szExeFile) != name) continue;
        if (const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 60000);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
}

// The original of a hand-off returns only once its copy holds the mutex: the
// copy is kept at a gate, from which it is let through to take the mutex, or
// where it is ended, which the original then reports as a copy that dropped
// the mutex (one that returned at once would think it handed over).
TEST(InstanceMutex, AHandOffReturnsOnlyOnceTheCopyHoldsIt) {
    const std::wstring name = L"Local\\VellumoWineTest-copy-" + std::to_wstring(GetCurrentProcessId());
    const fs::path copy = helper_named(L"VellumoGated-" + std::to_wstring(GetCurrentProcessId()) + L".exe");
    const std::u16string copy_name = u16(copy.filename().wstring());
    const platform::HeldFolder folder(copy.parent_path(), -1);
    for (const bool let_through : {false, true}) {
        SCOPED_TRACE(let_through ? "let through" : "ended at the gate");
        const fs::path gate = copy.parent_path() / (let_through ? L"open-1" : L"open-0");
        ASSERT_EQ(os().create_instance_mutex(u16(name)), platform::InstanceMutex::created);
        const std::u16string line =
            u16(L"\"" + copy.wstring() + L"\" claim " + name + L" \"" + gate.wstring() + L"\"");
        std::future<platform::HandOver> handed = std::async(std::launch::async, [&] {
            return os().hand_over_to_new_process(folder, copy.filename(), line, {}, 120000);
        });
        ASSERT_TRUE(test::eventually([&] { return listed(copy_name); }));
        if (let_through)
            test::write_bytes(gate, "");
        else
            end_processes_named(copy_name);
        EXPECT_EQ(handed.get(), let_through ? platform::HandOver::handed_over
                                            : platform::HandOver::dropped);
        if (let_through) {
            const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
            EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT))
                << "the copy holds it";
            CloseHandle(mutex);
        }
        end_processes_named(copy_name);
        os().release_instance_mutex();
        if (HasFailure()) return;
    }
}

TEST(StartProcess, StartsWithoutWaitingAndReportsAFailedStart) {
    const fs::path sleeper = helper_named(L"VellumoStarted-" + std::to_wstring(GetCurrentProcessId()) + L".exe");
    const std::u16string name = u16(sleeper.filename().wstring());
    const platform::HeldFolder folder(sleeper.parent_path(), -1);
    ASSERT_EQ(os().hand_over_to_new_process(folder, sleeper.filename(),
                                            u16(L"\"" + sleeper.wstring() + L"\" sleep 2000"), {}, 0),
              platform::HandOver::handed_over);
    EXPECT_TRUE(listed(name));  // started, and not waited for
    EXPECT_TRUE(test::eventually([&] { return !listed(name); }));

    const fs::path missing = test::fresh_folder() / L"missing.exe";
    EXPECT_EQ(os().hand_over_to_new_process(platform::HeldFolder(missing.parent_path(), -1),
                                            L"missing.exe", u16(L"\"" + missing.wstring() + L"\""),
                                            {}, 0),
              platform::HandOver::not_started);
}

// Only the absolute folders of PATH, in order: never the current folder or
// the program's own, where a downloaded setup would find a planted file.
TEST(SearchPath, LooksInTheAbsoluteFoldersOfThePathOnly) {
    const fs::path current = test::fresh_folder();
    const fs::path first = test::fresh_folder();
    const fs::path second = test::fresh_folder();
    const std::wstring name = L"vellumo-search-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    for (const auto& folder : {current, second}) test::write_bytes(folder / name, "MZ");
    ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));

    const std::wstring path = L"relative;" + first.wstring() + L";" + second.wstring();
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", path.c_str()));
    EXPECT_EQ(os().search_path(u16(name)), second / name);

    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", L"relative;."));
    EXPECT_EQ(os().search_path(u16(name)), fs::path());
}

}  // namespace
}  // namespace vellumo
