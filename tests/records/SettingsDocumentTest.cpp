// The settings document: settings in document order, trimmed values, the setting started last.
#include "MAppSettingParser.h"
#include "ReadDocument.h"

#include <gtest/gtest.h>

namespace {

// Turns a body into "name=value" texts that a table can compare. Every body given here must be
// read successfully, including those that yield no settings.
QStringList pairs(const QByteArray& body)
{
    // A new reader for each body, so that no list or current setting is carried over from the case
    // before.
    MAppSettingParser r;
    EXPECT_TRUE(readDocument(r, body));
    QStringList out;
    // Null is spelled out as "(null)" because a null and an empty text would otherwise look the
    // same: "(null)=" means a null name with an empty value.
    for (const MAppSettingPtr& s : r.getAppSettings()) out << (s->name().isNull() ? "(null)" : s->name()) + "=" + (s->value().isNull() ? "(null)" : s->value());
    return out;
}

} // namespace

TEST(MAppSettingParser, ReadsSettingsInDocumentOrder)
{
    // The less obvious rows follow from the reader keeping the setting started last as its current
    // one. A `value` after the closing tag of its `appsetting` still goes to "late". An empty
    // `setting` element turns the name into null, whereas a field whose element never appears
    // keeps its initial empty text, as in "=v" and "b=". A second `appsettings` element starts the
    // list afresh.
    const struct {
        const char* what;
        QByteArray body;
        QStringList expected;
    } cases[] = {
        {"two settings, trimmed",
         "<appsettings>\n <appsetting>\n  <setting> tell_a_friend_url </setting>\n  <value>\n   http://web/tell  \n  </value>\n </appsetting>\n"
         " <appsetting><setting>app_id</setting><value>unknown</value></appsetting>\n</appsettings>",
         {"tell_a_friend_url=http://web/tell", "app_id=unknown"}},
        {"same name twice", "<appsettings><appsetting><setting>a</setting><value>1</value></appsetting>"
                            "<appsetting><setting>a</setting><value>2</value></appsetting></appsettings>",
         {"a=1", "a=2"}},
        {"inner spaces kept", "<appsettings><appsetting><setting>t</setting><value>  two  words </value></appsetting></appsettings>",
         {"t=two  words"}},
        {"value after its setting ended", "<appsettings><appsetting><setting>late</setting></appsetting><value>v</value></appsettings>",
         {"late=v"}},
        {"missing and empty fields", "<appsettings><appsetting><setting/></appsetting></appsettings>", {"(null)="}},
        {"no appsettings element", "<settings><appsetting><setting>a</setting></appsetting></settings>", {}},
        {"second list drops the first", "<r><appsettings><appsetting><setting>a</setting></appsetting></appsettings>"
                                        "<appsettings><appsetting><setting>b</setting></appsetting></appsettings></r>",
         {"b="}},
        {"name element is not the setting name", "<appsettings><appsetting><name>n</name><value>v</value></appsetting></appsettings>",
         {"=v"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pairs(c.body), c.expected);
    }
}

TEST(MAppSettingParser, SettingsIsTheReadersOwnListOrNone)
{
    MAppSettingParser r;
    // Before any document is read there is no list at all, which `settings()` reports as unset and
    // `getAppSettings()` turns into an empty list.
    EXPECT_FALSE(r.settings().has_value());
    EXPECT_TRUE(r.getAppSettings().isEmpty());
    ASSERT_TRUE(readDocument(r, "<appsettings><appsetting><setting>x</setting></appsetting></appsettings>"));
    // Stops the test here if the list is unset, since the next line dereferences the optional.
    ASSERT_TRUE(r.settings().has_value());
    EXPECT_EQ(r.settings()->size(), 1);
    // The current setting outlives the end of the document: it is still the last one started.
    EXPECT_EQ(r.currentSetting()->name(), "x");
}
