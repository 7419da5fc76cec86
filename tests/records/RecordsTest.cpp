// Songs, charts, callbacks and settings: identity, explicit mark, descriptions, chart years and
// the callback lookup with its log line.
#include "ANSStringUtils.h"
#include "APlaylist.h"
#include "ASong.h"
#include "LogCapture.h"
#include "MAppSetting.h"
#include "MSongCallback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The constructor takes title, album, artist in that order, while `description()` prints the
// artist before the album. Swapping two arguments still compiles, so distinct texts are used here
// to show which one landed where.
TEST(ASong, StartsWithTheInitialValues)
{
    const ASong song("Title", "Album", "Artist");
    EXPECT_EQ(song.songName(), "Title");
    EXPECT_EQ(song.albumName(), "Album");
    EXPECT_EQ(song.artistName(), "Artist");
    // `isEmpty()` is also true for a null QString, so both checks are needed: an unset URL has to
    // be an empty text, not a null one.
    for (const QString& text : {song.songURL(), song.albumArtURL(), song.buyURL(), song.songFeedbackURL(), song.songPageURL()}) {
        EXPECT_FALSE(text.isNull());
        EXPECT_TRUE(text.isEmpty());
    }
    EXPECT_EQ(song.explicitFlag(), "N");
    // The four numbers are checked through their sum, which is 0 when each of them starts at 0.
    EXPECT_EQ(song.weight() + song.songId() + song.duration() + song.currentPlayTime(), 0);
    // Having no callback list is a state of its own, apart from having an empty one. The lookup
    // test below shows the difference: an empty list logs a line, no list logs nothing.
    EXPECT_FALSE(song.eventCallbacks().has_value());
    const ASong blank;
    EXPECT_FALSE(blank.songName().isNull());
    EXPECT_TRUE(blank.songName().isEmpty());
}

TEST(ASong, IsEqualBySongIdOnly)
{
    // The two songs differ in title, album, artist and later in URL, so the shared id 42 is the
    // only thing that can make them equal. Changing one id to 43 is then enough to part them.
    auto a = std::make_shared<ASong>("One", "X", "Y");
    auto b = std::make_shared<ASong>("Other", "Z", "W");
    a->setSongId(42);
    b->setSongId(42);
    b->setSongURL("http://elsewhere/");
    EXPECT_TRUE(a->isEqual(b));
    b->setSongId(43);
    EXPECT_FALSE(a->isEqual(b));
    // A null pointer is a permitted argument and compares as unequal.
    EXPECT_FALSE(a->isEqual(ASongPtr()));
}

TEST(ASong, IsExplicitOnlyForCapitalY)
{
    // The whole text must be exactly "Y": lower case, a trailing blank and longer words starting
    // with Y all count as not explicit, as do the empty and the null text.
    const struct {
        QString flag;
        bool isExplicit;
    } cases[] = {{"Y", true}, {"N", false}, {"y", false}, {"", false}, {QString(), false}, {"Y ", false}, {"YES", false}};
    for (const auto& c : cases) {
        ASong song;
        song.setExplicitFlag(c.flag);
        EXPECT_EQ(song.isExplicit(), c.isExplicit) << c.flag.toStdString();
    }
    EXPECT_FALSE(ASong().isExplicit());
}

TEST(ASong, DescriptionIsTitleByArtistAlbum)
{
    EXPECT_EQ(ASong("A", "C", "B").description(), "A by B (C)");
    // A null title is printed as "(null)" instead of leaving a gap. The arguments are title,
    // album, artist, so "C" ends up in the brackets and "B" after "by".
    ASong none(QString(), "C", "B");
    EXPECT_EQ(none.description(), "(null) by B (C)");
}

TEST(ASong, CallbackLookupTakesTheFirstHttpCallbackOfTheEvent)
{
    const auto cb = [](const char* event, const char* type, const char* url) {
        return std::make_shared<MSongCallback>(event, type, url);
    };
    // `expected` separates a found URL from a null one, and `logged` says whether the miss is
    // reported. A miss is logged only when a list exists: the empty list gives a null URL and a
    // line, `nullopt` gives a null URL and silence. Event and type are both compared with case, so
    // "HTTP" and "Play_started" do not match, and a null entry is passed over so that a later
    // callback can still be found.
    const struct {
        const char* what;
        std::optional<ASong::CallbackList> callbacks;
        QString expected;
        bool logged;
    } cases[] = {
        {"two for the event", ASong::CallbackList{cb("play_started", "http", "u1"), cb("play_started", "http", "u2")}, "u1", false},
        {"other type skipped", ASong::CallbackList{cb("play_started", "sms", "u1"), cb("play_started", "http", "u2")}, "u2", false},
        {"only another type", ASong::CallbackList{cb("play_started", "HTTP", "u1")}, QString(), true},
        {"other events only", ASong::CallbackList{cb("play_thirty", "http", "u1"), cb("Play_started", "http", "u2")}, QString(), true},
        {"empty list", ASong::CallbackList{}, QString(), true},
        {"null entry skipped", ASong::CallbackList{nullptr, cb("play_started", "http", "u3")}, "u3", false},
        {"no list", std::nullopt, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASong song;
        song.setEventCallbacks(c.callbacks);
        // A new capture for each case keeps the lines of earlier cases out of the comparison
        // below, which expects either exactly one line or none.
        LogCapture log;
        const QString url = song.getCallbackForEvent("play_started");
        EXPECT_EQ(url, c.expected);
        // Qt treats a null and an empty QString as equal under `==`, so the check above would
        // accept an empty URL where a null one is due.
        EXPECT_EQ(url.isNull(), c.expected.isNull());
        EXPECT_EQ(log.lines(), c.logged ? QStringList{"Event play_started not found"} : QStringList{});
    }
}

TEST(ASong, EventCallbacksAreCopiedOnSet)
{
    ASong::CallbackList list{std::make_shared<MSongCallback>("play_started", "http", "u1")};
    ASong song;
    song.setEventCallbacks(list);
    // Emptying the caller's list must leave the song's list at one entry. Only the list is shown
    // to be separate; the entries are shared pointers.
    list.clear();
    ASSERT_TRUE(song.eventCallbacks().has_value());
    EXPECT_EQ(song.eventCallbacks()->size(), 1);
}

// One thread replaces the title and the callback list 20000 times while this one reads both.
// `stop` is atomic because it is the only signal between the two loops.
TEST(ASong, AccessorsAreSafeAcrossThreads)
{
    auto song = std::make_shared<ASong>();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            song->setSongName(i % 2 ? QStringLiteral("odd title") : QStringLiteral("even title"));
            song->setEventCallbacks(ASong::CallbackList{std::make_shared<MSongCallback>("e", "http", QString::number(i))});
        }
        stop = true;
    });
    int reads = 0;
    while (!stop) {
        const QString name = song->songName();
        // The empty title is allowed because a read may come before the writer's first change. Any
        // other text would be a mix of two writes.
        EXPECT_TRUE(name.isEmpty() || name == "odd title" || name == "even title");
        // The result is not compared. The call is there to walk the callback list while the writer
        // is replacing it.
        song->getCallbackForEvent("e");
        ++reads;
    }
    // The join must come before the thread object goes out of scope, since destroying a joinable
    // `std::thread` ends the program.
    writer.join();
    EXPECT_GT(reads, 0);
}

TEST(APlaylist, YearComesFromTheFirstFourCharactersOfALongerName)
{
    // The name must be longer than four characters, so "2008" alone gives 0 while "20080" gives
    // 2008. The first four characters are then read as a number up to the first character that
    // does not fit: "19x5" gives 19, " 198" skips the blank and gives 198, "-123" keeps its sign,
    // and "Top " gives 0.
    const struct {
        QString name;
        qint32 year;
    } cases[] = {
        {"2008 Top Hits", 2008}, {"1985 Chart", 1985}, {"2008", 0}, {"1999", 0}, {"", 0}, {QString(), 0},
        {"Top Hits 2008", 0}, {"19x5 Chart", 19}, {" 198 Chart", 198}, {"-123 Chart", -123}, {"20080", 2008},
    };
    for (const auto& c : cases) {
        const APlaylist p(c.name, "", "");
        EXPECT_EQ(p.year(), c.year) << c.name.toStdString();
        EXPECT_EQ(p.getYear(), c.year);
    }
}

TEST(APlaylist, CompareOrdersByYear)
{
    // Two charts share the year 2008 under different names, so the result 0 below shows that the
    // name does not break a tie.
    const APlaylist older("1999 Hits", "", ""), newer("2008 Hits", "", ""), sameYear("2008 Other", "", "");
    EXPECT_EQ(older.compare(newer), -1);
    EXPECT_EQ(newer.compare(older), 1);
    EXPECT_EQ(newer.compare(sameYear), 0);
    // A chart without a name has the year 0 and therefore sorts before 1999.
    EXPECT_EQ(APlaylist().compare(older), -1);
}

TEST(APlaylist, InitialValuesAndDescription)
{
    const APlaylist p("2008 Hits", "http://h/play", "http://h/songs");
    EXPECT_EQ(p.description(), "2008 Hits");
    EXPECT_EQ(p.playUrl(), "http://h/play");
    EXPECT_EQ(p.songsUrl(), "http://h/songs");
    // The id is optional and is not derived from the name or the URLs, so it stays unset here.
    EXPECT_FALSE(p.playlistId().has_value());
    EXPECT_EQ(APlaylist().name(), "");
}

// `isEqual` with a text is true only when the event name matches and the type is "http". `isEvent`
// looks at the name alone, which is why the "https" callback passes `isEvent` but fails `isEqual`.
TEST(MSongCallback, EqualsOnlyItsOwnEventNameAndOnlyWhenHttp)
{
    const MSongCallback http("play_started", "http", "u");
    const MSongCallback other("play_started", "https", "u");
    EXPECT_TRUE(http.isHttp());
    EXPECT_TRUE(http.isEvent("play_started"));
    EXPECT_TRUE(http.isEqual(QStringLiteral("play_started")));
    EXPECT_FALSE(http.isEqual(QStringLiteral("play_thirty")));
    EXPECT_FALSE(http.isEqual(QString()));
    EXPECT_FALSE(other.isHttp());
    EXPECT_TRUE(other.isEvent("play_started"));
    EXPECT_FALSE(other.isEqual(QStringLiteral("play_started")));
    // Given a callback instead of an event name, the comparison is false even for the same object
    // and for a copy of it. Code that searches a container for a callback by `isEqual` would
    // therefore find nothing.
    EXPECT_FALSE(http.isEqual(http));
    EXPECT_FALSE(http.isEqual(MSongCallback(http)));
    const MSongCallback blank;
    EXPECT_EQ(blank.eventName(), "");
    EXPECT_FALSE(blank.eventName().isNull());
}

TEST(MAppSetting, EqualByNameAndValue)
{
    MAppSetting a, b;
    EXPECT_EQ(a.name(), "");
    // Two untouched settings are equal, so equality does not require a name to be set.
    EXPECT_TRUE(a.isEqual(b));
    a.setName("app_id");
    a.setValue("123");
    b.setName("app_id");
    b.setValue("123");
    EXPECT_TRUE(a.isEqual(b));
    b.setValue("124");
    EXPECT_FALSE(a.isEqual(b));
    // The value is put back first, so that the capital letter in the name is the only difference
    // left and alone makes the settings unequal.
    b.setValue("123");
    b.setName("App_id");
    EXPECT_FALSE(a.isEqual(b));
}

TEST(ANSStringUtils, TrimsOnlyTheEnds)
{
    EXPECT_EQ(trimWhitespace("\n   inner  text \t"), "inner  text");
    // U+2028 (line separator), U+00A0 (no-break space) and U+0085 (next line) are trimmed too, so
    // a check for ASCII blanks alone would not be enough.
    EXPECT_EQ(trimWhitespace(QString::fromUtf16(u"\u2028\u00a0x\u0085")), "x");
    // Null stays null, while a text of nothing but blanks becomes empty and not null. Callers can
    // still tell an absent text from a blank one.
    EXPECT_TRUE(trimWhitespace(QString()).isNull());
    const QString blank = trimWhitespace(" \n ");
    EXPECT_FALSE(blank.isNull());
    EXPECT_TRUE(blank.isEmpty());
}
