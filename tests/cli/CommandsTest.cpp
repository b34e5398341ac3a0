#include "../qr/ZbarDecode.h"
#include "cli/TerminalQr.h"
#include "support/PrivateHome.h"
#include "support/RelayProcess.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

namespace korvo {
namespace {

using test::PrivateHome;
using test::waitForOutput;
using ::testing::HasSubstr;
using ::testing::Not;

// A loopback URL on which nothing listens: port 1 is privileged and unused.
constexpr const char* kClosedURL = "http://127.0.0.1:1";
const std::string kHint = "\nRun 'korvo-connector --help' for the commands.\n";

struct Answer {
    const char* fixture; // copied into the home; nullptr: an empty home
    QStringList arguments;
    int exitCode;
    std::vector<std::string> out; // parts of stdout, in order; none: stdout is empty
    std::string err = {};         // part of stderr
    std::string absent = {};      // never on stdout
    std::string hook = {};        // piped through claude-statusline first
};

TEST(CommandsProgram, AnswersInEmptyAndFixtureHomes) {
    const char* claude = "cli/claude-home";
    // clang-format off
    const std::vector<Answer> cases = {
        {nullptr, {"frobnicate"}, 2, {}, "Unknown command 'frobnicate'." + kHint},
        {nullptr, {"--frobnicate"}, 2, {}, "Unknown option 'frobnicate'." + kHint},
        {nullptr, {"snapshot", "diagnose"}, 2, {},
         "Unexpected argument 'diagnose' after 'snapshot'." + kHint},
        {nullptr, {"--relay", "http://a", "--relay", "http://b", "status"}, 2, {},
         "--relay given more than once." + kHint},
        {nullptr, {"--relay", "http://a"}, 2, {}, "--relay needs a command"},
        {nullptr, {"--relay", "http://", "status"}, 2, {}, "--relay http://: Invalid URL\n"},
        {nullptr, {"pair", "--relay", kClosedURL}, 2, {}, "Unable to create pairing session: "},
        // Plain HTTP away from this machine is warned about; a password in the URL is used but
        // never printed.
        {nullptr, {"--relay", "http://relay.example.com", "status"}, 0,
         {"Relay URL: http://relay.example.com\nRelay warning: Plain HTTP: the device token "}},
        // Only localhost and its subdomains are this machine, not every name ending in it.
        {nullptr, {"--relay", "http://notlocalhost:8787", "status"}, 0,
         {"Relay URL: http://notlocalhost:8787\nRelay warning: Plain HTTP: the device token "}},
        {nullptr, {"--relay", "http://relay.localhost:8787", "status"}, 0,
         {"Relay URL: http://relay.localhost:8787\n"}, "", "Relay warning"},
        {nullptr, {"--relay", "http://0.0.0.0:1", "pair"}, 2, {},
         "korvo-connector: Plain HTTP: the device token and snapshots travel unencrypted to this "
         "relay. Use an https:// URL.\nkorvo-connector: Unable to create pairing session: "},
        {nullptr, {"--relay", "http://relay.example.com", "unlink"}, 0, {"Not paired\n"},
         "korvo-connector: Plain HTTP: the device token and snapshots travel unencrypted to this "
         "relay. Use an https:// URL.\n"},
        {nullptr, {"--relay", "http://relay.example.com", "run"}, 1, {"Not paired\n"},
         "korvo-connector: Plain HTTP: the device token and snapshots travel unencrypted to this "
         "relay. Use an https:// URL.\nkorvo-connector: Not paired; run 'korvo-connector pair' "
         "first."},
        {nullptr, {"--relay", "https://me:s3cret@relay.example.com", "status"}, 0,
         {"Relay URL: https://relay.example.com\n"}, "", "s3cret"},
        {nullptr, {"--relay", "https://me:s3cret@relay.example.com", "support-bundle"}, 0,
         {"\nRelay URL: https://relay.example.com\n"}, "", "s3cret"},
        {nullptr, {"--help"}, 0, {"snapshot", "diagnose", "support-bundle", "status",
                                  "pair [--relay URL]", "run", "unlink", "claude-statusline"}},
        {nullptr, {"status", "-h"}, 0, {"Usage: korvo-connector [--relay URL] [command]\n"}},
        {nullptr, {"--version"}, 0, {"Korvo Connector ", "\nBuild channel: "}},
        {nullptr, {"unlink"}, 0, {"Not paired\n"}},
        // Without a tool's row, what an upload would send: the demo fallback, said on stderr.
        {nullptr, {"snapshot"}, 0, {R"("source" : "demo")", R"("snapshotId" : "snap_preview_)"},
         "korvo-connector: No tool produced a usage row, so this is the demo fallback an upload "
         "would send."},
        {nullptr, {"diagnose"}, 0, {" detected · ", " usage · ", " quota\n\n- ",
            "- Claude Code: not found\n  No local Claude Code source found"}, "", "Relay devices:"},
        // Sources are refreshed before the bundle is printed: none is "not checked".
        {nullptr, {"support-bundle"}, 0, {"Korvo Connector Support Bundle\n", "\n\nSources:\n- "},
         "", "- not checked"},
        {nullptr, {"status"}, 0, {"Status: Not paired\n", "Pairing: Not paired\n",
            "Collect: No real providers; using demo fallback\n", "Last upload: Never\n",
            "Computer power: Awake\n", "Sync interval: 30 seconds\n"}, "", "Mac"},
        {nullptr, {"run"}, 1, {"Not paired\n"}, "Not paired; run 'korvo-connector pair' first."},
        {claude, {"diagnose"}, 0, {"- Claude Code: found\n  Limit data ready\n",
                                   "rate_limits available"}},
        {claude, {"support-bundle"}, 0, {"\n\nProviders:\n- Claude Code\n  primary remaining: "}},
        // Past events never read as future ones; each tool's line carries its second window.
        {claude, {"status"}, 0, {"Claude source: Tracked with quota\n",
            "Last collect: less than 1 minute ago\n",
            "Claude Code: 58% remaining (5h), resets ", " · 7-day 40% remaining, resets "},
         "", "Last collect: in "},
        // The Claude row of `snapshot` from what the hook wrote (a reader takes values up to 1
        // as fractions, so 1 % must stay 1 %).
        {nullptr, {"snapshot"}, 0, {R"("id" : "claude-code")", R"("status" : "ok")",
            R"("remainingText" : "7d 99% remaining · 1% used")", "\"usedPercent\" : 1\n",
            R"("resetAt" : "2100-01-01T00:00:00Z")"}, "", "",
         R"({"rate_limits": {"five_hour": {"used_percentage": 1, "resets_at": 4102444800},
            "seven_day": {"used_percentage": 0.6}}})"},
    };
    // clang-format on
    for (const auto& testCase : cases) {
        PrivateHome home;
        if (testCase.fixture) {
            home.copyFixture(testCase.fixture);
        }
        if (!testCase.hook.empty()) {
            ASSERT_EQ(home.run({"claude-statusline"}, testCase.hook.c_str()).exitCode, 0);
        }
        const auto ran = home.run(testCase.arguments);
        const auto name = testCase.arguments.join(' ').toStdString() +
                          (testCase.fixture ? " in a Claude home" : "") + testCase.hook;
        EXPECT_EQ(ran.exitCode, testCase.exitCode) << name << ran.err;
        std::size_t from = 0;
        for (const auto& part : testCase.out) {
            from = ran.out.find(part, from);
            EXPECT_NE(from, std::string::npos) << name << ": " << part << "\n" << ran.out;
        }
        EXPECT_EQ(ran.out.empty(), testCase.out.empty()) << name << ran.out;
        EXPECT_THAT(ran.err, HasSubstr(testCase.err)) << name;
        if (!testCase.absent.empty()) {
            EXPECT_THAT(ran.out, Not(HasSubstr(testCase.absent))) << name;
        }
    }
}

// A hostile relay's answers reach the terminal without control characters: no window title, no
// cleared screen, no hyperlink, whether they come as an error body or inside a decoded member.
TEST(CommandsProgram, RelayTextsReachTheTerminalWithoutControlCharacters) {
    const std::pair<int, std::string> answers[] = {
        {400, "\x1b]0;pwned\x07\x1b[2J\x1b]8;;http://x\x1b\\link\x9b"},
        {200, R"({"pairingSessionId":"p","pairingCode":"123456","qrPayload":"q",)"
              R"("expiresAt":"\u001b]0;pwned\u0007\u001b[2J"})"},
    };
    for (const auto& answer : answers) {
        httplib::Server hostile;
        hostile.Post("/v1/pairing/sessions", [&](const httplib::Request&, httplib::Response& res) {
            res.status = answer.first;
            res.set_content(answer.second, "application/json");
        });
        const int port = hostile.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { hostile.listen_after_bind(); });
        PrivateHome home;
        const auto ran = home.run({"--relay", QString("http://127.0.0.1:%1").arg(port), "pair"});
        hostile.stop();
        serving.join();
        EXPECT_EQ(ran.exitCode, 2) << ran.err;
        EXPECT_THAT(ran.err, HasSubstr("Unable to create pairing session: Relay "));
        EXPECT_EQ(ran.err.find_first_of("\x1b\x07"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("\xc2\x9b"), std::string::npos) << ran.err;
    }
}

TEST(TerminalQr, ColoursWrapEachLineAndTooLongIsSaidInWords) {
    EXPECT_EQ(renderTerminalQr("x", TerminalColors::ansi),
              std::regex_replace(renderTerminalQr("x", TerminalColors::none),
                                 std::regex("([^\n]*)\n"), "\x1b[30;107m$1\x1b[0m\n"));
    EXPECT_EQ(renderTerminalQr(std::string(3000, 'a'), TerminalColors::ansi), "QR unavailable\n");
}

// Pairs a private home with a real korvo-relay, claiming the printed code as the phone does, then
// runs, stops and unlinks the paired connector.
TEST(PairEndToEnd, PhoneClaimsTheCodeAndReadsTheSnapshot) {
    PrivateHome home;
    home.copyFixture("cli/claude-home");
    // While the relay's clock is an hour behind, it hands out codes that expired here already.
    const std::string clock = home.file("relay-clock").toStdString();
    std::ofstream(clock) << QDateTime::currentSecsSinceEpoch() - 3600 << "\n";
    test::RelayProcess relay(home.file("relay.db").toStdString(),
                             {"--environment", "test", "--clock-file", clock});
    ASSERT_TRUE(relay.isRunning());
    const QString relayURL = QString::fromStdString(relay.url());
    const auto expired = home.run({"--relay", relayURL, "pair"});
    EXPECT_EQ(expired.exitCode, 1) << expired.err;
    EXPECT_THAT(expired.out, HasSubstr("Expires 50 minutes ago\n"));
    EXPECT_THAT(expired.err, HasSubstr("Pairing code expired"));
    EXPECT_THAT(home.run({"status"}).out, HasSubstr("Pairing: Not paired\n"));
    std::ofstream(clock) << QDateTime::currentSecsSinceEpoch() << "\n";

    auto pair = home.start({"pair"});
    const auto shown = waitForOutput(
        *pair, std::regex("Pairing code: (\\d{6})\nExpires in (?:9|10) minutes\nOr open " +
                          relayURL.toStdString() +
                          "/ on any phone and enter the code\\.\n"
                          "\n([\\s\\S]*\n)\nOpen Korvo[^\n]*\nWaiting for iPhone"));
    ASSERT_EQ(shown.size(), 3U) << pair->readAllStandardOutput().toStdString()
                                << pair->readAllStandardError().toStdString();
    const std::string& code = shown[1];

    // The printed QR code scans back, with no margin added to its own quiet zone, to the session's
    // payload, and is drawn module for module with 4 light modules around it.
    const QStringList lines = QString::fromStdString(shown[2]).split(u'\n', Qt::SkipEmptyParts);
    const int side = 2 * static_cast<int>(lines.size()) - 1, zone = 4; // the last row is filler
    const auto dark = [&](int x, int y) { // half blocks: two modules a character
        const QChar cell = lines[y / 2][x];
        return cell == u'█' || cell == (y % 2 == 0 ? u'▀' : u'▄');
    };
    for (const QString& line : lines) {
        ASSERT_TRUE(line.size() == side && !line.contains(QRegularExpression("[^ ▀▄█]")))
            << shown[2];
    }
    const auto payload = test::scanQr(side, side, dark, 4, 0);
    ASSERT_TRUE(payload) << shown[2];
    EXPECT_TRUE(std::regex_match(
        *payload, std::regex("korvo://pair\\?session=[^&]+&code=" + code + "&secret=[^&]+")))
        << *payload;
    const auto matrix = QrMatrix::encode(*payload);
    ASSERT_EQ(side, matrix->size() + 2 * zone);
    for (int y = 0; y <= side; ++y) {
        for (int x = 0; x < side; ++x) {
            EXPECT_EQ(dark(x, y), matrix->isDark(x - zone, y - zone)) << x << "," << y;
        }
    }

    httplib::Client phone("127.0.0.1", relay.port());
    const auto claim = phone.Post("/v1/pairing/claim", R"({"pairingCode": ")" + code + R"("})",
                                  "application/json");
    ASSERT_TRUE(claim && claim->status == 200);
    const auto claimed = QJsonDocument::fromJson(QByteArray::fromStdString(claim->body)).object();
    const std::string space = claimed["syncSpaceId"].toString().toStdString();
    const httplib::Headers asPhone{
        {"Authorization", "Bearer " + claimed["phoneDeviceToken"].toString().toStdString()}};

    const auto paired = test::finish(*pair);
    EXPECT_EQ(paired.exitCode, 0) << paired.out << paired.err;
    EXPECT_THAT(paired.out, HasSubstr("Connected to iPhone\nLast upload: Uploaded snap_"));
    // The pairing is kept only in the files the environment names.
    EXPECT_THAT(test::readFile(home.file("settings.ini").toStdString()),
                HasSubstr("\"syncSpaceId\": \"" + space + "\""));
    const std::string keychain = test::readFile(home.file("keychain").toStdString());
    EXPECT_TRUE(keychain.starts_with("korvo-keychain 1\n") &&
                std::count(keychain.begin(), keychain.end(), '\n') == 2)
        << keychain; // the header and the one token
    // The data folder holds only the usage history, which keeps no pairing.
    EXPECT_TRUE(QDir(home.file("XDG_CONFIG_HOME")).isEmpty());
    EXPECT_EQ(QDir(home.file("XDG_DATA_HOME")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"korvo-connector"});
    EXPECT_EQ(QDir(home.file("XDG_DATA_HOME") + "/korvo-connector")
                  .entryList({"*"}, QDir::Files | QDir::NoDotAndDotDot)
                  .filter(QRegularExpression("^(?!usage-history\\.sqlite)")),
              QStringList{});

    // The relay holds what `snapshot` prints for the same home, ids and times aside.
    const auto latest = phone.Get("/v1/sync-spaces/" + space + "/snapshots/latest", asPhone);
    ASSERT_TRUE(latest && latest->status == 200);
    const std::regex idsAndTimes(R"#("(snapshotId|updatedAt|observedAt)" : "[^"]*")#");
    EXPECT_EQ(std::regex_replace(home.run({"snapshot"}).out, idsAndTimes, "$1"),
              std::regex_replace(latest->body + "\n", idsAndTimes, "$1"));
    EXPECT_THAT(latest->body, HasSubstr(R"("syncSpaceId" : ")" + space + '"'));
    // An invalid URL is never stored; the valid one given before it stays.
    EXPECT_EQ(home.run({"--relay", " ", "status"}).exitCode, 2);
    EXPECT_THAT(home.run({"status"}).out, HasSubstr("Relay URL: " + relayURL.toStdString() + "\n"));
    // `status`, a process of its own, shows the relay check and the upload of the pairing run,
    // kept in a file only the user can read.
    const std::string afterPair = home.run({"status"}).out;
    EXPECT_THAT(afterPair, HasSubstr("\nRelay: Reachable, checked "));
    EXPECT_THAT(afterPair, HasSubstr("\nLast upload: Uploaded snap_"));
    EXPECT_THAT(afterPair, Not(HasSubstr("Upload time: Never")));
    EXPECT_EQ(std::filesystem::status(home.home() / ".korvo/last-sync.json").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // `run` keeps going until it is told to stop, then exits 0.
    for (int signalNumber : {SIGTERM, SIGINT}) {
        auto run = home.start({"run"});
        ASSERT_FALSE(waitForOutput(*run, std::regex("Connected to iPhone\n")).empty())
            << run->readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(run->processId()), signalNumber);
        const auto stopped = test::finish(*run, 10000);
        EXPECT_EQ(stopped.exitCode, 0) << signalNumber << stopped.err;
        EXPECT_TRUE(stopped.out.ends_with("Stopped\n")) << stopped.out;
    }

    // A relay that cannot be reached keeps the pairing, so unlinking can be tried again once it
    // is back at its address.
    relay.stop();
    const auto refused = home.run({"unlink"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("Unable to unlink this Mac from Relay."));
    EXPECT_THAT(home.run({"status"}).out, HasSubstr("Pairing: Paired\n"));

    test::RelayProcess back(home.file("relay.db").toStdString(), {"--environment", "test"},
                            relay.port());
    ASSERT_TRUE(back.isRunning());
    const auto unlink = home.run({"--relay", relayURL, "unlink"});
    EXPECT_EQ(unlink.exitCode, 0) << unlink.err;
    EXPECT_EQ(unlink.out, "Not paired\n");
    const auto devices = phone.Get("/v1/sync-spaces/" + space + "/devices", asPhone);
    ASSERT_TRUE(devices);
    EXPECT_THAT(devices->body, Not(HasSubstr("\"connector\"")));
    EXPECT_THAT(home.run({"status"}).out, HasSubstr("Pairing: Not paired\n"));
}

} // namespace
} // namespace korvo
