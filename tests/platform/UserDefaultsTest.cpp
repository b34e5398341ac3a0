#include "platform/SettingsUserDefaults.h"
#include "support/TestApplication.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace korvo {
namespace {

// The permission bits of `path`; -1 when it is not there.
int modeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0
               ? static_cast<int>(status.st_mode & 07777)
               : -1;
}

// The settings file may hold a password in the relay URL: it is created readable by the user
// only, whatever the umask, stays so through each rewrite, and one that an earlier version left
// readable by others is narrowed when it is opened. Its values survive.
TEST(UserDefaultsTest, TheSettingsFileIsReadableByTheUserOnly) {
    test::ensureApplication();
    QTemporaryDir dir;
    const QString created = dir.filePath(u"new/folder/settings.json"_s);
    const mode_t umask = ::umask(0002);
    {
        SettingsUserDefaults defaults(created);
        EXPECT_EQ(modeOf(created), -1); // reading creates nothing
        defaults.setString(u"relayBaseURL"_s, u"https://me:s3cret@relay.example.com"_s);
        EXPECT_EQ(modeOf(created), 0600);
        defaults.setString(u"syncSpaceId"_s, u"space_1"_s);
        defaults.remove(u"syncSpaceId"_s);
        EXPECT_EQ(modeOf(created), 0600);
    }
    EXPECT_EQ(SettingsUserDefaults(created).string(u"relayBaseURL"_s),
              u"https://me:s3cret@relay.example.com"_s);

    const QString old = dir.filePath(u"old.json"_s);
    {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"relayBaseURL": "https://relay.example.com"})");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0644), 0);
    const SettingsUserDefaults opened(old);
    EXPECT_EQ(modeOf(old), 0600);
    EXPECT_EQ(opened.string(u"relayBaseURL"_s), u"https://relay.example.com"_s);
    ::umask(umask);
}

} // namespace
} // namespace korvo
