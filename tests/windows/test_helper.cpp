// A harmless program for the process tests and the Wine runner's test:
//   test_helper sleep MS     sleeps, then exits with 0
//   test_helper exit N       exits with N
//   test_helper mutex NAME   exits with 183 when the named mutex exists already,
//                            0 when it created it, 1 when it could not
//   test_helper claim NAME GATE
//                            once the file GATE exists, takes the named mutex
//                            as the copy of a hand-off does (the mutex, then
//                            the hand-off's event set), and holds it until killed
//   test_helper hold NAME HELD
//                            takes the named mutex as an older setup would,
//                            waiting for it without regard to a hand-off,
//                            writes the file HELD and holds it until killed
//   test_helper load NAME    loads the DLL NAME by the default search (its own
//                            folder first); 0 when it was loaded
//   test_helper link TARGET LINK
//                            starts /bin/ln to make LINK a symbolic link to
//                            TARGET (Unix paths); 0 when ln was started, which
//                            Wine gives no handle to wait on
//   test_helper once MARKER [stdout|stderr]
//                            fails on its first start only: makes the file
//                            MARKER and exits with 1, after a line on the
//                            stream named, if any; once MARKER is there,
//                            says so and exits with 0
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int start_ln(const wchar_t* target, const wchar_t* link) {
    std::wstring command_line = L"ln -s \"" + std::wstring(target) + L"\" \"" + link + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Wine fills this with what an earlier start left: none of it is ln's.
    PROCESS_INFORMATION ignored{};
    if (CreateProcessW(L"Z:\\bin\\ln", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &ignored))
        return 0;
    std::fprintf(stderr, "ln not started: error %lu\n", GetLastError());
    return 1;
}

// Takes the mutex `name`, waiting for whoever holds it; false when it cannot.
bool take_mutex(const wchar_t* name) {
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
    if (mutex == nullptr) return false;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

bool exists(const wchar_t* file) { return GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES; }

int fail_first_start(const wchar_t* marker, const wchar_t* stream) {
    const HANDLE made =
        CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        std::puts("started again");
        return 0;
    }
    if (made == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "marker not made: error %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(made);
    if (stream != nullptr) {
        std::FILE* out = std::wcscmp(stream, L"stderr") == 0 ? stderr : stdout;
        std::fputs("first start\n", out);
    }
    return 1;
}

}  // namespace

// Wide arguments: the paths given to link need not fit the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"sleep") == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"exit") == 0)
        return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    if (argc == 3 && std::wcscmp(argv[1], L"mutex") == 0) {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, argv[2]);
        if (mutex == nullptr) return 1;
        return GetLastError() == ERROR_ALREADY_EXISTS ? 183 : 0;
    }
    if (argc == 4 && std::wcscmp(argv[1], L"claim") == 0) {
        while (!exists(argv[3])) Sleep(20);
        if (!take_mutex(argv[2])) return 1;
        const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(argv[2]) + L"-HandOver").c_str());
        if (event) SetEvent(event);
        Sleep(INFINITE);
    }
    if (argc == 4 && std::wcscmp(argv[1], L"hold") == 0) {
        if (!take_mutex(argv[2])) return 1;
        const HANDLE held = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 1;
        CloseHandle(held);
        Sleep(INFINITE);
    }
    if (argc == 3 && std::wcscmp(argv[1], L"load") == 0)
        return LoadLibraryW(argv[2]) != nullptr ? 0 : 1;
    if (argc == 4 && std::wcscmp(argv[1], L"link") == 0) return start_ln(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && std::wcscmp(argv[1], L"once") == 0)
        return fail_first_start(argv[2], argc == 4 ? argv[3] : nullptr);
    return 2;
}
