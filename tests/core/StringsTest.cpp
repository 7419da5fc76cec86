// Integer conversion, trimming and percent-escaping with the system string class's rules.
#include "Strings.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(IntValue, FollowsTheSystemConversion)
{
    const struct { const char16_t* text; qint32 value; } cases[] = {
        {u"1985 Top Hits", 1985}, {u"  \t\n42", 42}, {u"-17abc", -17}, {u"+8", 8},
        {u"19x9", 19}, {u"abc", 0}, {u"", 0}, {u"-", 0}, {u" - 5", 0},
        {u"99999999999", 2147483647}, {u"-99999999999", -2147483647 - 1},
        {u"2147483647", 2147483647}, {u"-2147483648", -2147483647 - 1}, {u"\u20031999", 1999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intValue(QString::fromUtf16(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
    EXPECT_EQ(intValue(std::optional<QString>{}), 0);
}

TEST(FloatValue, ReadsTheLeadingDecimalNumber)
{
    EXPECT_FLOAT_EQ(floatValue(QStringLiteral("1.23")), 1.23f);
    EXPECT_FLOAT_EQ(floatValue(QStringLiteral(" 3")), 3.0f);
    EXPECT_FLOAT_EQ(floatValue(QStringLiteral("1.5beta")), 1.5f);
    EXPECT_FLOAT_EQ(floatValue(QStringLiteral("abc")), 0.0f);
    EXPECT_FLOAT_EQ(floatValue(QStringLiteral("0x10")), 0.0f);
    EXPECT_FLOAT_EQ(floatValue(QStringLiteral("nan")), 0.0f);
    EXPECT_FLOAT_EQ(floatValue(std::optional<QString>{}), 0.0f);
}

TEST(TrimWhitespace, StripsOnlyTheEnds)
{
    EXPECT_EQ(trimWhitespace(QStringLiteral("\n   a  b \t")), QStringLiteral("a  b"));
    EXPECT_EQ(trimWhitespace(QString::fromUtf16(u"\u0085\u2028\u00A0x\u3000\u000B")), QStringLiteral("x"));
    // U+200B (zero width space) and U+FEFF are not in the set.
    EXPECT_EQ(trimWhitespace(QString::fromUtf16(u"\u200Bx\uFEFF")), QString::fromUtf16(u"\u200Bx\uFEFF"));
    EXPECT_EQ(trimWhitespace(QStringLiteral(" \n ")), QString());
    EXPECT_FALSE(trimWhitespace(QStringLiteral(" \n ")).isNull()); // empty text, not none
    EXPECT_TRUE(trimWhitespace(QString()).isNull());
    EXPECT_FALSE(trimWhitespace(std::optional<QString>{}).has_value());
}

TEST(PercentEscapes, KeepsUrlCharactersAndEscapesTheRest)
{
    EXPECT_EQ(addPercentEscapes(QStringLiteral("http://h/a b?x=1&y=2#f")), QStringLiteral("http://h/a%20b?x=1&y=2#f"));
    EXPECT_EQ(addPercentEscapes(QStringLiteral("Check This Out:\nhttp://x/")), QStringLiteral("Check%20This%20Out:%0Ahttp://x/"));
    EXPECT_EQ(addPercentEscapes(QString::fromUtf16(u"Bj\u00f6rk")), QStringLiteral("Bj%C3%B6rk"));
    EXPECT_EQ(addPercentEscapes(QStringLiteral("a%20b")), QStringLiteral("a%20b"));
    EXPECT_EQ(addPercentEscapes(QStringLiteral("-_.!~*'();/?:@&=+$,")), QStringLiteral("-_.!~*'();/?:@&=+$,"));
    EXPECT_EQ(addPercentEscapes(QStringLiteral("<>\"{}|\\^`[]")), QStringLiteral("%3C%3E%22%7B%7D%7C%5C%5E%60%5B%5D"));
}
