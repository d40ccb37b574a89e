/*
 * Tests the registry that keeps each hive, machine or user, as a text file in registry-export
 * format. RegistryKey::open rereads the hive file on each call, unless a RegistryReadScope is
 * active on the calling thread. Values come back as the bytes a registry stores: UTF-16LE with a
 * two-byte NUL for strings and four little-endian bytes for dwords. registry_write_dword and
 * registry_write_string rewrite the hive and keep every line they do not change. The fixture makes
 * a fresh temporary folder for each test and points VZ_REGISTRY_DIR at it, and put, get and
 * data_of write a hive, read it raw and look up one value.
 */
#include "platform/registry.h"
#include "platform/registry_encoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace vz::platform;

namespace {

// The header and blank line a hive file starts with; a write adds them to a file that lacks them.
const std::string header = "Windows Registry Editor Version 5.00\n\n";
// The key path most tests use, kept in wide form for the API and narrow form for building file
// text.
const std::wstring device_key = L"Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7";
const std::string device_key_narrow = "Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7";
// Section lines naming that key under each root, for building hive texts.
const std::string hklm_device = "[HKEY_LOCAL_MACHINE\\" + device_key_narrow + "]\n";
const std::string hkcu_device = "[HKEY_CURRENT_USER\\" + device_key_narrow + "]\n";

// Sets or unsets an environment variable for the scope, restoring the earlier state after it.
class ScopedEnv {
public:
    // Saves any current value before the change. A null value unsets the variable, while an empty
    // string sets it to empty.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it was unset before.
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty means the variable was unset, which differs from a variable set to an empty string.
    std::optional<std::string> old_;
};

// Encodes each code unit low byte first and ends with a two-byte NUL, so u"A" gives 41 00 00 00.
// Surrogate pairs must already be split by the caller.
std::vector<uint8_t> utf16_data(std::u16string_view text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Four bytes, least significant first, so 10 gives 0A 00 00 00.
std::vector<uint8_t> dword_data(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vzreg-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Held in an optional so that TearDown can restore the variable before it removes the
        // folder.
        env_.emplace("VZ_REGISTRY_DIR", dir_.c_str());
    }
    void TearDown() override {
        env_.reset();
        std::error_code ec;
        // Adds owner permissions back to the folder so remove_all can enter and empty it.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Returns nothing both when the key is missing and when the value is, so callers cannot tell
    // the two apart.
    static std::optional<std::vector<uint8_t>> data_of(RegistryHive hive, const std::wstring& key,
                                                       const std::wstring& name) {
        auto k = RegistryKey::open(hive, key);
        if (!k)
            return std::nullopt;
        auto v = k->value(name);
        if (!v)
            return std::nullopt;
        return v->data;
    }

    fs::path dir_;
    std::optional<ScopedEnv> env_;
};

TEST_F(RegistryTest, ValuesReadAsTheRegistryStoresTheirData) {
    // The uppercase DWORD type is accepted, and so is dword:7 with fewer than eight digits. @
    // names the default value, which is read back under the empty name.
    put("machine.reg", header + hklm_device +
                           "\"FunctionLibrary\"=\"/opt/vz/lib/libvelkqx32.so\"\n"
                           "\"Empty\"=\"\"\n"
                           "\"DebugEnable\"=dword:0000000a\n"
                           "\"Big\"=DWORD:FFFFFFFE\n"
                           "\"Short\"=dword:7\n"
                           "@=\"default\"\n");
    auto key = RegistryKey::open(RegistryHive::machine, device_key);
    ASSERT_TRUE(key);
    auto lib = key->value(L"FunctionLibrary");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->type, RegistryValueType::string);
    EXPECT_EQ(lib->data, utf16_data(u"/opt/vz/lib/libvelkqx32.so"));
    // An empty string still stores its two-byte NUL terminator.
    EXPECT_EQ(key->value(L"Empty")->data, utf16_data(u""));
    auto debug = key->value(L"DebugEnable");
    ASSERT_TRUE(debug);
    EXPECT_EQ(debug->type, RegistryValueType::dword);
    EXPECT_EQ(debug->data, dword_data(10));
    EXPECT_EQ(key->value(L"Big")->data, dword_data(0xFFFFFFFE));
    EXPECT_EQ(key->value(L"Short")->data, dword_data(7));
    EXPECT_EQ(key->value(L"")->data, utf16_data(u"default"));
    EXPECT_FALSE(key->value(L"Missing"));
}

TEST_F(RegistryTest, KeyAndValueNamesCompareWithoutCase) {
    put("user.reg", header + "[HKEY_CURRENT_USER\\Software\\Ärger]\n\"DebugEnable\"=dword:00000001\n");
    // Ä and ä match each other, so case folding covers more than ASCII.
    for (const wchar_t* path : {L"Software\\Ärger", L"SOFTWARE\\ÄRGER", L"software\\ärger"}) {
        auto key = RegistryKey::open(RegistryHive::user, path);
        ASSERT_TRUE(key) << path;
        EXPECT_TRUE(key->value(L"debugenable"));
        EXPECT_TRUE(key->value(L"DEBUGENABLE"));
    }
    // Arger is not Ärger, since folding case never strips an accent.
    EXPECT_FALSE(RegistryKey::open(RegistryHive::user, L"Software\\Arger"));
}

TEST_F(RegistryTest, AValueNamedAgainReplacesTheEarlierOne) {
    // The same key appears in two sections. The later value, named in a different case, replaces
    // the earlier one and gives 2.
    put("user.reg", header + hkcu_device + "\"DebugEnable\"=dword:00000001\n" + hkcu_device +
                        "\"debugenable\"=dword:00000002\n");
    EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(2));
}

TEST_F(RegistryTest, SubkeysAreDirectChildrenInFileOrder) {
    put("machine.reg", header +
                           "[HKEY_LOCAL_MACHINE\\Software\\PassThruSupport.04.04\\Zeta]\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\PassThruSupport.04.04\\alpha\\Deep\\Deeper]\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\PassThruSupport.04.04\\Mid]\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\PassThruSupport.04.04\\ALPHA]\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Other]\n");
    auto j2534 = RegistryKey::open(RegistryHive::machine, L"Software\\PassThruSupport.04.04");
    ASSERT_TRUE(j2534);
    // Only direct children are listed, in order of first appearance. alpha and ALPHA are one key
    // with the spelling first seen, and Deep appears only through its own child's section line.
    EXPECT_EQ(j2534->subkeys(), (std::vector<std::wstring>{L"Zeta", L"alpha", L"Mid"}));
    // A key that appears only inside a deeper key line exists all the same.
    auto alpha = RegistryKey::open(RegistryHive::machine, L"Software\\PassThruSupport.04.04\\Alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->subkeys(), std::vector<std::wstring>{L"Deep"});
    EXPECT_TRUE(RegistryKey::open(RegistryHive::machine, L"Software\\PassThruSupport.04.04\\alpha\\Deep"));
    EXPECT_EQ(RegistryKey::open(RegistryHive::machine, L"Software")->subkeys(),
              (std::vector<std::wstring>{L"PassThruSupport.04.04", L"Other"}));
    // The empty path opens the hive's root, whose only child here is Software.
    EXPECT_EQ(RegistryKey::open(RegistryHive::machine, L"")->subkeys(), std::vector<std::wstring>{L"Software"});
    EXPECT_TRUE(RegistryKey::open(RegistryHive::machine, L"Software\\Other")->subkeys().empty());
}

TEST_F(RegistryTest, OnlyKeysOfTheFilesOwnRootAreRead) {
    put("machine.reg", header + hklm_device + "\"Vendor\"=\"Torvane\"\n" + hkcu_device +
                           "\"DebugEnable\"=dword:00000001\n" +
                           "[HKEY_CLASSES_ROOT\\Software]\n"
                           "\"Foreign\"=\"x\"\n");
    // This user hive holds only a machine-root section, so it has no keys of its own.
    put("user.reg", header + hklm_device + "\"Vendor\"=\"not here\"\n");
    auto machine = RegistryKey::open(RegistryHive::machine, device_key);
    ASSERT_TRUE(machine);
    EXPECT_TRUE(machine->value(L"Vendor"));
    // The user-root and classes-root sections inside the machine file are skipped, adding neither
    // values nor keys.
    EXPECT_FALSE(machine->value(L"DebugEnable"));
    EXPECT_FALSE(machine->value(L"Foreign"));
    EXPECT_EQ(RegistryKey::open(RegistryHive::machine, L"Software")->subkeys(),
              std::vector<std::wstring>{L"PassThruSupport.04.04"});
    EXPECT_FALSE(RegistryKey::open(RegistryHive::user, device_key));
}

TEST_F(RegistryTest, FileEncodingsReadAsTheSameTexts) {
    // "Grüße 😀": a Latin-1 letter, a letter beyond it, and a character outside the 16-bit range.
    const std::u16string expected = u"Gr\u00FC\u00DFe \U0001F600";
    // The expected text in UTF-8 bytes: two 2-byte letters, then a 4-byte character.
    const std::string utf8_body = header + hklm_device + "\"Name\"=\"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\"\n";
    std::string utf16_body = "\xFF\xFE";
    // Writes each UTF-16 code unit low byte first after the FF FE byte-order mark, with CRLF line
    // ends. The character above 0xFFFF is already two surrogate units in the u16string.
    for (char16_t c : u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" +
                          std::u16string(device_key.begin(), device_key.end()) + u"]\r\n\"Name\"=\"" + expected +
                          u"\"\r\n") {
        if (c == 0)
            break;
        utf16_body += static_cast<char>(c & 0xFF);
        utf16_body += static_cast<char>(c >> 8);
    }
    const struct {
        const char* what;
        std::string bytes;
    } files[] = {
        {"UTF-8", utf8_body},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + utf8_body},
        {"UTF-16LE with byte-order mark and CRLF", utf16_body},
    };
    for (const auto& file : files) {
        put("machine.reg", file.bytes);
        // All three encodings must give the same stored UTF-16 data.
        EXPECT_EQ(data_of(RegistryHive::machine, device_key, L"Name"), utf16_data(expected)) << file.what;
    }
}

TEST_F(RegistryTest, ValueLinesThatCannotBeParsedAreSkipped) {
    // Each line must be rejected whole. The list includes dword data that is empty, nine digits
    // long, signed, prefixed with 0x or non-hex. It also has hex items that are odd-length, empty
    // or non-hex, and malformed hex type tags. There are quoted strings with an unknown escape, an
    // embedded NUL, trailing text or no closing quote, plus bytes that are not valid UTF-8 and
    // 100000-character runs of quotes or backslashes.
    const std::string bad_lines[] = {
        "\"Bad\"=\"unterminated",
        "\"Bad\"=\"unknown \\q escape\"",
        "\"Bad\"=\"text\" trailing",
        "\"Bad\"=\"ends in a lone backslash\\\"",
        "\"Bad\"=",
        "\"Bad\"",
        "\"Bad=\"x\"",
        "\"Bad\"=-",
        "\"Bad\" \"x\"",
        "Bad=\"x\"",
        "\"Bad\"=text",
        "\"Bad\"=dword:",
        "\"Bad\"=dword:123456789",
        "\"Bad\"=dword:12g4",
        "\"Bad\"=dword:-1",
        "\"Bad\"=dword:0x10",
        "\"Bad\"=qword:1",
        "\"Bad\"=hex:0g",
        "\"Bad\"=hex:123",
        "\"Bad\"=hex:,",
        "\"Bad\"=hex:01,,02",
        "\"Bad\"=hex(zz):00",
        "\"Bad\"=hex(1:00",
        "\"Bad\"=hex():00",
        "\"Bad\"=hex(123456789):00",
        "\"Bad\"=hex",
        "\"Bad\"\xFF=\"x\"",
        "\"Bad\xC3\"",
        std::string("\"Bad\"=\"x\0y", 10),
        "\"",
        "@",
        "@\"x\"",
        "=",
        "\\",
        "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xFE\xFF",
        std::string(100000, '"'),
        "\"Bad\"=\"" + std::string(100000, '\\'),
    };
    for (const auto& bad : bad_lines) {
        // Each bad line sits between two good values, so rejecting it must not disturb its
        // neighbours.
        put("machine.reg", header + hklm_device + "\"Before\"=\"1\"\n" + bad + "\n\"After\"=dword:00000002\n");
        auto key = RegistryKey::open(RegistryHive::machine, device_key);
        ASSERT_TRUE(key) << bad;
        EXPECT_EQ(key->value(L"Before")->data, utf16_data(u"1")) << bad;
        ASSERT_TRUE(key->value(L"After")) << bad;
        EXPECT_EQ(key->value(L"After")->data, dword_data(2)) << bad;
        EXPECT_FALSE(key->value(L"Bad")) << bad;
    }
}

TEST_F(RegistryTest, ValuesBelowAKeyLineThatCannotBeParsedBelongToNoKey) {
    // Each line fails as a section. This includes a path with an empty component or a trailing
    // backslash, an unclosed bracket, trailing text, the leading-dash form and a root this file
    // does not take.
    const std::string bad_key_lines[] = {
        "[HKEY_LOCAL_MACHINE\\Software\\\\Twice]",
        "[HKEY_LOCAL_MACHINE\\]",
        "[HKEY_LOCAL_MACHINE\\Software\\]",
        "[\\Software]",
        "[]",
        "[",
        "[HKEY_LOCAL_MACHINE\\Software",
        "[HKEY_LOCAL_MACHINE\\Software] trailing",
        "[-HKEY_LOCAL_MACHINE\\" + device_key_narrow + "]",
        "[HKEY_USERS\\" + device_key_narrow + "]",
    };
    for (const auto& bad : bad_key_lines) {
        // After a bad section line, values belong to no key until the next valid section starts
        // one.
        put("machine.reg", header + hklm_device + "\"Before\"=\"1\"\n" + bad + "\n\"Stray\"=\"x\"\n" +
                               "[HKEY_LOCAL_MACHINE\\Software\\Next]\n\"After\"=\"2\"\n");
        auto key = RegistryKey::open(RegistryHive::machine, device_key);
        ASSERT_TRUE(key) << bad;
        EXPECT_TRUE(key->value(L"Before")) << bad;
        EXPECT_FALSE(key->value(L"Stray")) << bad;
        EXPECT_EQ(data_of(RegistryHive::machine, L"Software\\Next", L"After"), utf16_data(u"2")) << bad;
        // The doubled backslash in the first bad line never creates a key named Twice.
        EXPECT_FALSE(RegistryKey::open(RegistryHive::machine, L"Software\\Twice")) << bad;
    }
}

TEST_F(RegistryTest, HexValuesReadTheirBytesAcrossContinuedLines) {
    // A trailing backslash continues the byte list on the next line, and leading blanks there are
    // ignored. hex(1) marks its bytes as string-typed, and hex: with no bytes is an empty binary
    // value.
    put("machine.reg", header + hklm_device +
                           "\"Bin\"=hex:01,02,\\\n"
                           "  ff,\\\n"
                           "  A0\n"
                           "\"Text\"=hex(1):41,00,00,00\n"
                           "\"Empty\"=hex:\n"
                           "\"After\"=dword:00000003\n");
    auto key = RegistryKey::open(RegistryHive::machine, device_key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value(L"Bin")->type, RegistryValueType::binary);
    EXPECT_EQ(key->value(L"Bin")->data, (std::vector<uint8_t>{1, 2, 0xFF, 0xA0}));
    EXPECT_EQ(key->value(L"Text")->type, RegistryValueType::string);
    EXPECT_EQ(key->value(L"Text")->data, utf16_data(u"A"));
    EXPECT_TRUE(key->value(L"Empty")->data.empty());
    EXPECT_EQ(key->value(L"After")->data, dword_data(3));
}

// A hex line that ends in a backslash with no continuation after it, as a cut or edited file has.
TEST_F(RegistryTest, AContinuationNeverSwallowsTheKeyAndValueLinesAfterIt) {
    // The continuation at the end of Bin has no byte line after it. Both the next value line and
    // the next section line must still be read as themselves.
    put("machine.reg", header + hklm_device +
                           "\"Bin\"=hex:01,\\\n"
                           "\"After\"=dword:00000003\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Next]\n"
                           "@=hex:02,\\\n");
    EXPECT_EQ(data_of(RegistryHive::machine, device_key, L"After"), dword_data(3));
    EXPECT_TRUE(RegistryKey::open(RegistryHive::machine, L"Software\\Next"));

    // What a write appends after the dangling line reads back.
    put("user.reg", header + hkcu_device + "\"Bin\"=hex(1):41,\\\\\n");
    // The writes append a value and a new section after the dangling line, and both must read back
    // as their own lines.
    ASSERT_TRUE(registry_write_dword(RegistryHive::user, device_key, L"DebugEnable", 7));
    ASSERT_TRUE(registry_write_string(RegistryHive::user, L"Software\\Other", L"Name", L"x"));
    EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(7));
    EXPECT_EQ(data_of(RegistryHive::user, L"Software\\Other", L"Name"), utf16_data(u"x"));
}

TEST_F(RegistryTest, AMissingOrUnreadableHiveReadsAsEmpty) {
    EXPECT_FALSE(RegistryKey::open(RegistryHive::machine, device_key));
    // A missing hive file still opens its root, which has no subkeys.
    auto root = RegistryKey::open(RegistryHive::machine, L"");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->subkeys().empty());
    // A folder in place of the hive file cannot be read, so the hive reads as empty.
    fs::create_directory(dir_ / "machine.reg");
    EXPECT_FALSE(RegistryKey::open(RegistryHive::machine, L"Software"));
    // A path with an empty component is refused outright.
    EXPECT_FALSE(RegistryKey::open(RegistryHive::machine, L"Software\\\\X"));
}

TEST_F(RegistryTest, EveryOpenReadsTheFileAgain) {
    put("user.reg", header + hkcu_device + "\"DebugEnable\"=dword:00000000\n");
    EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(0));
    put("user.reg", header + hkcu_device + "\"DebugEnable\"=dword:00000001\n");
    EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(1));
    // With the file gone the key is gone too, since nothing is kept between opens.
    fs::remove(dir_ / "user.reg");
    EXPECT_FALSE(RegistryKey::open(RegistryHive::user, device_key));
}

// The calls of one thread inside a read scope share one reading of each hive; the thread's own write
// is seen, and other threads read the file themselves.
TEST_F(RegistryTest, AReadScopeReadsEachHiveOnceForItsThread)
{
    const auto debug_enable = [](uint32_t value) {
        return header + hkcu_device + "\"DebugEnable\"=dword:0000000" + std::to_string(value) + "\n";
    };
    put("user.reg", debug_enable(0));
    {
        // From here this thread's opens share the first reading of each hive.
        const RegistryReadScope scope;
        EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(0));
        // The file changes after that first reading, so in-scope reads keep returning 0.
        put("user.reg", debug_enable(1));
        {
            // An inner scope ending does not end the outer one's shared reading.
            const RegistryReadScope inner;
        }
        EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(0));
        std::optional<std::vector<uint8_t>> elsewhere;
        // Another thread is outside the scope and reads the file afresh, seeing 1.
        std::thread([&] { elsewhere = data_of(RegistryHive::user, device_key, L"DebugEnable"); }).join();
        EXPECT_EQ(elsewhere, dword_data(1));
        // After this thread's own write, its reads show the new value and also the 1 already on
        // disk, so the write has refreshed the shared reading from the file.
        ASSERT_TRUE(registry_write_dword(RegistryHive::user, device_key, L"DialogInhibit", 1));
        EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DialogInhibit"), dword_data(1));
        EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(1));
        // A change made after that refresh is again hidden until the scope ends.
        put("user.reg", debug_enable(2));
        EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(1));
    }
    EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(2));
}

// No registry a program wrote comes near the bound: a larger file reads as an empty hive, says so, and
// is not replaced by a write.
TEST_F(RegistryTest, AHiveFileAboveTheBoundIsNeitherReadNorReplaced)
{
    put("user.reg", header + hkcu_device + "\"DebugEnable\"=dword:00000001\n;");
    fs::resize_file(dir_ / "user.reg", largest_hive_bytes + 1); // the last line, a comment, made long
    // open reports the hive file's state through this optional pointer. Starting at missing lets
    // the test see that it was changed.
    HiveFile file = HiveFile::missing;
    EXPECT_FALSE(RegistryKey::open(RegistryHive::user, device_key, &file));
    EXPECT_EQ(file, HiveFile::too_large);
    EXPECT_FALSE(registry_write_dword(RegistryHive::user, device_key, L"DialogInhibit", 1));
    // The refused write left the file at its original size.
    EXPECT_EQ(fs::file_size(dir_ / "user.reg"), largest_hive_bytes + 1);
}

TEST_F(RegistryTest, AWriteCreatesTheHiveAndItsKey) {
    // The hive file and the key's section are both created. A dword is written as eight lowercase
    // hex digits, so 0x1A becomes 0000001a.
    ASSERT_TRUE(registry_write_string(RegistryHive::user, device_key, L"CommPortIpAddr", L"QZ7SIM0000123456"));
    ASSERT_TRUE(registry_write_dword(RegistryHive::user, device_key, L"DebugEnable", 0x1A));
    EXPECT_EQ(get("user.reg"), header + hkcu_device +
                                   "\"CommPortIpAddr\"=\"QZ7SIM0000123456\"\n"
                                   "\"DebugEnable\"=dword:0000001a\n");
    EXPECT_EQ(data_of(RegistryHive::user, device_key, L"CommPortIpAddr"), utf16_data(u"QZ7SIM0000123456"));
    EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(0x1A));
    // Intermediate keys exist through the key line of the deepest one.
    EXPECT_EQ(RegistryKey::open(RegistryHive::user, L"Software\\PassThruSupport.04.04")->subkeys(),
              std::vector<std::wstring>{L"Torvane Technologies Inc. - Velkordrive QZ7"});
    // A write to the user hive leaves the machine hive untouched, so no file is made for it.
    EXPECT_FALSE(fs::exists(dir_ / "machine.reg"));
    // Only the hive and its lock file remain: no temporary file is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_))
        ++files;
    // The two entries are the hive file and its lock file.
    EXPECT_EQ(files, 2u);
}

TEST_F(RegistryTest, AWriteKeepsEveryOtherLineInItsPlace) {
    // The old file has no header and uses CRLF. It has lowercase spellings, a machine-root section
    // inside the user hive and a line that cannot be parsed. Every one of those lines must survive
    // the writes unchanged.
    const std::string before =
        "; settings of this machine's user\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\software\\PassThruSupport.04.04\\Other Device]\r\n"
        "\"debugenable\"=dword:00000005\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Foreign]\r\n"
        "\"DebugEnable\"=dword:00000006\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7]\r\n"
        "\"debugenable\"=dword:00000000\r\n"
        "this line means nothing \xFF\r\n"
        "\"CommPortIpAddr\"=\"\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Later]\r\n";
    put("user.reg", before);
    // Found despite its lowercase spelling in the file, and changed in place. The same name under
    // the other device key is left alone.
    ASSERT_TRUE(registry_write_dword(RegistryHive::user, device_key, L"DebugEnable", 1));
    ASSERT_TRUE(registry_write_dword(RegistryHive::user, device_key, L"DialogInhibit", 0));
    // New lines use the file's CRLF endings. The new section follows a blank line at the end of
    // the file.
    ASSERT_TRUE(registry_write_string(RegistryHive::user, L"SOFTWARE\\PASSTHRUSUPPORT.04.04\\New Device",
                                      L"CommPortIpAddr", L"X"));
    // The header line is added first; the value keeps its spelling and place; a new value follows the key's last
    // one; a new key takes the spelling of the keys above it that the file already has.
    EXPECT_EQ(get("user.reg"),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; settings of this machine's user\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\software\\PassThruSupport.04.04\\Other Device]\r\n"
              "\"debugenable\"=dword:00000005\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Foreign]\r\n"
              "\"DebugEnable\"=dword:00000006\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7]\r\n"
              "\"debugenable\"=dword:00000001\r\n"
              "this line means nothing \xFF\r\n"
              "\"CommPortIpAddr\"=\"\"\r\n"
              "\"DialogInhibit\"=dword:00000000\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Later]\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\software\\PassThruSupport.04.04\\New Device]\r\n"
              "\"CommPortIpAddr\"=\"X\"\r\n");
}

TEST_F(RegistryTest, AUtf16HiveIsRewrittenAsUtf8WithItsValues) {
    std::string utf16 = "\xFF\xFE";
    // A UTF-16LE hive with a byte-order mark, CRLF lines and a non-ASCII value.
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n"
                                u"\"Name\"=\"\u00FC\"\r\n";
    for (char16_t c : text) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    put("user.reg", utf16);
    // The write stores the whole file as UTF-8 with no byte-order mark. ü becomes C3 BC, and the
    // CRLF endings are kept.
    ASSERT_TRUE(registry_write_dword(RegistryHive::user, L"Software\\K", L"DebugEnable", 1));
    EXPECT_EQ(get("user.reg"), "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n"
                               "\"Name\"=\"\xC3\xBC\"\r\n\"DebugEnable\"=dword:00000001\r\n");
}

TEST_F(RegistryTest, WrittenTextsReadBackUnchanged) {
    // The texts cover quotes, backslashes, line breaks, an embedded NUL and a character above
    // 0xFFFF. They also include the first and last code points of each UTF-8 length, surrounding
    // blanks, and a text that looks like a section line.
    const std::wstring texts[] = {
        L"",
        L"C:\\Tools\\lib.dll",
        L"say \"hi\"",
        L"\\\"\\",
        L"ends in a backslash\\",
        L"two\nlines\r\n",
        std::wstring(L"with\0nul", 8),
        L"Gr\u00FC\u00DFe \U0001F600",
        // The first and last code point of each length of UTF-8.
        std::wstring{wchar_t(0x7F), wchar_t(0x80), wchar_t(0x7FF), wchar_t(0x800), wchar_t(0xFFFF),
                     wchar_t(0x10000), wchar_t(0x10FFFF)},
        L"  blanks around  ",
        L"[HKEY_CURRENT_USER\\Software\\Fake]",
    };
    for (const auto& text : texts) {
        ASSERT_TRUE(registry_write_string(RegistryHive::user, L"Software\\K", L"Text", text));
        ASSERT_TRUE(registry_write_dword(RegistryHive::user, L"Software\\K", L"After", 9));
        auto key = RegistryKey::open(RegistryHive::user, L"Software\\K");
        ASSERT_TRUE(key);
        std::u16string expected;
        // wchar_t holds whole code points on this platform, so code points above 0xFFFF are split
        // into surrogates. 0x1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D and 0xDC00 + (0xF600 &
        // 0x3FF) = 0xDE00.
        for (wchar_t c : text) {
            if (c > 0xFFFF) {
                expected += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                expected += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                expected += static_cast<char16_t>(c);
            }
        }
        EXPECT_EQ(key->value(L"Text")->data, utf16_data(expected));
        // A reader's text of the data ends at its first NUL.
        EXPECT_EQ(registry_encoding::utf16le_data_to_wide(key->value(L"Text")->data), text.substr(0, text.find(L'\0')));
        // The value written after Text still reads back, so no text spilled into the next line.
        EXPECT_EQ(key->value(L"After")->data, dword_data(9));
        // The section-like text created no subkey.
        EXPECT_EQ(key->subkeys(), std::vector<std::wstring>{});
    }
    // Names are escaped as texts are; the empty name is the default value.
    ASSERT_TRUE(registry_write_string(RegistryHive::user, L"Software\\K", L"a \"quoted\\\" name", L"1"));
    ASSERT_TRUE(registry_write_string(RegistryHive::user, L"Software\\K", L"", L"default"));
    // Lookup of the escaped name still ignores case.
    EXPECT_EQ(data_of(RegistryHive::user, L"Software\\K", L"A \"QUOTED\\\" NAME"), utf16_data(u"1"));
    EXPECT_EQ(data_of(RegistryHive::user, L"Software\\K", L""), utf16_data(u"default"));
}

TEST_F(RegistryTest, WritesThatCannotBeExpressedAreRefused) {
    // A path with an empty component, a leading or a trailing backslash, a line break in the path
    // or name, or a NUL in the name cannot be written.
    const struct {
        std::wstring path, name;
    } refused[] = {
        {L"Software\\\\K", L"V"},
        {L"\\Software", L"V"},
        {L"Software\\", L"V"},
        {L"Software\\Line\nBreak", L"V"},
        {L"Software\\K", L"Line\rBreak"},
        {L"Software\\K", std::wstring(L"N\0L", 3)},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(registry_write_dword(RegistryHive::user, r.path, r.name, 1));
        EXPECT_FALSE(registry_write_string(RegistryHive::user, r.path, r.name, L"x"));
    }
    // Refused writes never create the hive file.
    EXPECT_FALSE(fs::exists(dir_ / "user.reg"));
}

TEST_F(RegistryTest, AHiveThatCannotBeReadIsNotReplaced) {
    // A folder in place of the hive cannot be read, so the write fails and the folder stays.
    fs::create_directory(dir_ / "user.reg");
    EXPECT_FALSE(registry_write_dword(RegistryHive::user, L"Software\\K", L"V", 1));
    EXPECT_TRUE(fs::is_directory(dir_ / "user.reg"));
}

TEST_F(RegistryTest, AWriteKeepsTheHivesPermissions) {
    put("user.reg", header);
    fs::permissions(dir_ / "user.reg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The hive file is readable by its group. The write must leave these permission bits exactly
    // as they were.
    ASSERT_TRUE(registry_write_dword(RegistryHive::user, L"Software\\K", L"V", 1));
    EXPECT_EQ(fs::status(dir_ / "user.reg").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    constexpr int writers = 4;
    constexpr int values_each = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads add ten distinct values each to one key. Without serialized rewrites, one
    // thread's rewrite could drop a value another had just added, so all 40 must be present.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([w, &failures] {
            for (int i = 0; i < values_each; ++i)
                if (!registry_write_dword(RegistryHive::user, L"Software\\K",
                                          L"W" + std::to_wstring(w) + L"_" + std::to_wstring(i),
                                          static_cast<uint32_t>(w * 100 + i)))
                    ++failures;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    auto key = RegistryKey::open(RegistryHive::user, L"Software\\K");
    ASSERT_TRUE(key);
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < values_each; ++i)
            EXPECT_EQ(key->value(L"W" + std::to_wstring(w) + L"_" + std::to_wstring(i))->data,
                      dword_data(static_cast<uint32_t>(w * 100 + i)));
}

TEST(RegistryHivePath, FollowsTheEnvironment) {
    // A non-empty VZ_REGISTRY_DIR holds both hives. Otherwise the machine hive is under
    // /etc/passthru, and the user hive is under XDG_CONFIG_HOME/passthru, or HOME/.config/passthru
    // when XDG_CONFIG_HOME is unset, empty or relative.
    const struct {
        const char *registry_dir, *xdg, *home;
        std::string machine, user;
    } cases[] = {
        {"/srv/reg", "/cfg", "/home/u", "/srv/reg/machine.reg", "/srv/reg/user.reg"},
        {"", "/cfg", "/home/u", "/etc/passthru/machine.reg", "/cfg/passthru/user.reg"},
        {nullptr, "/cfg", "/home/u", "/etc/passthru/machine.reg", "/cfg/passthru/user.reg"},
        {nullptr, nullptr, "/home/u", "/etc/passthru/machine.reg", "/home/u/.config/passthru/user.reg"},
        {nullptr, "", "/home/u", "/etc/passthru/machine.reg", "/home/u/.config/passthru/user.reg"},
        {nullptr, "relative/cfg", "/home/u", "/etc/passthru/machine.reg", "/home/u/.config/passthru/user.reg"},
    };
    for (const auto& c : cases) {
        // The three guards restore their variables in reverse order at the end of each case.
        ScopedEnv dir("VZ_REGISTRY_DIR", c.registry_dir);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(registry_hive_path(RegistryHive::machine), c.machine);
        EXPECT_EQ(registry_hive_path(RegistryHive::user), c.user);
    }
}

TEST_F(RegistryTest, TheDefaultUserFolderIsCreatedOnWrite) {
    // With VZ_REGISTRY_DIR unset, the user hive goes under XDG_CONFIG_HOME, whose passthru folder
    // does not exist yet.
    ScopedEnv no_dir("VZ_REGISTRY_DIR", nullptr);
    const fs::path config = dir_ / "config";
    ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
    ASSERT_TRUE(registry_write_dword(RegistryHive::user, device_key, L"DebugEnable", 1));
    EXPECT_TRUE(fs::is_regular_file(config / "passthru" / "user.reg"));
    // The folder created by the write is accessible to its owner only.
    EXPECT_EQ(fs::status(config / "passthru").permissions(), fs::perms::owner_all);
    EXPECT_EQ(data_of(RegistryHive::user, device_key, L"DebugEnable"), dword_data(1));
}

} // namespace
