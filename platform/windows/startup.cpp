// What the start-up modes need from Windows: the COM apartment, the
// arguments, the environment, the single-instance mutex, the temporary
// folder, detached processes and the self-deletion.
#include "platform/platform.hpp"
#include "platform/windows/spawn.hpp"
#include "platform/windows/win32.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;

// The mutex this process holds, and its name; null while none is held.
HANDLE instance_mutex = nullptr;
std::wstring instance_mutex_name;

// How often a mutex that another process holds, or keeps for a hand-off's
// copy, is looked at again.
constexpr std::uint32_t mutex_retry_pause_ms = 50;

// A hand-off of the mutex named `mutex_name` to the copy it starts: a named
// event beside the mutex, unset while the hand-off is under way and set by
// the copy once it holds the mutex. Whoever else takes the mutex meanwhile
// gives it back. The event lives only as long as the original or the copy
// holds it open, so that none outlasts a hand-off.
class HandOverSignal {
public:
    explicit HandOverSignal(const std::wstring& mutex_name) : name_(mutex_name + L"-HandOver") {}

    // Makes the event, unset; false when it cannot be made.
    bool begin() {
        event_ = CreateEventW(nullptr, TRUE, FALSE, name_.c_str());
        if (!event_) return false;
        ResetEvent(event_);  // one that an earlier hand-off set and somebody still holds
        return true;
    }
    // Whether the copy that this process started took the mutex within
    // `wait_ms`, or ended without it (false).
    bool completed_by(HANDLE copy, DWORD wait_ms) const {
        const HANDLE waits[] = {event_, copy};
        WaitForMultipleObjects(2, waits, FALSE, wait_ms);
        // Still running at the limit: it takes the mutex later.
        return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0 ||
               WaitForSingleObject(copy, 0) == WAIT_TIMEOUT;
    }
    // Says, as the copy, that the hand-off is complete.
    void complete() const {
        const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name_.c_str());
        if (!event) return;
        SetEvent(event);
        CloseHandle(event);
    }
    // Whether a hand-off is under way: its event stands, unset.
    bool under_way() const {
        const HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name_.c_str());
        if (!event) return false;
        const bool unset = WaitForSingleObject(event, 0) == WAIT_TIMEOUT;
        CloseHandle(event);
        return unset;
    }

    ~HandOverSignal() {
        if (event_) CloseHandle(event_);
    }
    HandOverSignal(const HandOverSignal&) = delete;
    HandOverSignal& operator=(const HandOverSignal&) = delete;

private:
    std::wstring name_;
    HANDLE event_ = nullptr;
};

// The System32 folder, where cmd.exe and ping.exe live; empty when unknown.
std::wstring system_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(buffer, n);
}

}  // namespace

void System::enter_com_apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

void System::leave_com_apartment() { CoUninitialize(); }

std::vector<std::u16string> System::command_line_arguments() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return {};
    std::vector<std::u16string> split;
    for (int i = 0; i < count; ++i) split.push_back(utf16_string(arguments[i]));
    LocalFree(arguments);
    return split;
}

fs::path System::environment_path(std::u16string_view name) {
    const std::optional<std::wstring> value = read_environment(wide_string(name).c_str());
    return value ? fs::path(*value) : fs::path();
}

InstanceMutex System::create_instance_mutex(std::u16string_view name, std::uint32_t wait_ms,
                                            MutexClaim claim) {
    if (instance_mutex) return InstanceMutex::created;
    const std::wstring mutex_name = wide_string(name);
    // Open all the while: the wait shows to whoever counts the mutex's handles.
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
    if (!mutex) return InstanceMutex::unavailable;
    // Another process's mutex: ours once it lets go of it, or leaves it behind
    // when it ends.
    bool owned = GetLastError() != ERROR_ALREADY_EXISTS;
    const HandOverSignal hand_over(mutex_name);
    RetryLimit retry(wait_ms, mutex_retry_pause_ms);
    for (;;) {
        if (!owned) {
            const DWORD waited = WaitForSingleObject(mutex, 0);
            owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
        if (owned) {
            if (claim == MutexClaim::handed_over) hand_over.complete();
            if (claim == MutexClaim::handed_over || !hand_over.under_way()) {
                instance_mutex = mutex;
                instance_mutex_name = mutex_name;
                return InstanceMutex::created;
            }
            // Kept for the copy that a hand-off started: it takes it in a moment.
            ReleaseMutex(mutex);
            owned = false;
        }
        if (!retry.pause_before_next_try()) {
            CloseHandle(mutex);
            return InstanceMutex::already_exists;
        }
    }
}

void System::release_instance_mutex() {
    if (!instance_mutex) return;
    ReleaseMutex(instance_mutex);
    CloseHandle(instance_mutex);
    instance_mutex = nullptr;
}

std::uint32_t System::current_process_id() { return GetCurrentProcessId(); }

fs::path System::temporary_folder() {
    // The user's own temporary folder (TMP, TEMP or the profile's), which
    // other users cannot write to.
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n);  // the size asked for, terminator included
    }
    fs::path folder(buffer);
    if (!folder.is_absolute()) return {};
    if (!folder.has_filename()) folder = folder.parent_path();  // the trailing backslash
    return folder;
}

HeldFolder::~HeldFolder() = default;  // nothing held: the path is used

HeldFolder System::open_temporary_folder() { return HeldFolder(temporary_folder(), -1); }

NewFile System::copy_to_new_file_in(const HeldFolder& folder, const fs::path& name,
                                    const fs::path& source) {
    return copy_to_new_file(source, folder.path() / name);
}

bool System::remove_file_in(const HeldFolder& folder, const fs::path& name) {
    // A link at the name stays, as on Linux; remove_file takes no folder.
    const fs::path file = folder.path() / name;
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           remove_file(file) == FileRemoval::removed;
}

HandOver System::hand_over_to_new_process(const HeldFolder& folder, const fs::path& name,
                                          std::u16string_view command_line,
                                          const fs::path& working_folder, std::uint32_t wait_ms) {
    const fs::path program = folder.path() / name;
    const fs::path& current = working_folder.empty() ? folder.path() : working_folder;
    // A mutex cannot change hands: until the copy has taken it, the event says
    // that it is kept for the copy. Without an event it goes as it comes.
    HandOverSignal hand_over(instance_mutex_name);
    const bool signalled = instance_mutex && hand_over.begin();
    PROCESS_INFORMATION child;
    if (!start_child(program.c_str(), command_line, 0, ChildWindow::as_usual,
                     current.empty() ? nullptr : current.c_str(), child))
        return HandOver::not_started;
    release_instance_mutex();
    const bool taken = !signalled || hand_over.completed_by(child.hProcess, wait_ms);
    close_child(child);
    return taken ? HandOver::handed_over : HandOver::dropped;
}

bool System::start_delayed_delete(const fs::path& file, bool and_its_folder) {
    // cmd.exe expands %NAME% even inside quotes, and a quote would end a path:
    // the command holds no path of the user's (whose name may hold a %). It
    // runs in the file's folder and names the file by its bare name, and it
    // starts ping.exe by its full path in System32, never one from that folder.
    // To remove that folder too it runs one folder up, which it may hold, and
    // names the file below the folder's bare name.
    const std::wstring name = file.filename().native();
    const fs::path folder = file.parent_path();
    const std::wstring folder_name = folder.filename().native();
    const std::wstring system = system_folder();
    const auto unquotable = [](const std::wstring& text) {
        return text.find_first_of(L"\"%") != std::wstring::npos;
    };
    if (name.empty() || unquotable(name) || !folder.is_absolute() || system.empty() ||
        unquotable(system))
        return false;
    const bool folder_too = and_its_folder && !folder_name.empty() && !unquotable(folder_name) &&
                            folder.parent_path() != folder;
    const fs::path current = folder_too ? folder.parent_path() : folder;
    const std::wstring target = folder_too ? folder_name + L"\\" + name : name;
    std::wstring steps = L"del /f /q \"" + target + L"\"";
    // rmdir without /s removes only an empty folder.
    if (folder_too) steps += L" & rmdir \"" + folder_name + L"\"";
    const std::wstring cmd = system + L"\\cmd.exe";
    // With /s, cmd.exe takes away the outer pair of quotes and nothing else.
    const std::wstring line =
        L"cmd.exe /s /c \"\"" + system + L"\\ping.exe\" 127.0.0.1 -n 3 > nul & " + steps + L"\"";
    PROCESS_INFORMATION child;
    if (!start_child(cmd.c_str(), utf16_string(line), CREATE_NO_WINDOW, ChildWindow::as_usual,
                     current.c_str(), child))
        return false;
    close_child(child);
    return true;
}

void System::open_with_default_handler(std::u16string_view target,
                                       const fs::path& working_folder) {
    ShellExecuteW(nullptr, L"open", wide_string(target).c_str(), nullptr,
                  working_folder.empty() ? nullptr : working_folder.c_str(), SW_SHOWNORMAL);
}

namespace {

// The full path of the program that `process` runs; empty when it cannot be told.
std::wstring image_path(HANDLE process) {
    std::wstring image(32768, L'\0');  // the longest path Windows has
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return {};
    image.resize(size);
    return image;
}

// Whether a process runs the file `program`: its image is that very file,
// whatever name leads to it. A process that cannot be looked at (another
// user's, a protected one) runs it when its image has the file's name. True
// when the processes cannot all be listed: nothing is known.
bool runs_anywhere(const fs::path& program) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    const std::wstring name = program.filename().native();
    bool found = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    BOOL more = Process32FirstW(snapshot, &entry);
    for (; more && !found; more = Process32NextW(snapshot, &entry)) {
        const bool same_name =
            CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
        const HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        const std::wstring image = process ? image_path(process) : std::wstring();
        if (process) CloseHandle(process);
        std::error_code unknown;
        const bool same = !image.empty() && fs::equivalent(image, program, unknown);
        found = image.empty() || unknown ? same_name : same;
    }
    const bool listed = found || GetLastError() == ERROR_NO_MORE_FILES;
    CloseHandle(snapshot);
    return found || !listed;
}

}  // namespace

std::vector<fs::path> System::names_in(const HeldFolder& folder) {
    if (folder.empty()) return {};
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW((folder.path() / L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::vector<fs::path> names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.emplace_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool System::remove_idle_program_in(const HeldFolder& folder, const fs::path& name) {
    if (folder.empty() || !name.has_filename() || name != name.filename()) return false;
    const fs::path file = folder.path() / name;
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           !runs_anywhere(file) && remove_file_in(folder, name);
}

}  // namespace vellumo::platform
