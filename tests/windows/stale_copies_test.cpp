// Uninstaller copies that earlier hand-offs left in the temporary folder go
// with the next hand-off; a copy that still runs, and whatever else is
// there, stays. (Wine 8, as Windows, refuses to delete a running program's
// file, so the running copy would stay without the look at the processes.)
#include <nlohmann/json.hpp>

#include <string>

#include "windows/wine_world.hpp"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::windows_path;

const std::wstring sandbox_key = L"Software\\Vellumo\\SetupSandbox";

fs::path setup_program() { return windows_path(VELLUMO_SETUP_PATH); }

// Ids above the largest process id: no process has one.
std::wstring copy_name_without_process(int n) {
    return L"VellumoUninstall-" + std::to_wstring(4294967295u - n) + L".exe";
}

class StaleCopies : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(sandbox);
        fs::create_directories(tmp);
        RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_key.c_str());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_key.c_str()); }

    // `program` with the sandbox and this test's own temporary folder.
    test::Process start(const fs::path& program, const std::wstring& arguments) {
        return test::start(program, arguments,
                           {{L"VELLUMO_SETUP_SANDBOX", sandbox.wstring()},
                            {L"TMP", tmp.wstring()},
                            {L"TEMP", tmp.wstring()}},
                           root);
    }
    fs::path install_folder() const {
        return sandbox / L"Local" / L"Programs" / L"Vellumo for DaVinci Resolve";
    }
    bool result_is_ok() const {
        const nlohmann::json result =
            nlohmann::json::parse(read_bytes(sandbox / L"result.json"), nullptr, false);
        return result.is_object() && result.value("ok", false);
    }

    const fs::path root = test::fresh_folder();
    const fs::path sandbox = root / L"sandbox";
    const fs::path tmp = root / L"tmp";
};

TEST_F(StaleCopies, AHandOffRemovesTheCopiesThatNoProcessRuns) {
    ASSERT_EQ(start(setup_program(), L"--silent").wait(), 0);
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

    EXPECT_EQ(start(install_folder() / L"uninstall.exe", L"--uninstall --silent").wait(), 0);
    ASSERT_TRUE(test::eventually([&] { return result_is_ok(); }));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(test::present(tmp / c.name), c.stays);
    }
    EXPECT_TRUE(test::present(running)) << "a copy that still runs stays";
}

}  // namespace
}  // namespace vellumo
