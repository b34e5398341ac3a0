#include "model/SettingsFile.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "korvo-settings.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const char* name = "korvo-connector/settings.json") const { return dir_ / name; }
    static std::string contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path dir_;
};

TEST_F(SettingsFileTest, LocationFollowsTheVariableThenTheConfigurationFolder) {
    const fs::path home = "/home/me";
    const std::tuple<std::map<std::string, std::string, std::less<>>, fs::path, fs::path> cases[] =
        {
            {{}, home, "/home/me/.config/korvo-connector/settings.json"},
            {{{"XDG_CONFIG_HOME", "/cfg"}}, home, "/cfg/korvo-connector/settings.json"},
            // A relative or empty folder is not one (XDG base directories).
            {{{"XDG_CONFIG_HOME", "cfg"}}, home, "/home/me/.config/korvo-connector/settings.json"},
            {{{"XDG_CONFIG_HOME", ""}}, home, "/home/me/.config/korvo-connector/settings.json"},
            {{{"KORVO_SETTINGS_FILE", "/tmp/s.json"}, {"XDG_CONFIG_HOME", "/cfg"}},
             home,
             "/tmp/s.json"},
            {{{"KORVO_SETTINGS_FILE", ""}}, home, "/home/me/.config/korvo-connector/settings.json"},
            {{}, "", ""},
        };
    for (const auto& [given, homeDir, expected] : cases) {
        // A named reference: clang before 16 cannot capture a structured binding.
        const auto& variables = given;
        const auto environment = [&](std::string_view name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            return found != variables.end() ? std::optional(found->second) : std::nullopt;
        };
        EXPECT_EQ(SettingsFile::location(environment, homeDir), expected) << expected;
    }
}

// Every string comes back as it was set, whatever it holds; members a person added that are not
// strings read as missing and stay in the file through later changes.
TEST_F(SettingsFileTest, ValuesComeBackAsSetAndOtherMembersAreKept) {
    const std::pair<std::string, std::string> values[] = {
        {"relayBaseURL", "https://me:s3cret@relay.example.com/api"},
        {"syncSpaceId", "space, with comma; \"quotes\" \\ and = signs"},
        {"controls", "tab\tnew\nline\r\x01\x1f\x7f"},
        {"padded", "  both ends  "},
        {"empty", ""},
        {"text", "Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9f\x93\xb1"},
        {"@at", "@Variant(x)"},
        {"key \"with\" quotes", "v"},
    };
    write(path(), R"({"listed": [1, "two"], "group": {"a": null}, "count": 7})");
    {
        SettingsFile file(path());
        EXPECT_TRUE(file.holdsSettings());
        for (const auto& [key, value] : values) {
            EXPECT_TRUE(file.set(key, value)) << key;
            EXPECT_EQ(file.value(key), value) << key;
        }
        EXPECT_EQ(file.value("listed"), std::nullopt);
        EXPECT_EQ(file.value("missing"), std::nullopt);
    }
    const SettingsFile reopened(path());
    for (const auto& [key, value] : values) {
        EXPECT_EQ(reopened.value(key), value) << key;
    }
    EXPECT_EQ(reopened.value("count"), std::nullopt);
    const std::string text = contents(path());
    EXPECT_NE(text.find(R"("listed": [1,"two"])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("group": {"a":null})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("count": 7)"), std::string::npos) << text;

    SettingsFile file(path());
    EXPECT_FALSE(file.set("bad", "\xff\xfe"));
    EXPECT_FALSE(file.set("\xc0", "x"));
    EXPECT_EQ(SettingsFile(path()).value("bad"), std::nullopt);
}

// A change is made to what the file holds when it is made, not to what this object read: two
// programs that each opened the file before the other's change keep both.
TEST_F(SettingsFileTest, ChangesMergeWithThoseOfOtherProgramsSinceTheFileWasRead) {
    SettingsFile app(path());
    SettingsFile run(path());
    ASSERT_TRUE(app.set("relayBaseURL", "https://relay.example.com"));
    ASSERT_TRUE(run.set("syncSpaceId", "space_7"));
    EXPECT_EQ(run.value("relayBaseURL"), "https://relay.example.com");
    ASSERT_TRUE(app.set("quotaAlerts", "false"));
    ASSERT_TRUE(run.remove("relayBaseURL"));
    const SettingsFile reopened(path());
    EXPECT_EQ(reopened.value("syncSpaceId"), "space_7");
    EXPECT_EQ(reopened.value("quotaAlerts"), "false");
    EXPECT_EQ(reopened.value("relayBaseURL"), std::nullopt);
}

// Processes that change the file at the same moment lose none of each other's keys.
TEST_F(SettingsFileTest, ConcurrentWritersLoseNoKey) {
    constexpr int kProcesses = 3;
    constexpr int kKeys = 40;
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SettingsFile file(path());
            bool ok = true;
            for (int key = 0; key < kKeys; ++key) {
                ok = file.set("p" + std::to_string(process) + "k" + std::to_string(key), "v") && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const SettingsFile file(path());
    int missing = 0;
    for (int process = 0; process < kProcesses; ++process) {
        for (int key = 0; key < kKeys; ++key) {
            missing +=
                file.value("p" + std::to_string(process) + "k" + std::to_string(key)) ? 0 : 1;
        }
    }
    EXPECT_EQ(missing, 0);
}

// Reads and writes are bounded: a file larger than a settings file can be is not read, a change
// that would make one is not written, nor one made while another program holds the lock longer
// than the wait; those changes hold for this object only. What is not a file is never replaced.
TEST_F(SettingsFileTest, ReadsAndWritesAreBounded) {
    const std::string big(SettingsFile::kMaxBytes, 'x');
    write(path(), R"({"connectorDeviceId": "mac_1", "pad": ")" + big + "\"}");
    EXPECT_FALSE(SettingsFile(path()).holdsSettings());
    EXPECT_EQ(SettingsFile(path()).value("connectorDeviceId"), std::nullopt);

    write(path(), R"({"connectorDeviceId": "mac_1"})");
    SettingsFile file(path());
    EXPECT_FALSE(file.set("pad", big));
    EXPECT_EQ(file.value("pad"), big);
    EXPECT_EQ(contents(path()), R"({"connectorDeviceId": "mac_1"})");

    {
        const int lock = ::open((path().string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        SettingsFile waiting(path(), std::chrono::milliseconds(50));
        EXPECT_FALSE(waiting.set("syncSpaceId", "space_7"));
        EXPECT_EQ(waiting.value("syncSpaceId"), "space_7");
        EXPECT_FALSE(waiting.remove("connectorDeviceId"));
        EXPECT_EQ(waiting.value("connectorDeviceId"), std::nullopt);
        ::close(lock);
    }
    EXPECT_EQ(contents(path()), R"({"connectorDeviceId": "mac_1"})");

    fs::create_directories(path("folder"));
    SettingsFile folder(path("folder"));
    EXPECT_FALSE(folder.set("a", "b"));
    EXPECT_TRUE(fs::is_directory(path("folder")));
}

// The values an older version kept are written once, by the first program to get there: only
// while the file holds no settings (missing, or in another form such as the older INI).
TEST_F(SettingsFileTest, AdoptsOlderValuesOnlyWhileTheFileHoldsNoSettings) {
    const std::map<std::string, std::string, std::less<>> older = {
        {"connectorDeviceId", "mac_0123456789AB"}, {"syncSpaceId", "space_7"}};
    const struct {
        const char* name;
        std::optional<std::string> contents;
        bool adopted;
        std::optional<std::string> syncSpace; // afterwards
    } cases[] = {
        {"missing", std::nullopt, true, "space_7"},
        {"older form", "[General]\nconnectorDeviceId=mac_0123456789AB\n", true, "space_7"},
        {"empty", "", true, "space_7"},
        {"settings", R"({"syncSpaceId": "space_9"})", false, "space_9"},
        {"empty settings", "{}", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path().parent_path());
        if (c.contents) {
            write(path(), *c.contents);
        }
        SettingsFile file(path());
        EXPECT_EQ(file.holdsSettings(), !c.adopted);
        EXPECT_EQ(file.adopt(older), c.adopted);
        const SettingsFile reopened(path());
        EXPECT_TRUE(reopened.holdsSettings());
        EXPECT_EQ(reopened.value("syncSpaceId"), c.syncSpace);
        EXPECT_EQ(file.value("syncSpaceId"), reopened.value("syncSpaceId"));
        // Once there, a second program's adoption changes nothing.
        EXPECT_FALSE(SettingsFile(path()).adopt({{"syncSpaceId", "other"}}));
    }
}

} // namespace
} // namespace korvo
