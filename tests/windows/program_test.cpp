// The setup program under Wine, each run in a sandbox of its own: the check,
// the silent install and uninstall with their files and registry values, the
// single instance, the uninstall hand-off, the window mode without a web view,
// the manifest, the hand-off's copy while its original or another process
// still holds uninstall.exe, DLLs planted beside the program, and links in
// the install's way. The program carries a pack of random bytes, which the
// stand-in cabinet.dll unpacks (every chunk is stored).
#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <string>

#include "app/startup.hpp"
#include "platform/platform.hpp"
#include "windows/wine_world.hpp"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_bytes;
using test::windows_path;

const std::wstring sandbox_key = L"Software\\Vellumo\\SetupSandbox";
const std::wstring uninstall_key =
    sandbox_key + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                  L"{6F1D9C52-6D9E-4B7E-9C0A-3B8E2C7A41F5}_is1";
const char* const damaged_message = "This installer is damaged. Download it again from vellumo.app.";

fs::path setup_program() { return windows_path(VELLUMO_SETUP_PATH); }
fs::path damaged_program() { return windows_path(VELLUMO_SETUP_DAMAGED_PATH); }
std::string payload(const char* name) {
    return read_bytes(windows_path(VELLUMO_RANDOM_PAYLOAD) / name);
}

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

json read_json(const fs::path& file) {
    const std::string text = read_bytes(file);
    return text.empty() ? json() : json::parse(text, nullptr, false);
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(sandbox);
        fs::create_directories(tmp);
        RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_key.c_str());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_key.c_str()); }

    // Starts `program` with VELLUMO_SETUP_SANDBOX set to `sandbox_value`
    // (unset for nullopt) and this test's own temporary folder, in `folder`.
    test::Process start(const fs::path& program, const std::wstring& arguments,
                        const std::optional<std::wstring>& sandbox_value) {
        return start_in(work, program, arguments, sandbox_value);
    }
    test::Process start_in(const fs::path& folder, const fs::path& program,
                           const std::wstring& arguments,
                           const std::optional<std::wstring>& sandbox_value) {
        return test::start(program, arguments, environment(sandbox_value), folder);
    }
    // The programs' environment: the sandbox, and this test's own temporary folder.
    test::Environment environment(const std::optional<std::wstring>& sandbox_value) const {
        return {{L"VELLUMO_SETUP_SANDBOX", sandbox_value},
                {L"TMP", tmp.wstring()},
                {L"TEMP", tmp.wstring()}};
    }
    // The same, waited for: how it ended.
    test::Exit run(const fs::path& program, const std::wstring& arguments,
                   const std::optional<std::wstring>& sandbox_value) {
        return start(program, arguments, sandbox_value).wait();
    }
    test::Exit run(const fs::path& program, const std::wstring& arguments) {
        return run(program, arguments, sandbox.wstring());
    }

    fs::path install_folder() const {
        return sandbox / L"Local" / L"Programs" / L"Vellumo for DaVinci Resolve";
    }
    fs::path scripts_folder() const {
        return sandbox / L"Roaming" / L"Blackmagic Design" / L"DaVinci Resolve" / L"Support" /
               L"Fusion" / L"Scripts" / L"Utility";
    }

    const fs::path root = test::fresh_folder();
    const fs::path sandbox = root / L"sandbox \u00dcn\u00ef";  // paths travel into JSON as UTF-8
    const fs::path tmp = root / L"tmp";
    const fs::path work = root;
};

// ---- The check ---------------------------------------------------------------------

TEST_F(Program, CheckOfAValidPackWritesCheckJsonAndExits0) {
    ASSERT_EQ(run(setup_program(), L"--check"), 0);
    const std::string text = read_bytes(sandbox / L"check.json");
    EXPECT_NE(text.find("\r\n"), std::string::npos);  // written as text
    json check = read_json(sandbox / L"check.json");
    ASSERT_TRUE(check.is_object()) << text;
    EXPECT_EQ(check["payloadValid"], true);
    EXPECT_EQ(check["error"], "");
    EXPECT_EQ(check["installed"], "");
    EXPECT_EQ(check["mode"], "install");
    EXPECT_EQ(check["folder"], utf8(install_folder()));
}

TEST_F(Program, CheckOfADamagedPackExits1WithTheMessage) {
    ASSERT_EQ(run(damaged_program(), L"--check"), 1);
    json check = read_json(sandbox / L"check.json");
    ASSERT_TRUE(check.is_object());
    EXPECT_EQ(check["payloadValid"], false);
    EXPECT_EQ(check["error"], json(damaged_message));
}

// The product's own pack is compressed: Wine has no decompressor for it and
// the stand-in refuses compressed chunks, which the check reports as a
// damaged installer rather than taking wrong bytes.
TEST_F(Program, CheckOfACompressedPackUnderTheStandInReportsItDamaged) {
    ASSERT_EQ(run(windows_path(VELLUMO_PRODUCT_SETUP_PATH), L"--check"), 1);
    json check = read_json(sandbox / L"check.json");
    ASSERT_TRUE(check.is_object());
    EXPECT_EQ(check["payloadValid"], false);
    EXPECT_EQ(check["error"], json(damaged_message));
}

TEST_F(Program, CheckWithoutAUsableSandboxExits2AndWritesNothing) {
    const struct {
        const char* what;
        std::optional<std::wstring> value;
    } cases[] = {
        {"unset", std::nullopt},
        {"empty", L""},
        {"relative", L"out"},
        {"no drive", L"\\out"},
        {"drive-relative", L"C:out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(setup_program(), L"--check", c.value), 2) << c.what;
        EXPECT_FALSE(test::present(work / L"out")) << c.what;
        EXPECT_FALSE(test::present(work / L"check.json")) << c.what;
    }
}

// ---- Silent install and uninstall ------------------------------------------------

TEST_F(Program, SilentInstallWritesTheFilesTheRecordAndTheUninstallEntry) {
    ASSERT_EQ(run(setup_program(), L"--silent"), 0);
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);

    const fs::path companion = install_folder() / L"VellumoCompanion.exe";
    const fs::path script = scripts_folder() / L"Vellumo.py";
    const fs::path guide = install_folder() / L"SETUP.md";
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    EXPECT_TRUE(test::holds(companion, payload("VellumoCompanion.exe")));
    EXPECT_TRUE(test::holds(script, payload("Vellumo.py")));
    EXPECT_TRUE(test::holds(guide, payload("SETUP.md")));
    EXPECT_TRUE(test::holds(uninstaller, read_bytes(setup_program())));

    json record = read_json(install_folder() / L"install.json");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["files"], json::array({utf8(companion), utf8(script), utf8(guide)}));
    EXPECT_EQ(record["product"], "resolve");
    EXPECT_EQ(record["registry"],
              json::array({"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                           "{6F1D9C52-6D9E-4B7E-9C0A-3B8E2C7A41F5}_is1"}));
    EXPECT_EQ(record["shortcuts"], json::array());
    EXPECT_EQ(record["version"], "0.4.4");

    const std::wstring quoted = L"\"" + uninstaller.wstring() + L"\"";
    const std::uint64_t bytes = read_bytes(companion).size() + read_bytes(guide).size() +
                                read_bytes(uninstaller).size();
    const struct {
        const wchar_t* name;
        DWORD type;
        std::string data;
    } values[] = {
        {L"DisplayName", REG_SZ, test::string_value_bytes(L"Vellumo for DaVinci Resolve")},
        {L"DisplayVersion", REG_SZ, test::string_value_bytes(L"0.4.4")},
        {L"Publisher", REG_SZ, test::string_value_bytes(L"Vellumo")},
        {L"URLInfoAbout", REG_SZ, test::string_value_bytes(L"https://vellumo.app/")},
        {L"InstallLocation", REG_SZ, test::string_value_bytes(install_folder().wstring())},
        {L"DisplayIcon", REG_SZ, test::string_value_bytes(companion.wstring())},
        {L"UninstallString", REG_SZ, test::string_value_bytes(quoted + L" --uninstall")},
        {L"QuietUninstallString", REG_SZ,
         test::string_value_bytes(quoted + L" --uninstall --silent")},
        {L"NoModify", REG_DWORD, test::dword_value_bytes(1)},
        {L"NoRepair", REG_DWORD, test::dword_value_bytes(1)},
        {L"EstimatedSize", REG_DWORD, test::dword_value_bytes(static_cast<std::uint32_t>(bytes / 1024))},
    };
    std::set<std::wstring> expected_names;
    for (const auto& v : values) {
        expected_names.insert(v.name);
        const auto value = test::read_value(HKEY_CURRENT_USER, uninstall_key, v.name);
        ASSERT_TRUE(value) << utf8(v.name);
        EXPECT_EQ(value->type, v.type) << utf8(v.name);
        EXPECT_EQ(value->bytes, v.data) << utf8(v.name);
    }
    // Nothing else under the key, and nothing outside the sandbox key.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, uninstall_key.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    std::set<std::wstring> names;
    wchar_t name[256];
    for (DWORD i = 0, length = 256; RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr,
                                                  nullptr) == ERROR_SUCCESS;
         ++i, length = 256)
        names.insert(name);
    RegCloseKey(key);
    EXPECT_EQ(names, expected_names);
    EXPECT_FALSE(test::key_exists(HKEY_CURRENT_USER,
                                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                  L"{6F1D9C52-6D9E-4B7E-9C0A-3B8E2C7A41F5}_is1"));
}

TEST_F(Program, SilentUninstallRemovesWhatTheInstallWrote) {
    ASSERT_EQ(run(setup_program(), L"--silent"), 0);
    ASSERT_TRUE(test::key_exists(HKEY_CURRENT_USER, uninstall_key));

    ASSERT_EQ(run(setup_program(), L"--uninstall --silent"), 0);
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_FALSE(test::present(install_folder()));
    EXPECT_FALSE(test::present(scripts_folder() / L"Vellumo.py"));
    EXPECT_FALSE(test::key_exists(HKEY_CURRENT_USER, uninstall_key));
    EXPECT_TRUE(test::present(sandbox / L"Local"));  // the known folder stays
}

// While another instance runs, a window leaves at once (its user sees the
// other one), and a silent run waits its turn, then does its job.
TEST_F(Program, AWindowLeavesWhileAnotherInstanceRunsAndASilentRunWaitsItsTurn) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\VellumoSetupResolve");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(run(setup_program(), L""), 0);  // no window: that would be 3 here
    EXPECT_EQ(run(setup_program(), L"--check"), 0);  // the check takes no mutex
    EXPECT_FALSE(test::present(install_folder()));

    test::Process install = start(setup_program(), L"--silent", sandbox.wstring());
    // It waits on the mutex, having written nothing.
    EXPECT_TRUE(test::eventually([&] { return test::handle_count(mutex) >= 2; }));
    EXPECT_FALSE(test::present(install_folder()));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    EXPECT_EQ(install.wait(), 0);
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_TRUE(test::key_exists(HKEY_CURRENT_USER, uninstall_key));
}

// Started as the installed uninstall.exe, the uninstall goes on in a copy in
// the temporary folder, which removes the original and later itself.
TEST_F(Program, UninstallFromTheInstallFolderHandsOffToATemporaryCopy) {
    ASSERT_EQ(run(setup_program(), L"--silent"), 0);
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    ASSERT_TRUE(test::present(uninstaller));
    fs::remove(sandbox / L"result.json");

    test::Process first = start(uninstaller, L"--uninstall --silent", sandbox.wstring());
    const fs::path copy = tmp / (L"VellumoUninstall-" + std::to_wstring(first.id()) + L".exe");
    EXPECT_EQ(first.wait(), 0);
    // The copy deletes itself only two seconds after it has ended.
    EXPECT_TRUE(test::present(copy));

    EXPECT_TRUE(test::eventually([&] { return test::present(sandbox / L"result.json"); }));
    EXPECT_TRUE(test::eventually([&] { return !test::present(uninstaller); }));
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_FALSE(test::key_exists(HKEY_CURRENT_USER, uninstall_key));
    EXPECT_TRUE(test::eventually([&] { return !test::present(copy); }));
}

// Double-clicked in Explorer, uninstall.exe runs in the install folder. The
// copy must not inherit that as its current folder: a process's current
// folder cannot be removed.
TEST_F(Program, HandedOffUninstallStartedInTheInstallFolderRemovesIt) {
    ASSERT_EQ(run(setup_program(), L"--silent"), 0);
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    fs::remove(sandbox / L"result.json");
    test::Process first =
        start_in(install_folder(), uninstaller, L"--uninstall --silent", sandbox.wstring());
    EXPECT_EQ(first.wait(), 0);
    EXPECT_TRUE(test::eventually([&] { return test::present(sandbox / L"result.json"); },
                                 std::chrono::seconds(60)));
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(install_folder(), ignored))
        ADD_FAILURE() << "left behind: " << entry.path().filename().string();
    EXPECT_FALSE(test::present(install_folder()));
}

// With a relative sandbox, the copy works on the same sandbox as the program
// that started it: it keeps the caller's current folder.
TEST_F(Program, HandedOffUninstallWithARelativeSandboxWorksOnTheSameSandbox) {
    const std::wstring relative = sandbox.filename().wstring();
    ASSERT_EQ(start(setup_program(), L"--silent", relative).wait(), 0);
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    ASSERT_TRUE(test::present(uninstaller));
    fs::remove(sandbox / L"result.json");

    EXPECT_EQ(start(uninstaller, L"--uninstall --silent", relative).wait(), 0);
    EXPECT_TRUE(test::eventually([&] { return test::present(sandbox / L"result.json"); }));
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_FALSE(test::key_exists(HKEY_CURRENT_USER, uninstall_key));
    EXPECT_TRUE(test::eventually([&] { return !test::present(install_folder()); }));
}

// ---- What deployment scripts do ---------------------------------------------------

// The temporary uninstaller copies in `folder`.
std::vector<fs::path> uninstaller_copies(const fs::path& folder) {
    std::vector<fs::path> copies;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().filename().wstring().starts_with(L"VellumoUninstall-"))
            copies.push_back(entry.path());
    return copies;
}

// The Uninstall entry's QuietUninstallString, then at once a silent install
// of the new version: the install queues behind the uninstall that the
// caller asked for first, never ahead of it, and no copy stays behind.
TEST_F(Program, AQuietUninstallThenASilentInstallEndsInstalled) {
    ASSERT_EQ(run(setup_program(), L"--silent"), 0);
    const std::string earlier = R"({"error": "", "notes": [], "ok": true, "earlier": true})";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::write_bytes(sandbox / L"result.json", earlier);
        EXPECT_EQ(run(install_folder() / L"uninstall.exe", L"--uninstall --silent"), 0);
        EXPECT_NE(read_bytes(sandbox / L"result.json"), earlier) << "it is the copy's or none";

        EXPECT_EQ(run(setup_program(), L"--silent"), 0);
        EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
        EXPECT_TRUE(test::holds(install_folder() / L"uninstall.exe", read_bytes(setup_program())));
        EXPECT_TRUE(test::present(install_folder() / L"install.json"));
        EXPECT_TRUE(test::present(install_folder() / L"VellumoCompanion.exe"));
        EXPECT_TRUE(test::key_exists(HKEY_CURRENT_USER, uninstall_key));
        EXPECT_TRUE(test::eventually([&] { return uninstaller_copies(tmp).empty(); }));
        if (HasFailure()) return;
    }
}

// Two quiet uninstalls at once: one after the other, and nothing is left, no
// copy either. (The second, waiting its turn, holds uninstall.exe: the first
// copy leaves it with the entry, and the second finishes the job.)
TEST_F(Program, TwoQuietUninstallsAtOnceLeaveNothing) {
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(run(setup_program(), L"--silent"), 0);
        const fs::path uninstaller = install_folder() / L"uninstall.exe";
        test::Process first = start(uninstaller, L"--uninstall --silent", sandbox.wstring());
        test::Process second = start(uninstaller, L"--uninstall --silent", sandbox.wstring());
        EXPECT_EQ(first.wait(), 0);
        EXPECT_EQ(second.wait(), 0);
        EXPECT_TRUE(test::eventually(
            [&] {
                return !test::present(install_folder()) && uninstaller_copies(tmp).empty() &&
                       !test::key_exists(HKEY_CURRENT_USER, uninstall_key);
            },
            std::chrono::minutes(2)));
        EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
        if (HasFailure()) return;
    }
}

// A result file is this run's or none: a run that cannot write its own does
// not leave an earlier one's in its place.
TEST_F(Program, AnEarlierResultGoesEvenWhenThisRunCannotWriteItsOwn) {
    test::write_bytes(sandbox / L"result.json", R"({"error": "", "notes": [], "ok": true})");
    test::write_bytes(sandbox / L"result.json.vellumo-new" / L"in the way", "");
    EXPECT_EQ(run(setup_program(), L"--silent"), 0);
    EXPECT_TRUE(test::present(install_folder() / L"install.json"));
    EXPECT_FALSE(test::present(sandbox / L"result.json"));
}

// ---- The window without a web view ----------------------------------------------

TEST_F(Program, WindowModeWithoutAWebViewEndsWithExit3) {
    // Headless, Wine's MessageBoxW returns at once; the text is checked below.
    EXPECT_EQ(run(setup_program(), L""), 3);
    EXPECT_FALSE(test::present(install_folder()));
}

TEST(WindowFailure, ShowsTheMessageAndGives3) {
    struct Recorder : platform::System {
        void show_error_message(const std::string& text, const std::string& caption) override {
            shown.push_back({text, caption});
        }
        std::vector<std::pair<std::string, std::string>> shown;
    } recorder;
    platform::ScopedSystem scoped(recorder);
    EXPECT_EQ(run_window_or_report(), 3);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Vellumo Setup could not open its interface. Install or repair Microsoft Edge WebView2 "
         "Runtime, then try again. No installation was started.",
         "Vellumo Setup"}};
    EXPECT_EQ(recorder.shown, expected);
}

// ---- The manifest -------------------------------------------------------------------

// The text of the manifest resource of `program`; empty when it has none.
std::string manifest_of(const fs::path& program) {
    const HMODULE module = LoadLibraryExW(
        program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return {};
    std::string text;
    if (const HRSRC found = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST))
        if (const HGLOBAL loaded = LoadResource(module, found))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}

// The failure box and the system's dialogs take the current look from version
// 6 of the common controls, which the program's manifest depends on.
TEST(Manifest, DependsOnTheCommonControlsOfVersion6) {
    const std::string manifest = manifest_of(windows_path(VELLUMO_PRODUCT_SETUP_PATH));
    const std::regex dependency(
        R"(<dependency>\s*<dependentAssembly>\s*<assemblyIdentity\s([^>]*)/>\s*</dependentAssembly>)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(manifest, found, dependency)) << manifest;
    std::set<std::string> attributes;
    const std::regex attribute(R"(\w+="[^"]*")");
    const std::string text = found[1];
    for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it)
        attributes.insert(it->str());
    const std::set<std::string> expected{
        R"(type="win32")", R"(name="Microsoft.Windows.Common-Controls")",
        R"(version="6.0.0.0")", R"(processorArchitecture="*")",
        R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")"};
    EXPECT_EQ(attributes, expected);
}

// ---- The copy and its original -----------------------------------------------------

// A program started suspended: its file is mapped, so in use, for as long as
// it lives, and it runs nothing meanwhile.
class HeldProgram {
public:
    explicit HeldProgram(const fs::path& program) {
        std::wstring command_line = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                            CREATE_SUSPENDED, nullptr, nullptr, &startup, &info_))
            info_ = {};
    }
    ~HeldProgram() {
        end();
        if (info_.hThread) CloseHandle(info_.hThread);
        if (info_.hProcess) CloseHandle(info_.hProcess);
    }
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;
    explicit operator bool() const { return info_.hProcess != nullptr; }
    DWORD id() const { return info_.dwProcessId; }
    void end() {
        if (!info_.hProcess || WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0) return;
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, 60000);
    }

private:
    PROCESS_INFORMATION info_{};
};

class CopyAndOriginal : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        ASSERT_EQ(run(setup_program(), L"--silent"), 0);
        fs::remove(sandbox / L"result.json");
    }
    fs::path uninstaller() const { return install_folder() / L"uninstall.exe"; }
    // The copy as the hand-off makes it, named for `original_id`, started.
    test::Process start_copy(DWORD original_id) {
        copy = tmp / (L"VellumoUninstall-" + std::to_wstring(original_id) + L".exe");
        fs::copy_file(uninstaller(), copy);
        return start(copy, L"--uninstall --cleanup --silent", sandbox.wstring());
    }
    void expect_all_gone(test::Process& copy_run) {
        EXPECT_EQ(copy_run.wait(), 0);
        EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(install_folder(), ignored))
            ADD_FAILURE() << "left behind: " << utf8(entry.path().filename());
        EXPECT_FALSE(test::present(install_folder()));
        EXPECT_TRUE(test::eventually([&] { return !test::present(copy); }));
    }

    fs::path copy;
};

// The original has started the copy and is on its way out: until it has
// ended, its file cannot be deleted.
TEST_F(CopyAndOriginal, TheCopyBeginsOnlyOnceItsOriginalHasEnded) {
    HeldProgram original(uninstaller());
    ASSERT_TRUE(original);
    test::Process copy_run = start_copy(original.id());
    ASSERT_TRUE(copy_run);
    // Something that must not happen while the original lives.
    EXPECT_FALSE(test::eventually(
        [&] { return !test::present(install_folder() / L"VellumoCompanion.exe"); },
        std::chrono::seconds(5)));
    original.end();
    expect_all_gone(copy_run);
}

// Another uninstall.exe on its way out, or a scanner reading the file.
TEST_F(CopyAndOriginal, AnUninstallerInUseElsewhereIsRemovedOnceItIsFree) {
    HeldProgram holder(uninstaller());
    ASSERT_TRUE(holder);
    DWORD gone_id = 0;  // the copy's original has ended long ago
    {
        test::Process helper = test::start(test::test_helper(), L"exit 0");
        gone_id = helper.id();
        ASSERT_EQ(helper.wait(), 0);
    }
    test::Process copy_run = start_copy(gone_id);
    ASSERT_TRUE(copy_run);
    // The uninstall has begun, and uninstall.exe comes moments later: it is
    // held a while longer, as a scanner would.
    ASSERT_TRUE(test::eventually(
        [&] { return !test::present(install_folder() / L"VellumoCompanion.exe"); }));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    holder.end();
    expect_all_gone(copy_run);
}

// ---- A copy that ends before it takes the guard -------------------------------------

// A program run with this test as its debugger, and so is every program it
// starts: each new process stops at its start until the test lets it go on,
// as a scanner may stop a new program in the temporary folder, or ends it.
class Debuggee {
public:
    Debuggee(const fs::path& program, const std::wstring& arguments,
             const test::Environment& changes, const fs::path& folder) {
        std::wstring command_line = L"\"" + program.wstring() + L"\" " + arguments;
        std::wstring environment = test::environment_block(changes);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        DebugSetProcessKillOnExit(FALSE);
        if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                           DEBUG_PROCESS | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                           folder.c_str(), &startup, &info_))
            CloseHandle(info_.hThread);
        else
            info_ = {};
    }
    ~Debuggee() {
        detach();
        if (info_.hProcess) {
            if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(info_.hProcess, 99);
            CloseHandle(info_.hProcess);
        }
    }
    Debuggee(const Debuggee&) = delete;
    Debuggee& operator=(const Debuggee&) = delete;
    explicit operator bool() const { return info_.hProcess != nullptr; }
    DWORD id() const { return info_.dwProcessId; }

    // Runs the debuggees on until the first process that the program starts
    // stops at its start; its handle, or null when none came within a minute.
    HANDLE first_child() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!child_.hProcess && std::chrono::steady_clock::now() < deadline) pump(100);
        return child_.hProcess;
    }
    // Lets the debuggees other than the stopped child run until `condition`
    // holds; false when it did not within a minute.
    bool run_until(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return condition();
            pump(50);
        }
        return true;
    }
    // Ends the stopped child, and debugs nothing any more: from here on the
    // program, and whatever it starts, runs on its own.
    void end_child() {
        if (child_.hProcess) TerminateProcess(child_.hProcess, 1);
        detach();
    }
    // How the program ended.
    test::Exit wait() {
        if (!info_.hProcess) return {};
        if (WaitForSingleObject(info_.hProcess, 120000) != WAIT_OBJECT_0)
            return {test::Exit::How::killed, 0};
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return {test::Exit::How::ended, code};
    }

private:
    // Answers one debug event, if one comes within `wait_ms`; the child's
    // start stays unanswered, and the child with it.
    void pump(DWORD wait_ms) {
        DEBUG_EVENT event{};
        if (detached_ || !WaitForDebugEvent(&event, wait_ms)) return;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
            if (event.dwProcessId != info_.dwProcessId && !child_.hProcess) {
                child_.hProcess = event.u.CreateProcessInfo.hProcess;
                child_.dwProcessId = event.dwProcessId;
                child_.dwThreadId = event.dwThreadId;
                return;
            }
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        default: break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    void detach() {
        if (detached_ || !info_.hProcess) return;
        detached_ = true;
        if (child_.hProcess) {
            ContinueDebugEvent(child_.dwProcessId, child_.dwThreadId, DBG_CONTINUE);
            DebugActiveProcessStop(child_.dwProcessId);
        }
        DebugActiveProcessStop(info_.dwProcessId);
    }

    PROCESS_INFORMATION info_{};
    PROCESS_INFORMATION child_{};  // the stopped child; its handle belongs to the debugger
    bool detached_ = false;
};

// The installed uninstall.exe's copy is ended as it appears: the original
// uninstalls in its own process, as the install folder's own uninstall.exe,
// and leaves nothing: it removes itself and the folder once it has ended.
// Without a hand-off the same is true.
TEST_F(CopyAndOriginal, ACopyEndedAsItAppearsLeavesTheJobToTheOriginalWhichLeavesNothing) {
    Debuggee original(uninstaller(), L"--uninstall --silent", environment(sandbox.wstring()), work);
    ASSERT_TRUE(original);
    ASSERT_NE(original.first_child(), nullptr);
    original.end_child();
    EXPECT_EQ(original.wait(), 0);
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_FALSE(test::key_exists(HKEY_CURRENT_USER, uninstall_key));
    EXPECT_TRUE(test::eventually([&] { return !test::present(install_folder()); }))
        << "uninstall.exe stays: " << test::present(uninstaller());
    EXPECT_TRUE(test::eventually([&] { return uninstaller_copies(tmp).empty(); }));
}

// An older setup waits for the guard and takes it the moment the original
// lets go of it for its copy, which is then ended before it takes the guard.
// The original, a window, leaves quietly as any window does while another
// instance runs: it opens no window beside the other one (here a window that
// opened would fail with 3), and the uninstall waits for a later run.
TEST_F(CopyAndOriginal, AnOlderSetupThatTakesTheGuardMeanwhileKeepsTheOriginalFromTheJob) {
    const fs::path held = root / L"held";
    Debuggee original(uninstaller(), L"--uninstall", environment(sandbox.wstring()), work);
    ASSERT_TRUE(original);
    ASSERT_NE(original.first_child(), nullptr);
    test::Process older =
        test::start(test::test_helper(), L"hold Local\\VellumoSetupResolve \"" + held.wstring() + L"\"");
    ASSERT_TRUE(older);
    ASSERT_TRUE(original.run_until([&] { return test::present(held); }));
    original.end_child();
    EXPECT_EQ(original.wait(), 0);
    EXPECT_TRUE(test::present(install_folder() / L"VellumoCompanion.exe"));
    EXPECT_TRUE(test::key_exists(HKEY_CURRENT_USER, uninstall_key));
    EXPECT_TRUE(test::present(uninstaller()));
    EXPECT_TRUE(test::eventually([&] { return uninstaller_copies(tmp).empty(); }));
}

// Typed by hand, --uninstall --cleanup is no copy of a hand-off: it does not
// take over the guard that a hand-off under way keeps for its own copy, and
// says nothing to that hand-off. A window, it leaves quietly.
TEST_F(Program, OnlyTheCopyOfAHandOffClaimsTheHandOver) {
    const HANDLE under_way =
        CreateEventW(nullptr, TRUE, FALSE, L"Local\\VellumoSetupResolve-HandOver");
    ASSERT_NE(under_way, nullptr);
    const fs::path bin = root / L"bin";
    fs::create_directories(bin);
    const std::wstring names[] = {
        L"vellumo-setup.exe",
        // Named for a process that runs no uninstall.exe: this test.
        L"VellumoUninstall-" + std::to_wstring(GetCurrentProcessId()) + L".exe",
    };
    for (const std::wstring& name : names) {
        SCOPED_TRACE(utf8(name));
        fs::copy_file(setup_program(), bin / name, fs::copy_options::overwrite_existing);
        EXPECT_EQ(run(bin / name, L"--uninstall --cleanup"), 0);
        EXPECT_EQ(WaitForSingleObject(under_way, 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the hand-off under way was told it is complete";
    }
    CloseHandle(under_way);
}

// ---- Files that stay -----------------------------------------------------------------

// An editor or a scanner holds a file, or a file is read-only: the uninstall
// says which file stays and keeps what lets it finish later; a read-only file
// goes.
class FilesThatStay : public Program {
protected:
    void SetUp() override {
        Program::SetUp();
        ASSERT_EQ(run(setup_program(), L"--silent"), 0);
        test::write_bytes(settings(), "{}");
    }
    fs::path settings() const { return sandbox / L"Roaming" / L"Vellumo" / L"resolve.json"; }
    bool entry_exists() const { return test::key_exists(HKEY_CURRENT_USER, uninstall_key); }
};

TEST_F(FilesThatStay, AHeldFileEndsTheUninstallAndTheNextRunFinishesIt) {
    const fs::path companion = install_folder() / L"VellumoCompanion.exe";
    const fs::path record = install_folder() / L"install.json";
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    const struct {
        const char* what;
        fs::path held;
        std::vector<fs::path> kept;  // besides the held file
    } cases[] = {
        {"a payload file", companion, {record, uninstaller}},
        {"a settings file", settings(), {record, uninstaller}},
        {"install.json", record, {uninstaller}},
        {"uninstall.exe", uninstaller, {record}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!test::present(companion)) {
            ASSERT_EQ(run(setup_program(), L"--silent"), 0);
            test::write_bytes(settings(), "{}");
        }
        test::HeldFile holder(c.held);
        ASSERT_TRUE(holder);
        EXPECT_EQ(run(setup_program(), L"--uninstall --silent"), 1);
        const json result = read_json(sandbox / L"result.json");
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["error"], "Could not remove " + utf8(c.held) +
                                       ". Close any program that is using it, then try again.");
        EXPECT_TRUE(entry_exists());
        EXPECT_TRUE(test::present(c.held));
        for (const fs::path& file : c.kept) EXPECT_TRUE(test::present(file)) << utf8(file);

        holder.release();
        EXPECT_EQ(run(setup_program(), L"--uninstall --silent"), 0);
        EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
        EXPECT_FALSE(test::present(install_folder()));
        EXPECT_FALSE(test::present(settings()));
        EXPECT_FALSE(entry_exists());
    }
}

TEST_F(FilesThatStay, ReadOnlyFilesGo) {
    for (const fs::path& file : {install_folder() / L"SETUP.md", scripts_folder() / L"Vellumo.py"})
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(run(setup_program(), L"--uninstall --silent"), 0);
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_FALSE(test::present(install_folder()));
    EXPECT_FALSE(test::present(scripts_folder() / L"Vellumo.py"));
    EXPECT_FALSE(entry_exists());
}

// Run as the installed uninstall.exe without a hand-off, the uninstall cannot
// remove its own file, which is no failure: it goes once the program has
// ended, and the install folder with it.
TEST_F(FilesThatStay, TheRunningUninstallerIsNoFailure) {
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    EXPECT_EQ(run(uninstaller, L"--uninstall --cleanup --silent"), 0);
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_FALSE(test::present(install_folder() / L"VellumoCompanion.exe"));
    EXPECT_FALSE(entry_exists());
    EXPECT_TRUE(test::eventually([&] { return !test::present(uninstaller); }));
    EXPECT_TRUE(test::eventually([&] { return !test::present(install_folder()); }));
}

// Another program works in the install folder (its current folder), so the
// emptied folder cannot go: the uninstall is not done and keeps what a retry
// needs, and once the program has ended the next run finishes the job.
TEST_F(FilesThatStay, AnInstallFolderThatAnotherProgramWorksInEndsTheUninstall) {
    std::optional<test::Process> other;
    other.emplace(test::start(test::test_helper(), L"sleep 600000", {}, install_folder()));
    ASSERT_TRUE(*other);
    EXPECT_EQ(run(setup_program(), L"--uninstall --silent"), 1);
    EXPECT_EQ(read_json(sandbox / L"result.json")["error"],
              "Could not remove " + utf8(install_folder()) +
                  ". Close any program that is using it, then try again.");
    EXPECT_TRUE(entry_exists());
    EXPECT_TRUE(test::present(install_folder() / L"uninstall.exe"));
    EXPECT_FALSE(test::present(install_folder() / L"VellumoCompanion.exe"));

    other.reset();  // ended
    EXPECT_EQ(run(setup_program(), L"--uninstall --silent"), 0);
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_FALSE(test::present(install_folder()));
    EXPECT_FALSE(entry_exists());
}

// A log reader holds the earlier result.json open: this run could not put its
// own in its place, so it does no job and says 1; once let go, a run reports.
TEST_F(FilesThatStay, AHeldEarlierResultKeepsASilentRunFromItsJob) {
    const fs::path result = sandbox / L"result.json";
    const std::string earlier = R"({"error": "", "notes": [], "ok": false})";
    test::write_bytes(result, earlier);
    test::HeldFile reader(result);
    ASSERT_TRUE(reader);
    EXPECT_EQ(run(setup_program(), L"--uninstall --silent"), 1);
    EXPECT_TRUE(test::holds(result, earlier));
    EXPECT_TRUE(test::present(install_folder() / L"VellumoCompanion.exe")) << "the job ran";
    reader.release();
    EXPECT_EQ(run(setup_program(), L"--uninstall --silent"), 0);
    EXPECT_EQ(read_json(result)["ok"], true);
    EXPECT_FALSE(test::present(install_folder()));
}

// The install folder moved elsewhere with a link left in its place: nothing
// behind it is removed, and the uninstall says so and keeps its entry. (Wine
// cannot take such a link away again; the Linux tests finish the job.)
TEST_F(FilesThatStay, AnInstallFolderBehindALinkEndsTheUninstallUntilItIsBack) {
    const fs::path moved = root / L"moved";
    fs::rename(install_folder(), moved);
    ASSERT_TRUE(test::make_unix_link(moved, install_folder()));
    EXPECT_EQ(run(setup_program(), L"--uninstall --silent"), 1);
    EXPECT_EQ(read_json(sandbox / L"result.json")["error"],
              json("A link is in the way of VellumoCompanion.exe."));
    EXPECT_TRUE(entry_exists());
    for (const wchar_t* name : {L"VellumoCompanion.exe", L"SETUP.md", L"install.json",
                                L"uninstall.exe"})
        EXPECT_TRUE(test::present(moved / name)) << utf8(moved / name);
}

// A scanner reading the earlier uninstall.exe holds it for a moment while the
// install replaces it.
TEST_F(FilesThatStay, AReinstallWaitsForAHeldUninstaller) {
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    test::write_bytes(uninstaller, "an earlier uninstaller");
    test::HeldFile holder(uninstaller);
    ASSERT_TRUE(holder);
    test::Process install = start(setup_program(), L"--silent", sandbox.wstring());
    // The new copy is written and waits to take the earlier one's place.
    EXPECT_TRUE(test::eventually(
        [&] { return test::present(install_folder() / L"uninstall.exe.vellumo-new"); }));
    holder.release();
    EXPECT_EQ(install.wait(), 0);
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_TRUE(test::holds(uninstaller, read_bytes(setup_program())));
}

TEST_F(FilesThatStay, ALinkAtTheUninstallerIsReportedAsALink) {
    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    const fs::path elsewhere = root / L"elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(fs::remove(uninstaller));
    ASSERT_TRUE(test::make_unix_link(elsewhere, uninstaller));
    EXPECT_EQ(run(setup_program(), L"--silent"), 1);
    EXPECT_EQ(read_json(sandbox / L"result.json")["error"],
              json("A link is in the way of uninstall.exe."));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A user whose name holds a % has it in the temporary folder's path, which
// the command that deletes the copy must not expand.
TEST_F(Program, TheHandedOffCopyDeletesItselfFromAFolderWithAPercentSign) {
    ASSERT_EQ(run(setup_program(), L"--silent"), 0);
    const fs::path percent_tmp = root / L"Ann%USERNAME%100%";
    fs::create_directories(percent_tmp);
    fs::remove(sandbox / L"result.json");
    test::Process first = test::start(install_folder() / L"uninstall.exe", L"--uninstall --silent",
                                      {{L"VELLUMO_SETUP_SANDBOX", sandbox.wstring()},
                                       {L"TMP", percent_tmp.wstring()},
                                       {L"TEMP", percent_tmp.wstring()}},
                                      work);
    const fs::path copy = percent_tmp / (L"VellumoUninstall-" + std::to_wstring(first.id()) + L".exe");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_TRUE(test::eventually([&] { return test::present(sandbox / L"result.json"); }));
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], true);
    EXPECT_TRUE(test::eventually([&] { return !test::present(copy); }));
    EXPECT_TRUE(fs::is_empty(percent_tmp));
}

// Ids above the largest process id: no process has one.
std::wstring copy_name_without_process(int n) {
    return L"VellumoUninstall-" + std::to_wstring(4294967295u - n) + L".exe";
}

// Uninstaller copies that earlier hand-offs left in the temporary folder go
// with the next hand-off; a copy that still runs, and whatever else is
// there, stays. (Wine 8, as Windows, refuses to delete a running program's
// file, so the running copy would stay without the look at the processes.)
TEST_F(Program, AHandOffRemovesTheCopiesThatNoProcessRuns) {
    ASSERT_EQ(run(setup_program(), L"--silent"), 0);
    fs::remove(sandbox / L"result.json");
    const std::string program = read_bytes(setup_program());

    struct Case {
        const char* what;
        std::wstring name;
        bool stays;
    };
    const Case cases[] = {
        {"a copy killed before it deleted itself", copy_name_without_process(0), false},
        {"a copy part-written when its original was killed", copy_name_without_process(1), false},
        {"a read-only copy", copy_name_without_process(2), false},
        {"a folder at a copy's name", copy_name_without_process(3), true},
        {"another program", L"VellumoCompanion.exe", true},
    };
    test::write_bytes(tmp / cases[0].name, program);
    test::write_bytes(tmp / cases[1].name, program.substr(0, 4096));
    test::write_bytes(tmp / cases[2].name, program);
    SetFileAttributesW((tmp / cases[2].name).c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directory(tmp / cases[3].name);
    test::write_bytes(tmp / cases[4].name, program);
    // A copy that runs, whatever its name says.
    const fs::path running = tmp / copy_name_without_process(4);
    fs::copy_file(test::test_helper(), running);
    test::Process copy = test::start(running, L"sleep 600000");
    ASSERT_TRUE(copy);

    EXPECT_EQ(run(install_folder() / L"uninstall.exe", L"--uninstall --silent"), 0);
    ASSERT_TRUE(test::eventually([&] { return read_json(sandbox / L"result.json")["ok"] == true; }));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(test::present(tmp / c.name), c.stays);
    }
    EXPECT_TRUE(test::present(running)) << "a copy that still runs stays";
}

// ---- Planted DLLs ------------------------------------------------------------------

// A downloads folder may hold anything: a DLL named as one that the program
// loads at run time is never loaded from beside it (wine.sh has Wine prefer
// such files to its own DLLs, as Windows does).
TEST_F(Program, DllsPlantedBesideTheProgramAreNeverLoaded) {
    const fs::path downloads = root / L"Downloads";
    fs::create_directories(downloads);
    fs::copy_file(setup_program(), downloads / L"vellumo-setup.exe");
    const char* const planted[] = {"cabinet.dll", "bcrypt.dll", "dwmapi.dll", "WebView2Loader.dll"};
    for (const char* name : planted) fs::copy_file(windows_path(PLANTED_DLL_PATH), downloads / name);

    EXPECT_EQ(run(downloads / L"vellumo-setup.exe", L"--check"), 0);
    EXPECT_EQ(read_json(sandbox / L"check.json")["payloadValid"], true);
    EXPECT_EQ(run(downloads / L"vellumo-setup.exe", L""), 3);
    for (const char* name : planted)
        EXPECT_FALSE(test::present(downloads / (std::string(name) + ".loaded"))) << name;

    // The mark is real: a program that looks beside itself loads it.
    const fs::path looking = downloads / L"test_helper.exe";
    fs::copy_file(test::test_helper(), looking);
    EXPECT_EQ(run(looking, L"load bcrypt.dll"), 0);
    EXPECT_TRUE(test::present(downloads / L"bcrypt.dll.loaded"));
}

// ---- Links in the install's way ------------------------------------------------------

// A link anywhere below the known folder: the install refuses it and writes
// nothing where it leads.
class LinkInTheWay : public Program {
protected:
    void expect_refused(const fs::path& link) {
        const fs::path elsewhere = root / L"elsewhere";
        fs::create_directories(elsewhere);
        fs::create_directories(link.parent_path());
        ASSERT_TRUE(test::make_unix_link(elsewhere, link));

        EXPECT_EQ(run(setup_program(), L"--silent"), 1);
        EXPECT_EQ(read_json(sandbox / L"result.json")["error"],
                  json("A link is in the way of Vellumo for DaVinci Resolve."));
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
};

TEST_F(LinkInTheWay, AtTheInstallFolder) { expect_refused(install_folder()); }

TEST_F(LinkInTheWay, FurtherUp) { expect_refused(sandbox / L"Local" / L"Programs"); }

// The handles this process holds, by value.
std::vector<HANDLE> open_handles() {
    std::vector<HANDLE> open;
    for (ULONG_PTR value = 4; value < 0x1000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            open.push_back(reinterpret_cast<HANDLE>(value));
    }
    return open;
}

// Making a link leaves every handle of the test open. Wine reports a Unix
// program started with stale handle values of an earlier start: taken for
// ln's and closed, one of them is a file of the test after these steps.
TEST_F(LinkInTheWay, IsMadeWithoutClosingAHandleOfTheTest) {
    const std::vector<HANDLE> before = open_handles();
    const fs::path outside = root / L"outside";
    test::write_bytes(outside / L"keep.txt", "precious");
    fs::create_directories(install_folder());
    ASSERT_TRUE(test::make_unix_link(outside, install_folder() / L"planted"));
    for (const HANDLE handle : before) {
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(handle, &flags)) << "closed: " << handle;
    }
}

// Links planted at the temporary files' names lead to a folder: Wine shows a
// Unix link to a file as a plain file (and deletes the file it leads to when
// asked to delete the link), so only links to folders stand for Windows'
// reparse points here. Wine cannot remove such a link either (Windows can,
// and goes on), so the install may fail; it never writes through one.
TEST_F(Program, TemporaryFilesAreNeverWrittenThroughAPlantedLink) {
    const fs::path outside = root / L"outside";
    test::write_bytes(outside / L"keep.txt", "precious");
    fs::create_directories(install_folder());
    fs::create_directories(scripts_folder());
    for (const fs::path& temporary : {install_folder() / L"VellumoCompanion.exe.vellumo-new",
                                      install_folder() / L"SETUP.md.vellumo-new",
                                      scripts_folder() / L"Vellumo.py.vellumo-new"})
        ASSERT_TRUE(test::make_unix_link(outside, temporary));

    const test::Exit code = run(setup_program(), L"--silent");
    EXPECT_TRUE(test::holds(outside / L"keep.txt", "precious"));
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(outside)) entries.push_back(entry.path());
    EXPECT_EQ(entries, std::vector<fs::path>{outside / L"keep.txt"});
    EXPECT_EQ(read_json(sandbox / L"result.json")["ok"], code == 0);
}

}  // namespace
}  // namespace vellumo
