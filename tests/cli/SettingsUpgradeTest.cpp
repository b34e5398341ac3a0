#include "launcher/QuickSnapshot.h"
#include "model/SettingsFile.h"
#include "support/PrivateHome.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace korvo {
namespace {

using test::PrivateHome;

// What an older version kept, as it wrote it: through QSettings, in its INI form.
void writeOlderVersionsSettings(QSettings& settings) {
    settings.setValue("connectorDeviceId", "mac_0123456789AB");
    settings.setValue("syncSpaceId", "@space, \"7\" \\ ; = x");
    settings.setValue("pairedRelayOrigin", "https://relay.example.com:443");
    settings.setValue("relayBaseURL", " https://me:s3cr%3Dt@relay.example.com/api ");
    settings.setValue("quotaAlerts", "false");
    settings.setValue("manifestURL", QString::fromUtf8("http://127.0.0.1:9/manifest-é.json"));
    // Read as no value by that version (not a string), and so left behind.
    settings.setValue("listed", QStringList{"a", "b"});
    settings.sync();
}

const std::map<std::string, std::string, std::less<>> kCarriedOver = {
    {"connectorDeviceId", "mac_0123456789AB"},
    {"syncSpaceId", "@space, \"7\" \\ ; = x"},
    {"pairedRelayOrigin", "https://relay.example.com:443"},
    {"relayBaseURL", " https://me:s3cr%3Dt@relay.example.com/api "},
    {"quotaAlerts", "false"},
    {"manifestURL", "http://127.0.0.1:9/manifest-\xc3\xa9.json"},
};

Environment environmentOf(const QProcessEnvironment& env) {
    return [env](std::string_view name) -> std::optional<std::string> {
        const QString key = QString::fromUtf8(name.data(), qsizetype(name.size()));
        return env.contains(key) ? std::optional(env.value(key).toStdString()) : std::nullopt;
    };
}

test::Ran runCli(const PrivateHome& home, const QStringList& arguments) {
    QProcess cli;
    cli.setProcessEnvironment(home.env);
    cli.start(QStringLiteral(KORVO_BIN_DIR "/korvo-connector-cli"), arguments);
    return test::finish(cli);
}

// An older version kept the settings through QSettings: in Qt's native place for its
// organization and application names under $XDG_CONFIG_HOME, or in the INI file that
// KORVO_SETTINGS_FILE named. The first start of this version's command line carries every
// string over into the settings file, which is readable by the user only; the quick snapshot
// then reads the same values; a later change to the older file is not read again.
TEST(SettingsUpgrade, TheFirstStartCarriesTheOlderVersionsSettingsOverOnce) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named by the variable" : "native place");
        PrivateHome home;
        for (const char* fixture : {"cli/claude-home", "codex-current-shape"}) {
            home.copyFixture(fixture);
        }
        QString older;
        std::unique_ptr<QSettings> settings;
        if (named) {
            older = home.file("settings.ini");
            settings = std::make_unique<QSettings>(older, QSettings::IniFormat);
        } else {
            home.env.remove("KORVO_SETTINGS_FILE");
            // The place the older version's QSettings used for the user's own settings.
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               home.file("XDG_CONFIG_HOME"));
            settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                   "Korvo", "Korvo Connector");
            older = home.file("XDG_CONFIG_HOME") + "/Korvo/Korvo Connector.conf";
        }
        writeOlderVersionsSettings(*settings);
        ASSERT_EQ(settings->fileName(), older);
        ASSERT_TRUE(QFile::exists(older));
        const std::filesystem::path current =
            named ? older.toStdString()
                  : home.file("XDG_CONFIG_HOME").toStdString() + "/korvo-connector/settings.json";

        const test::Ran first = runCli(home, {"snapshot"});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        EXPECT_NE(first.out.find(R"("id" : "mac_0123456789AB")"), std::string::npos) << first.out;
        EXPECT_NE(first.out.find(R"("syncSpaceId" : "@space, \"7\" \\ ; = x")"), std::string::npos)
            << first.out;

        const SettingsFile file(current);
        ASSERT_TRUE(file.holdsSettings()) << test::readFile(current);
        for (const auto& [key, value] : kCarriedOver) {
            EXPECT_EQ(file.value(key), value) << key;
        }
        EXPECT_EQ(file.value("listed"), std::nullopt);
        struct stat status {};
        ASSERT_EQ(::stat(current.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);

        const auto quick = quickSnapshot({home.home(), environmentOf(home.env), systemClock()});
        ASSERT_TRUE(quick);
        EXPECT_NE(quick->find(R"("id" : "mac_0123456789AB")"), std::string::npos) << *quick;

        // Carried over once: a later change to the older file is not read again. (The file
        // the variable names is the older one itself, now in the new form.)
        if (!named) {
            settings->setValue("connectorDeviceId", "mac_FFFFFFFFFFFF");
            settings->sync();
            const test::Ran second = runCli(home, {"snapshot"});
            ASSERT_EQ(second.exitCode, 0) << second.err;
            EXPECT_NE(second.out.find(R"("id" : "mac_0123456789AB")"), std::string::npos)
                << second.out;
        }
    }
}

} // namespace
} // namespace korvo
