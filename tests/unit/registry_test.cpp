/*
 * Tests the engine's registry layer, which stores each hive in an SQLite file. It covers the
 * engine's string, DWORD and tree-delete operations and how sandbox mode rewrites current-user
 * paths. It also checks the platform calls underneath for reads, names, enumeration and deletes,
 * and where the hive files are placed from environment variables. Other tests cover files that are
 * foreign, misplaced or locked by another connection. Registry tests start each case with sandbox
 * mode cleared. The HeldStore tests route writes through a counting system object and an SQLite
 * VFS that counts its sleeps, so that waits for a held store can be measured.
 */
#include "engine/registry.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/install.hpp"
#include "engine/install_record.hpp"
#include "engine/product_info.hpp"
#include "engine/uninstall.hpp"
#include "hermetic_env.hpp"
#include "registry_fixture.hpp"
#include "sandbox_fixture.hpp"

namespace vellumo {
namespace {

namespace fs = std::filesystem;
namespace store = platform::registry_store;
using platform::os;
using platform::RegistryType;
using test::read_registry_value;
using test::string_data;
using test::write_registry_dword;
using test::write_registry_string;
using Bytes = std::vector<std::uint8_t>;

// Short names for the two hives; the engine's write operations take no root, and the tests read
// their results back from the current-user hive.
constexpr auto hkcu = RegistryRoot::current_user;
constexpr auto hklm = RegistryRoot::local_machine;
// Type codes as stored with each value, matching the Windows registry's numbering for string and
// DWORD values, so raw reads can be checked against them.
constexpr std::uint32_t reg_sz = 1;
constexpr std::uint32_t reg_dword = 4;
// The prefix that sandbox mode puts before current-user key paths; the effective-path test checks
// that it equals sandbox_registry_prefix, which is 30 units long.
const std::u16string sandbox_key = u"Software\\Vellumo\\SetupSandbox\\";

// Returns the file's bytes unchanged, or an empty string if the file cannot be opened; the tests
// use it to prove that an operation left a file byte for byte as it was.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Parent folders are made first so that a stray file can be placed where a hive file is expected
// before any store exists.
void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A value through the platform's own read, with its success.
struct Read {
    bool ok;
    std::u16string text;
    bool operator==(const Read&) const = default;
};

// text starts as a marker rather than empty, so a comparison with an empty expected text proves
// that the platform read cleared it rather than leaving it alone; 2048 bytes is the buffer size
// the engine's string rules are checked against.
Read get(RegistryRoot root, std::u16string_view key, std::u16string_view name,
         std::size_t buffer_bytes = 2048) {
    Read r{false, u"untouched"};
    r.ok = os().registry_get_string(root, key, name, buffer_bytes, r.text);
    return r;
}

// A raw platform write that reports success, unlike the engine's operations, which return nothing.
bool put(RegistryRoot root, std::u16string_view key, std::u16string_view name,
         std::u16string_view text) {
    return os().registry_set_value(root, key, name, RegistryType::string, string_data(text));
}

// Asks for index 0, 1, 2 and so on until the platform returns false, so enumeration stops at the
// first index it cannot read, even if later indices exist; tests that need to look past such a gap
// call registry_enum_subkey directly.
std::vector<std::u16string> enumerate(RegistryRoot root, std::u16string_view key,
                                      std::size_t capacity = 128) {
    std::vector<std::u16string> names;
    std::u16string name;
    for (std::uint32_t i = 0; os().registry_enum_subkey(root, key, i, capacity, name); ++i)
        names.push_back(name);
    return names;
}

class Registry : public ::testing::Test {
protected:
    // sandbox_root is shared state that the engine reads on every call; an empty path means
    // sandbox mode is off, and clearing it again in TearDown keeps a sandboxed test from affecting
    // the next one.
    void SetUp() override { sandbox_root.clear(); }
    void TearDown() override { sandbox_root.clear(); }

    // A non-empty sandbox_root is what turns sandbox mode on; its location only has to be inside
    // the test's own environment.
    void sandbox() { sandbox_root = env.root() / "sandbox"; }
    static fs::path user_file() { return store::hive_file(hkcu); }
    static fs::path machine_file() { return store::hive_file(hklm); }

    test::HermeticEnv env;
};

// ---- The engine's four operations ---------------------------------------------

TEST_F(Registry, StringWriteCreatesKeyAndParentsAndStoresTerminator) {
    // The parent keys, Software included, do not exist beforehand, so this one call must create
    // the whole chain.
    reg_set_string(u"Software\\A", u"N", u"x");

    const auto value = read_registry_value(hkcu, u"Software\\A", u"N");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, reg_sz);
    // One UTF-16 unit stored little-endian, 'x' then 0, followed by a two-byte null terminator, so
    // four bytes in total.
    EXPECT_EQ(value->data, (Bytes{'x', 0, 0, 0}));
    EXPECT_TRUE(os().registry_key_exists(hkcu, u"Software"));
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u"N"), u"x");
}

TEST_F(Registry, SandboxMovesCurrentUserWritesBelowTheSandboxKey) {
    sandbox();
    reg_set_string(u"Software\\A", u"N", u"x");
    reg_set_dword(u"Software\\A", u"D", 7);

    EXPECT_TRUE(read_registry_value(hkcu, sandbox_key + u"Software\\A", u"N"));
    EXPECT_TRUE(read_registry_value(hkcu, sandbox_key + u"Software\\A", u"D"));
    // The unprefixed key is never created, so the engine's own read of the same path must be
    // resolving through the sandbox prefix.
    EXPECT_FALSE(os().registry_key_exists(hkcu, u"Software\\A"));
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u"N"), u"x");
}

TEST_F(Registry, SandboxMovesCurrentUserReadsButNeverMachineReads) {
    ASSERT_TRUE(write_registry_string(hkcu, u"Software\\K", u"V", u"user"));
    ASSERT_TRUE(write_registry_string(hkcu, sandbox_key + u"Software\\K", u"V", u"sandboxed"));
    ASSERT_TRUE(write_registry_string(hklm, u"Software\\K", u"V", u"machine"));
    // This prefixed machine value exists only so the last check can show that sandbox mode never
    // rewrites machine paths: the machine read still returns "machine", not "moved".
    ASSERT_TRUE(write_registry_string(hklm, sandbox_key + u"Software\\K", u"V", u"moved"));

    EXPECT_EQ(reg_get_string(hkcu, u"Software\\K", u"V"), u"user");
    EXPECT_EQ(reg_get_string(hklm, u"Software\\K", u"V"), u"machine");
    sandbox();
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\K", u"V"), u"sandboxed");
    EXPECT_EQ(reg_get_string(hklm, u"Software\\K", u"V"), u"machine");
}

TEST_F(Registry, EffectiveKeyPathPrefixesOnlyCurrentUserInSandboxMode) {
    struct Case {
        RegistryRoot root;
        bool sandboxed;
        std::u16string expected;
    };
    const Case cases[] = {
        {hkcu, false, u"Software\\A"},
        {hkcu, true, u"Software\\Vellumo\\SetupSandbox\\Software\\A"},
        {hklm, false, u"Software\\A"},
        {hklm, true, u"Software\\A"},
    };
    for (const auto& c : cases) {
        // Each case sets sandbox_root itself, so the cases do not depend on the order in which
        // they run.
        sandbox_root = c.sandboxed ? env.root() / "sandbox" : fs::path();
        EXPECT_EQ(effective_key_path(c.root, u"Software\\A"), c.expected)
            << (c.root == hkcu ? "HKCU" : "HKLM") << (c.sandboxed ? " sandboxed" : "");
    }
    // Eight units for Software, seven for the vendor name, twelve for SetupSandbox and three
    // backslashes make 30.
    EXPECT_EQ(std::u16string_view(sandbox_registry_prefix).size(), 30u);
}

TEST_F(Registry, EmptyTextIsTwoBytesAndEmptyNameIsTheDefaultValue) {
    reg_set_string(u"Software\\A", u"Empty", u"");
    // An empty value name addresses the key's default value, which is kept apart from the named
    // values written around it.
    reg_set_string(u"Software\\A", u"", u"default");
    reg_set_string(u"Software\\A", u"Named", u"named");

    const auto empty = read_registry_value(hkcu, u"Software\\A", u"Empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, reg_sz);
    EXPECT_EQ(empty->data, (Bytes{0, 0}));
    // The platform read accepts a two-byte value that holds only the terminator and reports
    // success with empty text, so an empty string is not taken for a failure.
    EXPECT_EQ(get(hkcu, u"Software\\A", u"Empty"), (Read{true, u""}));
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u""), u"default");
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u"Named"), u"named");
}

TEST_F(Registry, DwordIsFourLittleEndianBytesAndReplacesAString) {
    reg_set_string(u"Software\\A", u"Size", u"text first");
    // A value already stored as a string is overwritten in place by the DWORD of the same name;
    // the type changes along with the data.
    reg_set_dword(u"Software\\A", u"Size", 0x12345678);

    const auto value = read_registry_value(hkcu, u"Software\\A", u"Size");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, reg_dword);
    // 0x12345678 is stored least significant byte first: 0x78, 0x56, 0x34, 0x12.
    EXPECT_EQ(value->data, (Bytes{0x78, 0x56, 0x34, 0x12}));
}

TEST_F(Registry, DeleteKeyTreeRemovesTheKeyItsValuesAndSubkeysOnly) {
    reg_set_string(u"Software\\Vendor", u"Keep", u"parent");
    reg_set_string(u"Software\\Vendor\\App", u"", u"default");
    reg_set_dword(u"Software\\Vendor\\App", u"Size", 1);
    reg_set_string(u"Software\\Vendor\\App\\Sub\\Deeper", u"N", u"deep");
    // Application shares the prefix App, so this sibling proves that the delete matches whole key
    // names and not string prefixes.
    reg_set_string(u"Software\\Vendor\\Application", u"N", u"sibling");

    reg_delete_key_tree(u"Software\\Vendor\\App");

    EXPECT_FALSE(os().registry_key_exists(hkcu, u"Software\\Vendor\\App"));
    EXPECT_FALSE(os().registry_key_exists(hkcu, u"Software\\Vendor\\App\\Sub"));
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\Vendor", u"Keep"), u"parent");
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\Vendor\\Application", u"N"), u"sibling");
    // Only the sibling is left under the parent, so the deleted subtree has gone from the
    // enumeration as well.
    EXPECT_EQ(enumerate(hkcu, u"Software\\Vendor"), std::vector<std::u16string>{u"Application"});

    // Made again, the key starts empty.
    reg_set_string(u"Software\\Vendor\\App", u"Other", u"new");
    // The re-created key has no default value even though the old one had one, so nothing from
    // before the delete comes back.
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\Vendor\\App", u""), u"");
    EXPECT_TRUE(enumerate(hkcu, u"Software\\Vendor\\App").empty());
}

TEST_F(Registry, DeleteKeyTreeOfAMissingKeyChangesNothing) {
    // Run before any write, when no hive file exists yet, so the test can check that deleting
    // something absent does not create the store.
    reg_delete_key_tree(u"Software\\Missing");
    EXPECT_FALSE(fs::exists(user_file())) << "a delete must not create the store";

    reg_set_string(u"Software\\Present", u"N", u"v");
    // The file's full contents are taken as the baseline, so any rewrite of the store would show
    // up, even one that leaves the values the same.
    const std::string before = read_file(user_file());
    reg_delete_key_tree(u"Software\\Missing");
    EXPECT_EQ(read_file(user_file()), before);
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\Present", u"N"), u"v");
}

TEST_F(Registry, DeleteKeyTreeInSandboxModeLeavesTheRealKey) {
    ASSERT_TRUE(write_registry_string(hkcu, u"Software\\A", u"N", u"real"));
    sandbox();
    // With sandbox mode on, this write lands under the sandbox prefix, while the real key written
    // above stays outside it.
    reg_set_string(u"Software\\A", u"N", u"sandboxed");

    reg_delete_key_tree(u"Software\\A");

    EXPECT_FALSE(os().registry_key_exists(hkcu, sandbox_key + u"Software\\A"));
    // Only the deleted key goes; the sandbox parents created by the write stay behind, and the
    // unsandboxed platform read still finds the real value.
    EXPECT_TRUE(os().registry_key_exists(hkcu, u"Software\\Vellumo\\SetupSandbox\\Software"));
    EXPECT_EQ(get(hkcu, u"Software\\A", u"N"), (Read{true, u"real"}));
}

// Takes the 2048-byte read buffer at its limit: 1023 units plus a terminator are 2048 bytes, while
// 1024 units plus a terminator are 2050 bytes and do not fit.
TEST_F(Registry, StringOfExactly1023UnitsIsReadWholeAnd1024ReadsEmpty) {
    const std::u16string fits(1023, u'a');
    const std::u16string too_long(1024, u'b');
    reg_set_string(u"Software\\A", u"Fits", fits);
    reg_set_string(u"Software\\A", u"TooLong", too_long);

    // The write stores 1023 two-byte units plus the two-byte terminator, so the stored data is
    // 2048 bytes.
    EXPECT_EQ(read_registry_value(hkcu, u"Software\\A", u"Fits")->data.size(), 2048u);
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u"Fits"), fits);
    // A string that does not fit is returned as an empty string rather than cut short.
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u"TooLong"), u"");
}

TEST_F(Registry, GetStringFailsOnWhatIsNotAFittingStringValue) {
    ASSERT_TRUE(write_registry_dword(hkcu, u"Software\\A", u"Dword", 0x41));
    ASSERT_TRUE(write_registry_string(hkcu, u"Software\\A", u"Present", u"v"));

    struct Case {
        const char* what;
        std::u16string key;
        std::u16string name;
    };
    const Case cases[] = {
        {"a DWORD value", u"Software\\A", u"Dword"},
        {"a missing value", u"Software\\A", u"Absent"},
        {"the missing default value", u"Software\\A", u""},
        {"a missing key", u"Software\\B", u"Present"},
        {"a value of the parent's name below it", u"Software\\A\\Present", u"Present"},
    };
    for (const auto& c : cases) {
        // In every case the read fails and the output text is cleared rather than left as it was.
        EXPECT_EQ(get(hkcu, c.key, c.name), (Read{false, u""})) << c.what;
        EXPECT_EQ(reg_get_string(hkcu, c.key, c.name), u"") << c.what;
    }
}

TEST_F(Registry, GetStringOfAMissingStoreIsEmptyAndCreatesNothing) {
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u"N"), u"");
    EXPECT_EQ(reg_get_string(hklm, u"Software\\A", u"N"), u"");
    EXPECT_FALSE(fs::exists(user_file().parent_path()));
    EXPECT_FALSE(fs::exists(machine_file().parent_path()));
}

// ---- The stand-in's string read: RegGetValueW with RRF_RT_REG_SZ ----------------

TEST_F(Registry, StringReadFollowsTheBufferAndTerminatorRules) {
    // Builds count UTF-16 'a' units in little-endian byte order, with 'a' in the low byte and 0 in
    // the high byte, and can append a two-byte terminator.
    const auto units = [](std::size_t count, bool terminated) {
        Bytes data(count * 2, 'a');
        // Every odd index is the high byte of a unit and is set to zero.
        for (std::size_t i = 1; i < data.size(); i += 2) data[i] = 0;
        if (terminated) data.insert(data.end(), 2, 0);
        return data;
    };
    struct Case {
        const char* what;
        Bytes data;
        Read expected;
    };
    const Case cases[] = {
        {"1023 units and terminator", units(1023, true), {true, std::u16string(1023, u'a')}},
        {"1024 units and terminator", units(1024, true), {false, u""}},
        {"1023 units, no terminator: one is added and fits", units(1023, false),
         {true, std::u16string(1023, u'a')}},
        {"1024 units, no terminator: the added one does not fit", units(1024, false),
         {false, u""}},
        {"no bytes at all", {}, {true, u""}},
        {"text up to the first null unit", {'a', 0, 'b', 0, 0, 0, 'c', 0, 0, 0}, {true, u"ab"}},
        {"units beyond the basic plane", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, {true, u"\U0001F600"}},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same value, so a failing case cannot leave data behind for the
        // next one.
        ASSERT_TRUE(test::write_registry_value(hkcu, u"Software\\A", u"N", reg_sz, c.data));
        EXPECT_EQ(get(hkcu, u"Software\\A", u"N"), c.expected) << c.what;
    }
}

// ---- Names, paths and enumeration --------------------------------------------------

TEST_F(Registry, KeyAndValueNamesIgnoreLetterCase) {
    // The path holds non-ASCII letters, so the case-insensitive matching below is checked beyond
    // ASCII.
    ASSERT_TRUE(put(hkcu, u"Software\\MixedCase\\\u00c4rger\\\u0414om", u"ValueName", u"v"));

    struct Case {
        const char* what;
        std::u16string key;
        std::u16string name;
        bool found;
    };
    const Case cases[] = {
        {"as written", u"Software\\MixedCase\\\u00c4rger\\\u0414om", u"ValueName", true},
        {"upper case", u"SOFTWARE\\MIXEDCASE\\\u00c4RGER\\\u0414OM", u"VALUENAME", true},
        {"lower case, Latin-1 and Cyrillic too", u"software\\mixedcase\\\u00e4rger\\\u0434om",
         u"valuename", true},
        {"a different letter", u"Software\\MixedCase\\Arger\\\u0414om", u"ValueName", false},
        {"a different value", u"Software\\MixedCase\\\u00c4rger\\\u0414om", u"ValueNames", false},
    };
    // A lookup that finds nothing gives the same failure result as any other failed read: not ok,
    // with empty text.
    for (const auto& c : cases)
        EXPECT_EQ(get(hkcu, c.key, c.name), (c.found ? Read{true, u"v"} : Read{false, u""}))
            << c.what;
}

TEST_F(Registry, NamesKeepTheCaseTheyWereCreatedWith) {
    ASSERT_TRUE(put(hkcu, u"Software\\Python\\PythonCore\\3.12-arm", u"N", u"first"));
    // This upper-cased path reaches the existing key and keeps its original spelling; value name n
    // matches N and replaces its data rather than adding a second value.
    ASSERT_TRUE(put(hkcu, u"SOFTWARE\\PYTHON\\PYTHONCORE\\3.12-ARM", u"n", u"second"));
    ASSERT_TRUE(put(hkcu, u"SOFTWARE\\PYTHON\\PYTHONCORE\\3.13-ARM", u"N", u"third"));

    // At the hive root there is still only the one Software key, so the upper-cased writes made no
    // duplicate parents.
    EXPECT_EQ(enumerate(hkcu, u""), std::vector<std::u16string>{u"Software"});
    // The new 3.13-ARM key keeps the case it was created with, while 3.12-arm keeps its first
    // spelling.
    EXPECT_EQ(enumerate(hkcu, u"software\\python\\pythoncore"),
              (std::vector<std::u16string>{u"3.12-arm", u"3.13-ARM"}));
    EXPECT_EQ(get(hkcu, u"Software\\Python\\PythonCore\\3.12-arm", u"N"),
              (Read{true, u"second"}));
}

TEST_F(Registry, SubkeysEnumerateInUpperCasedNameOrder) {
    for (const auto* name : {u"b", u"C", u"a", u"3.9", u"3.10", u"_x", u"Zeta"})
        ASSERT_TRUE(test::create_registry_key(hkcu, u"Software\\Python\\PythonCore\\" +
                                                        std::u16string(name)));

    // Upper-cased, 'a' (0x41) comes before '_' (0x5F) although 0x61 would not.
    const std::vector<std::u16string> sorted{u"3.10", u"3.9", u"a", u"b", u"C", u"Zeta", u"_x"};
    // After upper-casing, '1' (0x31) sorts before '9' (0x39), so 3.10 comes before 3.9; Z (0x5A)
    // sorts before '_' (0x5F), so _x comes last.
    EXPECT_EQ(enumerate(hkcu, u"Software\\Python\\PythonCore"), sorted);
    std::u16string name = u"untouched";
    // Index 7 is one past the seven subkeys, and a missing parent key fails at index 0.
    EXPECT_FALSE(os().registry_enum_subkey(hkcu, u"Software\\Python\\PythonCore", 7, 128, name));
    EXPECT_FALSE(os().registry_enum_subkey(hkcu, u"Software\\Missing", 0, 128, name));

    // The key was created as lower-case a; deleting it by upper-case A removes it, so deletes
    // match names without regard to case.
    ASSERT_TRUE(os().registry_delete_key(hkcu, u"Software\\Python\\PythonCore\\A"));
    EXPECT_EQ(enumerate(hkcu, u"Software\\Python\\PythonCore"),
              (std::vector<std::u16string>{u"3.10", u"3.9", u"b", u"C", u"Zeta", u"_x"}));
}

TEST_F(Registry, EnumerationReadsNamesShorterThanTheBufferOnly) {
    // A capacity of 128 units includes the terminator, so a 127-unit name is the longest that can
    // be read and a 128-unit name fails.
    const std::u16string longest_read = u"a" + std::u16string(126, u'x');  // 127 units
    const std::u16string too_long = u"b" + std::u16string(127, u'x');      // 128 units
    for (const auto& name : {longest_read, too_long, std::u16string(u"c")})
        ASSERT_TRUE(test::create_registry_key(hkcu, u"Software\\Enum\\" + name));

    struct Case {
        std::uint32_t index;
        bool ok;
        std::u16string name;
    };
    // Index 1 is the 128-unit name, which fails, yet index 2 still reads; enumerate() would stop
    // at index 1, so the indices are called directly.
    const Case cases[] = {{0, true, longest_read}, {1, false, u""}, {2, true, u"c"}};
    for (const auto& c : cases) {
        std::u16string name;
        EXPECT_EQ(os().registry_enum_subkey(hkcu, u"Software\\Enum", c.index, 128, name), c.ok)
            << c.index;
        if (c.ok) {
            EXPECT_EQ(name, c.name) << c.index;
        }
    }
}

TEST_F(Registry, KeyPathForms) {
    struct Case {
        const char* what;
        std::u16string path;
        bool accepted;
        std::u16string read_as;  // where the value is then found
    };
    // Where a form is refused, read_as names the key that would have been meant, and the read
    // there must fail, which shows a refused write creates nothing.
    const Case cases[] = {
        {"a trailing backslash is ignored", u"Software\\P\\", true, u"Software\\P"},
        {"the path ends at a null unit", std::u16string(u"Software\\Q\0Other", 16), true,
         u"Software\\Q"},
        {"the empty path is the hive itself", u"", true, u""},
        {"a leading backslash", u"\\Software\\R", false, u"Software\\R"},
        {"an empty component", u"Software\\\\S", false, u"Software\\S"},
        {"two trailing backslashes", u"Software\\T\\\\", false, u"Software\\T"},
        {"a name of 256 units", u"Software\\" + std::u16string(256, u'u'), false, u"Software"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(put(hkcu, c.path, u"Form", u"v"), c.accepted) << c.what;
        EXPECT_EQ(get(hkcu, c.read_as, u"Form").ok, c.accepted) << c.what;
    }
    // Key names are limited to 255 units; a 256-unit name was refused above.
    EXPECT_TRUE(put(hkcu, u"Software\\" + std::u16string(255, u'u'), u"N", u"v"));
}

TEST_F(Registry, DeleteTreeEmptiesTheKeyButKeepsIt) {
    ASSERT_TRUE(put(hkcu, u"Software\\A", u"Own", u"v"));
    ASSERT_TRUE(put(hkcu, u"Software\\A\\B\\C", u"N", u"v"));

    // Unlike the engine's tree delete, the platform call keeps the key itself and removes only its
    // values and subkeys; the lower-case path still matches.
    EXPECT_TRUE(os().registry_delete_tree(hkcu, u"software\\a"));

    EXPECT_TRUE(os().registry_key_exists(hkcu, u"Software\\A"));
    EXPECT_FALSE(get(hkcu, u"Software\\A", u"Own").ok);
    EXPECT_TRUE(enumerate(hkcu, u"Software\\A").empty());
    EXPECT_FALSE(os().registry_delete_tree(hkcu, u"Software\\Missing"));
}

TEST_F(Registry, DeleteKeyRefusesAKeyWithSubkeysAndTheHive) {
    ASSERT_TRUE(put(hkcu, u"Software\\A\\B", u"N", u"v"));
    // This delete is not recursive: a key that still has subkeys is refused, and so is the empty
    // path that names the hive root.
    EXPECT_FALSE(os().registry_delete_key(hkcu, u"Software\\A"));
    EXPECT_FALSE(os().registry_delete_key(hkcu, u""));
    EXPECT_FALSE(os().registry_delete_key(hkcu, u"Software\\Missing"));
    EXPECT_TRUE(os().registry_delete_key(hkcu, u"Software\\A\\B"));
    EXPECT_TRUE(os().registry_delete_key(hkcu, u"Software\\A"));
    EXPECT_FALSE(os().registry_key_exists(hkcu, u"Software\\A"));
    // Once the key is gone, a tree delete of it reports failure rather than success.
    EXPECT_FALSE(os().registry_delete_tree(hkcu, u"Software\\A"));
}

// ---- Where the hives live, and what is never written ----------------------------------

TEST_F(Registry, HiveFilesFollowTheEnvironmentAtEachCall) {
    struct Case {
        const char* what;
        std::optional<std::string> state_home, home, config_dirs;
        RegistryRoot root;
        std::string expected;
    };
    // A relative or empty XDG_STATE_HOME is ignored in favour of HOME/.local/state. If HOME is
    // relative too, the result is an empty path. In XDG_CONFIG_DIRS, relative and empty entries
    // are skipped ("a::/b" yields /b), with /etc/xdg as the fallback.
    const Case cases[] = {
        {"XDG_STATE_HOME", "/s", "/h", {}, hkcu, "/s/vellumo-setup/hkcu.sqlite3"},
        {"unset XDG_STATE_HOME", {}, "/h", {}, hkcu, "/h/.local/state/vellumo-setup/hkcu.sqlite3"},
        {"empty XDG_STATE_HOME", "", "/h", {}, hkcu, "/h/.local/state/vellumo-setup/hkcu.sqlite3"},
        {"relative XDG_STATE_HOME", "state", "/h", {}, hkcu,
         "/h/.local/state/vellumo-setup/hkcu.sqlite3"},
        {"no usable HOME", {}, "home", {}, hkcu, ""},
        {"first of XDG_CONFIG_DIRS", {}, {}, "/a:/b", hklm, "/a/vellumo-setup/hklm.sqlite3"},
        {"relative entries skipped", {}, {}, "a::/b", hklm, "/b/vellumo-setup/hklm.sqlite3"},
        {"unset XDG_CONFIG_DIRS", {}, {}, {}, hklm, "/etc/xdg/vellumo-setup/hklm.sqlite3"},
        {"empty XDG_CONFIG_DIRS", {}, {}, "", hklm, "/etc/xdg/vellumo-setup/hklm.sqlite3"},
    };
    const auto apply = [this](const char* name, const std::optional<std::string>& value) {
        if (value) env.set(name, *value);
        else env.unset(name);
    };
    // Every case sets or unsets all three variables, so no value from an earlier case is carried
    // over.
    for (const auto& c : cases) {
        apply("XDG_STATE_HOME", c.state_home);
        apply("HOME", c.home);
        apply("XDG_CONFIG_DIRS", c.config_dirs);
        EXPECT_EQ(store::hive_file(c.root).string(), c.expected) << c.what;
    }
}

TEST_F(Registry, FirstWriteCreatesThePrivateFolderAndLaterCallsFollowTheEnvironment) {
    ASSERT_FALSE(fs::exists(env.root() / "state"));
    reg_set_string(u"Software\\A", u"N", u"first");
    ASSERT_TRUE(fs::is_regular_file(env.root() / "state/vellumo-setup/hkcu.sqlite3"));
    struct stat info {};
    ASSERT_EQ(::stat((env.root() / "state/vellumo-setup").c_str(), &info), 0);
    // The folder that holds the hive file is created with owner-only permissions, 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Pointing the state directory at a different folder gives a different hive file, so the value
    // written above is not found there.
    env.set("XDG_STATE_HOME", (env.root() / "other").string());
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u"N"), u"");
    env.unset("XDG_STATE_HOME");
    reg_set_string(u"Software\\A", u"N", u"home");
    EXPECT_TRUE(fs::exists(env.home() / ".local/state/vellumo-setup/hkcu.sqlite3"));
    env.set("XDG_STATE_HOME", (env.root() / "state").string());
    // Going back to the first location finds the first value again, which shows the path is worked
    // out anew on each call and not kept from earlier calls.
    EXPECT_EQ(reg_get_string(hkcu, u"Software\\A", u"N"), u"first");
}

TEST_F(Registry, WithoutAUsableHomeWritesFailAndReadsAreEmpty) {
    env.unset("XDG_STATE_HOME");
    env.unset("HOME");
    EXPECT_FALSE(put(hkcu, u"Software\\A", u"N", u"v"));
    EXPECT_EQ(get(hkcu, u"Software\\A", u"N"), (Read{false, u""}));
}

TEST_F(Registry, MachineHiveIsReadOnly) {
    // Platform writes to the machine hive are refused before anything is created, so the folder
    // stays absent.
    EXPECT_FALSE(put(hklm, u"Software\\A", u"N", u"v"));
    EXPECT_FALSE(fs::exists(machine_file().parent_path())) << "a refused write creates nothing";
    EXPECT_FALSE(os().registry_key_exists(hklm, u"Software"));
    EXPECT_TRUE(enumerate(hklm, u"").empty());

    // The test helper writes the machine hive directly, so that the refusals below are made
    // against existing data.
    ASSERT_TRUE(write_registry_string(hklm, u"Software\\A\\B", u"N", u"machine"));
    EXPECT_FALSE(put(hklm, u"Software\\A\\B", u"N", u"changed"));
    EXPECT_FALSE(os().registry_delete_tree(hklm, u"Software\\A"));
    EXPECT_FALSE(os().registry_delete_key(hklm, u"Software\\A\\B"));
    EXPECT_EQ(reg_get_string(hklm, u"Software\\A\\B", u"N"), u"machine");
    EXPECT_EQ(enumerate(hklm, u"Software\\A"), std::vector<std::u16string>{u"B"});
    // Each hive lives in its own file, so the machine key is not visible under the current user.
    EXPECT_FALSE(os().registry_key_exists(hkcu, u"Software\\A")) << "the hives are apart";
}

// ---- Damaged, foreign and busy store files ----------------------------------------------

TEST_F(Registry, AFileThatIsNotTheStoreIsNeverWritten) {
    // Creates a valid SQLite file with an unrelated table, so the store is checked against a real
    // database that is not its own.
    const auto foreign_database = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes (text); INSERT INTO notes VALUES ('mine');", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"not a database",
         [](const fs::path& file) {
             std::string text;
             for (int i = 0; i < 200; ++i) text += "These bytes are precious, not SQLite.\n";
             write_file(file, text);
         }},
        {"someone else's database", foreign_database},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(user_file(), ignored);
        // Any earlier case's file is removed first, so each case starts with exactly the file its
        // make function wrote.
        c.make(user_file());
        const std::string before = read_file(user_file());

        EXPECT_FALSE(put(hkcu, u"Software\\A", u"N", u"v")) << c.what;
        EXPECT_FALSE(test::create_registry_key(hkcu, u"Software\\B")) << c.what;
        // The engine's operations report nothing, so their effect is judged only by the reads
        // below and by the final byte comparison.
        reg_set_dword(u"Software\\A", u"D", 1);
        reg_delete_key_tree(u"Software");
        EXPECT_EQ(get(hkcu, u"Software\\A", u"N"), (Read{false, u""})) << c.what;
        EXPECT_FALSE(os().registry_key_exists(hkcu, u"Software")) << c.what;
        EXPECT_TRUE(enumerate(hkcu, u"").empty()) << c.what;

        // After writes, deletes, reads and enumeration, the file must still match its original
        // bytes exactly.
        EXPECT_EQ(read_file(user_file()), before) << c.what;
    }
}

TEST_F(Registry, ADirectoryWhereTheStoreMustGoFailsWrites) {
    // A folder stands where the hive file would be; writes fail, reads fail, and nothing is
    // created inside it.
    fs::create_directories(user_file());
    EXPECT_FALSE(put(hkcu, u"Software\\A", u"N", u"v"));
    EXPECT_EQ(get(hkcu, u"Software\\A", u"N"), (Read{false, u""}));
    EXPECT_TRUE(fs::is_empty(user_file()));
}

TEST_F(Registry, ABusyStoreIsWaitedFor) {
    ASSERT_TRUE(put(hkcu, u"Software\\A", u"N", u"before"));

    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
    // Opens the hive file on its own connection and takes a write lock with BEGIN IMMEDIATE, which
    // it holds for 300 ms before committing.
    std::thread holder([&] {
        sqlite3* db = nullptr;
        sqlite3_open(user_file().c_str(), &db);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        {
            std::lock_guard lock(mutex);
            locked = true;
        }
        changed.notify_one();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    {
        // The write below must not start until the lock is really held; without this wait, put
        // could finish before the other thread began.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return locked; });
    }
    // This write starts while the store is locked and still succeeds, so the store waits for the
    // lock instead of failing.
    EXPECT_TRUE(put(hkcu, u"Software\\A", u"N", u"after"));
    holder.join();
    EXPECT_EQ(get(hkcu, u"Software\\A", u"N"), (Read{true, u"after"}));
}

// ---- A store that another process holds in a long write transaction -----------------

// SQLite's default VFS while it lives: the real one, except that a sleep,
// which only a busy wait takes, is counted and returns at once.
class CountedSleeps {
public:
    // counted_ is a copy of the real default VFS, so every call except xSleep goes to the real
    // one; passing 1 makes the copy the default VFS while this object lives.
    CountedSleeps() : real_(sqlite3_vfs_find(nullptr)), counted_(*real_) {
        counted_.zName = "counted-sleeps";
        // The lambda captures nothing so it can serve as a C function pointer, which is why the
        // count is static. Returning the requested time without sleeping lets a busy wait run
        // through its delays at once.
        counted_.xSleep = [](sqlite3_vfs*, int microseconds) {
            ++slept;
            return microseconds;
        };
        sqlite3_vfs_register(&counted_, 1);
    }
    // Registering the real VFS again with 1 makes it the default once more, so later tests are not
    // affected.
    ~CountedSleeps() {
        sqlite3_vfs_unregister(&counted_);
        sqlite3_vfs_register(real_, 1);
    }
    // SQLite keeps the address of counted_ after registration, so a copy or move of this object
    // must not be allowed.
    CountedSleeps(const CountedSleeps&) = delete;
    CountedSleeps& operator=(const CountedSleeps&) = delete;

    static inline std::atomic<int> slept{0};

private:
    sqlite3_vfs* real_;
    sqlite3_vfs counted_;
};

// The real registry writes, counting those that waited for the store.
struct WaitCounter : platform::System {
    int waits = 0;

    // One or more sleeps during a single write count as one wait, however many retries SQLite made
    // within it.
    bool counted(const std::function<bool()>& write) {
        const int before = CountedSleeps::slept;
        const bool done = write();
        if (CountedSleeps::slept != before) ++waits;
        return done;
    }
    bool registry_set_value(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                            RegistryType type, std::span<const std::uint8_t> data) override {
        // Each override passes its call on to the real System method, so the writes take effect as
        // usual and are only observed.
        return counted([&] { return System::registry_set_value(root, key, name, type, data); });
    }
    bool registry_delete_tree(RegistryRoot root, std::u16string_view key) override {
        return counted([&] { return System::registry_delete_tree(root, key); });
    }
    bool registry_delete_key(RegistryRoot root, std::u16string_view key) override {
        return counted([&] { return System::registry_delete_key(root, key); });
    }
};

class HeldStore : public test::SandboxTest {};

// A job's registry work is many writes: the Uninstall entry's delete and its
// eleven values, the uninstall's delete. While another process holds the
// store, the job waits for it once; a later job waits again only once a
// write has got through in between.
TEST_F(HeldStore, AJobWaitsForItOnceAndAgainOnlyAfterAWriteGotThrough) {
    // Declared first so that it is destroyed last, after the counter and the system switch that
    // depend on its sleep count.
    const CountedSleeps sleeps;
    WaitCounter counter;
    const platform::ScopedSystem use{counter};
    // A value is written first so that the hive file exists and the holder below has a store to
    // lock.
    ASSERT_TRUE(write_registry_string(hkcu, u"Software\\Other", u"N", u"v"));  // the store exists
    const auto install = [] { return run_install([](int, const std::string&) {}).ok; };
    const auto uninstall_delete = [] { return reg_delete_key_tree(uninstall_key_path()); };

    struct Stage {
        const char* what;
        bool held;
        std::function<bool()> job;
        bool done;
        int waits;
        bool entry_after;
    };
    // Expected waits of 1 for a held store cover a whole job of many writes, so once a write has
    // waited and failed, the rest of the job does not wait again.
    const Stage stages[] = {
        {"install while the store is held", true, install, false, 1, false},
        {"install once it is let go", false, install, true, 0, true},
        {"the uninstall's delete while it is held again", true, uninstall_delete, false, 1, true},
        {"the uninstall's delete once it is let go", false, uninstall_delete, true, 0, false},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.what);
        // A fresh holder for each stage; resetting it after the job releases the lock before the
        // entry check and the next stage.
        std::optional<test::StoreHolder> holder;
        if (stage.held) {
            holder.emplace(store::hive_file(hkcu));
            ASSERT_TRUE(holder->held());
        }
        // Cleared before each job so that the count covers that job alone.
        counter.waits = 0;
        EXPECT_EQ(stage.job(), stage.done);
        EXPECT_EQ(counter.waits, stage.waits);
        holder.reset();
        // The Uninstall entry must exist only after a successful install and must survive a failed
        // delete.
        EXPECT_EQ(os().registry_key_exists(hkcu, sandbox_uninstall_key()), stage.entry_after);
    }
}

// The Uninstall entry is the install's record: a job that could not write it,
// or could not delete it, is not done, and the next run finishes it.
TEST_F(HeldStore, AJobThatCannotWriteOrDeleteTheEntryIsNotDone) {
    const auto no_progress = [](int, const std::string&) {};
    const fs::path uninstaller = install_folder() / "uninstall.exe";
    const fs::path record = install_folder() / "install.json";
    ASSERT_TRUE(write_registry_string(hkcu, u"Software\\Other", u"N", u"v"));  // the store exists
    std::optional<test::StoreHolder> holder(store::hive_file(hkcu));
    ASSERT_TRUE(holder->held());
    // The store is already held when the install starts, so writing the Uninstall entry fails and
    // the job reports that it did not finish.
    JobResult result = run_install(no_progress);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Could not finish registering the installation.");
    holder.reset();
    // The failed install left no Uninstall entry, and the next run completes it.
    EXPECT_FALSE(os().registry_key_exists(hkcu, sandbox_uninstall_key()));
    result = run_install(no_progress);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(os().registry_key_exists(hkcu, sandbox_uninstall_key()));

    holder.emplace(store::hive_file(hkcu));
    ASSERT_TRUE(holder->held());
    // Uninstall fails while the store is held; the entry, the uninstaller and the install record
    // must all be kept so that a later run can finish the job.
    result = run_uninstall(no_progress);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error,
              "Could not remove the Uninstall entry from the registry. Close any program that is "
              "using the registry, then try again.");
    holder.reset();
    EXPECT_TRUE(os().registry_key_exists(hkcu, sandbox_uninstall_key()));
    EXPECT_TRUE(fs::exists(uninstaller));
    EXPECT_TRUE(fs::exists(record));
    result = run_uninstall(no_progress);
    EXPECT_TRUE(result.ok) << result.error;
    // Once the store is released, the rerun removes the entry and the whole install folder.
    EXPECT_FALSE(os().registry_key_exists(hkcu, sandbox_uninstall_key()));
    EXPECT_FALSE(fs::exists(install_folder()));
}

}  // namespace
}  // namespace vellumo
