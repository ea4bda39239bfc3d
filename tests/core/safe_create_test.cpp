#include "common/test_env.h"
#include "core/safe_create.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

TEST(SafeCreate, WritesThroughATemporaryAndNeverReplaces)
{
    TempAppEnv env;
    const QString dir = env.make_dir("out");
    const Created first = safe_create_file(dir + "/a.txt", QByteArray("one"));
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_EQ(first.path, dir + "/a.txt");

    // The writer gets the temporary file open; a taken name moves on to "_2".
    const Created second = safe_create_file(dir + "/a.txt", [](QFile &out, QString *) {
        return out.isOpen() && out.write("two") == 3;
    });
    ASSERT_TRUE(second.ok()) << second.error.toStdString();
    EXPECT_EQ(second.path, dir + "/a_2.txt");
    EXPECT_TRUE(took_other_name(second, dir + "/a.txt"));
    EXPECT_EQ(read_file(dir + "/a.txt"), "one");
    EXPECT_EQ(read_file(dir + "/a_2.txt"), "two");

    // A failed writer leaves nothing behind.
    const Created failed = safe_create_file(dir + "/b.txt", [](QFile &out, QString *error) {
        out.write("half");
        *error = "stopped";
        return false;
    });
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error, "stopped");
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt", "a_2.txt"}));
}

} // namespace
