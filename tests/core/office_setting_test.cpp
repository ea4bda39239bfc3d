#include "core/config.h"
#include "core/office_setting.h"
#include "core/settings.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

using namespace corvane;

namespace {

// What libpq itself reads from an address: its password, or "<unreadable>".
std::string libpq_password(const QString &uri)
{
    char *err = nullptr;
    PQconninfoOption *opts = PQconninfoParse(uri.toUtf8().constData(), &err);
    if (!opts) {
        PQfreemem(err);
        return "<unreadable>";
    }
    std::string pw;
    for (PQconninfoOption *o = opts; o->keyword; ++o)
        if (std::string(o->keyword) == "password" && o->val)
            pw = o->val;
    PQconninfoFree(opts);
    return pw;
}

} // namespace

TEST(OfficeSetting, PasswordsAreTakenOutOfEveryFormOfAddress)
{
    struct Case {
        const char *typed;
        const char *kept;
        bool had_password;
    };
    const Case cases[] = {
        {"", "", false},
        {"  postgresql://idx1,idx2/corvane?target_session_attrs=any ",
         "postgresql://idx1,idx2/corvane?target_session_attrs=any", false},
        {"postgresql://alice:s3cret@idx1:5433,idx2/corvane",
         "postgresql://alice@idx1:5433,idx2/corvane", true},
        {"postgres://:s3cret@idx/corvane", "postgres://@idx/corvane", true},
        {"postgresql://idx/corvane?password=s3cret&sslmode=require",
         "postgresql://idx/corvane?sslmode=require", true},
        {"postgresql://idx/corvane?pass%77ord=s3cret", "postgresql://idx/corvane", true},
        {"postgresql://alice@idx/corvane?application_name=a%40b",
         "postgresql://alice@idx/corvane?application_name=a%40b", false},
        {"host=idx1,idx2 dbname=corvane password=s3cret user=alice",
         "host=idx1,idx2 dbname=corvane user=alice", true},
        {"host=idx password = 'two words \\' and quote' dbname=corvane", "host=idx dbname=corvane",
         true},
        {"service=office", "service=office", false},
    };
    for (const Case &c : cases) {
        const OfficeUriCheck check = check_office_uri(QString::fromUtf8(c.typed));
        EXPECT_TRUE(check.ok()) << c.typed << ": " << check.problem.toStdString();
        EXPECT_EQ(check.uri.toStdString(), c.kept) << c.typed;
        EXPECT_EQ(check.had_password, c.had_password) << c.typed;
        if (!check.uri.isEmpty())
            EXPECT_EQ(libpq_password(check.uri), "") << c.kept;
        if (c.had_password) // the cases are ones libpq reads a password from
            EXPECT_NE(libpq_password(QString::fromUtf8(c.typed)), "") << c.typed;
    }

    for (const char *bad : {"host=idx dbname", "password='unclosed", "postgresql://idx/db?sslmode",
                            "postgresql://idx/db%zz", "just words"}) {
        const OfficeUriCheck check = check_office_uri(QString::fromUtf8(bad));
        EXPECT_FALSE(check.ok()) << bad;
        EXPECT_EQ(libpq_password(QString::fromUtf8(bad)).substr(0, 1), "<") << bad;
        EXPECT_TRUE(office_uri_note(check).startsWith("That isn't a connection address")) << bad;
    }
    EXPECT_EQ(office_uri_note(check_office_uri("postgresql://idx/db")), "");
    EXPECT_TRUE(office_uri_note(check_office_uri("postgresql://a:b@idx/db")).contains("~/.pgpass"));
}

TEST(OfficeSetting, StoredWithoutAPasswordAndOnlyWhenSet)
{
    Json config = DEFAULT_CONFIG;
    EXPECT_EQ(office_index_setting(config), "");
    config[OFFICE_INDEX_KEY] = "postgresql://alice:s3cret@idx/corvane"; // edited by hand
    EXPECT_EQ(office_index_setting(config), "postgresql://alice@idx/corvane");
    config[OFFICE_INDEX_KEY] = 5;
    EXPECT_EQ(office_index_setting(config), "");
    config[OFFICE_INDEX_KEY] = "host=idx dbname";
    EXPECT_EQ(office_index_setting(config), "");

    // One put there by hand is taken out of the file too.
    config[OFFICE_INDEX_KEY] = "host=idx password=s3cret dbname=corvane";
    EXPECT_TRUE(take_password_out_of_setting(config));
    EXPECT_EQ(config[OFFICE_INDEX_KEY], "host=idx dbname=corvane");
    EXPECT_FALSE(take_password_out_of_setting(config));
    config[OFFICE_INDEX_KEY] = "password='unclosed";
    EXPECT_FALSE(take_password_out_of_setting(config)); // not read, not used, left alone

    // Nothing changes for a user who sets nothing; a typed address is kept without its
    // password; clearing it takes the key away.
    SettingsForm form = settings_form(DEFAULT_CONFIG);
    EXPECT_FALSE(apply_settings(DEFAULT_CONFIG, form).contains(OFFICE_INDEX_KEY));
    form.office_index = " host=idx dbname=corvane password=s3cret ";
    const Json saved = apply_settings(DEFAULT_CONFIG, form);
    EXPECT_EQ(saved[OFFICE_INDEX_KEY], "host=idx dbname=corvane");
    EXPECT_EQ(settings_form(saved).office_index, "host=idx dbname=corvane");
    form.office_index.clear();
    EXPECT_FALSE(apply_settings(saved, form).contains(OFFICE_INDEX_KEY));
}
