// The play document: every song field, the escaped song URL, callbacks attached only from
// "callbacks", and the last "song" winning.
#include "APlayUrlParser.h"
#include "ReadDocument.h"

#include <gtest/gtest.h>

namespace {

ASongPtr readSong(const QByteArray& body)
{
    APlayUrlParser r;
    EXPECT_TRUE(readDocument(r, body));
    return r.getSong();
}

QStringList callbackUrls(const ASongPtr& song)
{
    QStringList out;
    const auto callbacks = song ? song->eventCallbacks() : std::nullopt;
    if (callbacks)
        for (const MSongCallbackPtr& c : *callbacks) out << c->eventName() + ":" + c->callbackType() + ":" + c->url();
    return out;
}

const QByteArray kCallbacks = "<callback><event>play_started</event><callback_type>http</callback_type><url>http://cb/s</url></callback>"
                              "<callback><event>play_thirty</event><callback_type>http</callback_type><url>http://cb/t</url></callback>"
                              "<callback><event>play_finished</event><callback_type>http</callback_type><url>http://cb/f</url></callback>";

} // namespace

TEST(APlayUrlParser, ReadsEveryFieldOfTheSong)
{
    const ASongPtr song = readSong(R"(<?xml version="1.0"?>
<play>
  <song>
    <song_id>4711</song_id>
    <song_name>Title</song_name>
    <name>The Artist</name>
    <album_name>The Album</album_name>
    <album_art>http://art/1.jpg</album_art>
    <song_url>
        http://media/songs/My Song.mp3?a=1&amp;b=2
    </song_url>
    <duration>215</duration>
    <explicit>Y</explicit>
    <buy_it_url>http://store/1</buy_it_url>
    <feedback_url>http://fb/1</feedback_url>
    <page_url>http://web/1</page_url>
    <callbacks>)" + kCallbacks + R"(</callbacks>
  </song>
</play>)");
    ASSERT_TRUE(song);
    EXPECT_EQ(song->songId(), 4711);
    EXPECT_EQ(song->songName(), "Title");
    EXPECT_EQ(song->artistName(), "The Artist");
    EXPECT_EQ(song->albumName(), "The Album");
    EXPECT_EQ(song->albumArtURL(), "http://art/1.jpg");
    EXPECT_EQ(song->songURL(), "http://media/songs/My%20Song.mp3?a=1&b=2");
    EXPECT_EQ(song->duration(), 215);
    EXPECT_TRUE(song->isExplicit());
    EXPECT_EQ(song->buyURL(), "http://store/1");
    EXPECT_EQ(song->songFeedbackURL(), "http://fb/1");
    EXPECT_EQ(song->songPageURL(), "http://web/1");
    EXPECT_EQ(song->weight(), 0);
    EXPECT_EQ(callbackUrls(song), (QStringList{"play_started:http:http://cb/s", "play_thirty:http:http://cb/t",
                                               "play_finished:http:http://cb/f"}));
    EXPECT_EQ(song->getCallbackForEvent("play_thirty"), "http://cb/t");
}

TEST(APlayUrlParser, EscapesTheSongUrlAfterTrimming)
{
    const struct {
        QByteArray text;
        QString expected;
    } cases[] = {
        {"http://h/a b.mp3", "http://h/a%20b.mp3"},
        {"\n\t  http://h/x.mp3?id=1&amp;k=v  \n", "http://h/x.mp3?id=1&k=v"},
        {"http://h/caf\xc3\xa9.mp3", "http://h/caf%C3%A9.mp3"},
        {"http://h/already%20escaped.mp3", "http://h/already%20escaped.mp3"},
        {"http://h/a\"b<c>.mp3", "http://h/a%22b%3Cc%3E.mp3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        QByteArray text = c.text;
        text.replace("\"", "&quot;").replace("<", "&lt;").replace(">", "&gt;");
        const ASongPtr song = readSong("<song><song_url>" + text + "</song_url></song>");
        ASSERT_TRUE(song);
        EXPECT_EQ(song->songURL(), c.expected) << c.text.toStdString();
        EXPECT_FALSE(song->songURL().isNull());
    }
    const ASongPtr noText = readSong("<song><song_url/></song>");
    EXPECT_EQ(noText->songURL(), "");
    EXPECT_FALSE(noText->songURL().isNull());
}

TEST(APlayUrlParser, CallbacksReachTheSongOnlyThroughCallbacks)
{
    const struct {
        const char* what;
        QByteArray body;
        QStringList expected;
        bool hasList;
    } cases[] = {
        {"three inside callbacks", "<song><callbacks>" + kCallbacks + "</callbacks></song>",
         {"play_started:http:http://cb/s", "play_thirty:http:http://cb/t", "play_finished:http:http://cb/f"}, true},
        {"without callbacks", "<song>" + kCallbacks + "</song>", {}, false},
        {"callbacks before the song", "<play><callbacks>" + kCallbacks + "</callbacks><song><song_id>1</song_id></song></play>", {}, false},
        {"callback after the list ended",
         "<song><callbacks><callback><event>a</event></callback></callbacks><callback><event>b</event></callback></song>",
         {"a::"}, true},
        {"second list replaces the first",
         "<song><callbacks><callback><event>a</event></callback></callbacks>"
         "<callbacks><callback><event>b</event></callback></callbacks></song>",
         {"b::"}, true},
        {"empty callbacks", "<song><callbacks/></song>", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ASongPtr song = readSong(c.body);
        ASSERT_TRUE(song);
        EXPECT_EQ(song->eventCallbacks().has_value(), c.hasList);
        EXPECT_EQ(callbackUrls(song), c.expected);
    }
}

TEST(APlayUrlParser, ReaderListKeepsCallbacksTheSongDoesNotGet)
{
    APlayUrlParser r;
    ASSERT_TRUE(readDocument(r, "<song><callbacks><callback><event>a</event></callback></callbacks>"
                                "<callback><event>b</event></callback></song>"));
    ASSERT_TRUE(r.callbacks().has_value());
    EXPECT_EQ(r.callbacks()->size(), 2);
    EXPECT_EQ(r.getSong()->eventCallbacks()->size(), 1);
    EXPECT_EQ(r.currentCallback()->eventName(), "b");
}

TEST(APlayUrlParser, TheLastSongWinsAndFieldsBeforeItAreLost)
{
    const ASongPtr song = readSong("<play><song><song_id>1</song_id><song_name>First</song_name></song>"
                                   "<song_name>Lost</song_name><song><song_id>2</song_id></song></play>");
    ASSERT_TRUE(song);
    EXPECT_EQ(song->songId(), 2);
    EXPECT_EQ(song->songName(), "");
}

TEST(APlayUrlParser, NumbersAndNamesFollowTheReadingRules)
{
    const ASongPtr song = readSong("<song><duration>abc</duration><song_id> 12x</song_id><name>Artist</name><explicit/></song>");
    ASSERT_TRUE(song);
    EXPECT_EQ(song->duration(), 0);
    EXPECT_EQ(song->songId(), 12);
    EXPECT_EQ(song->artistName(), "Artist");
    EXPECT_EQ(song->songName(), "") << "the title comes only from song_name";
    EXPECT_TRUE(song->explicitFlag().isNull());
    EXPECT_FALSE(song->isExplicit());
}

TEST(APlayUrlParser, NoSongElementGivesNone)
{
    APlayUrlParser r;
    ASSERT_TRUE(readDocument(r, "<play><song_id>3</song_id><callbacks>" + kCallbacks + "</callbacks></play>"));
    EXPECT_EQ(r.getSong(), nullptr);
    EXPECT_EQ(r.callbacks()->size(), 3);
}
