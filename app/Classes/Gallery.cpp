// The gallery sheet: the real window (navigation bar and playback screen) taken through a
// listening session's states with a made-up chart, then every picture at 1x and 2x, placed in
// rows under section headings on a graphite page.
#include "Gallery.h"

#include "AMiniAlbumArtView.h"
#include "APlaylist.h"
#include "ASong.h"
#include "AboutViewController.h"
#include "AlertView.h"
#include "Button.h"
#include "EmbeddedService.h"
#include "ImageNamed.h"
#include "Label.h"
#include "Log.h"
#include "MOrvaneFeedbackManager.h"
#include "NavigationController.h"
#include "OrvaneEndpoints.h"
#include "PlaybackScreenOutlets.h"
#include "PlaybackViewController3.h"
#include "Touch.h"
#include "TransitionOverlay.h"
#include "ZephrolaAppDelegate.h"
#include "ZephrolaWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <functional>

#include <iterator>
#include <memory>

using namespace platform;

namespace {

constexpr int kPageWidth = 1414; // four windows to a row
constexpr int kMargin = 28;
constexpr int kGap = 26;
// The one report the screen sends when it loads goes to the built-in service before it stops.
constexpr int kReportWaitMs = 5000;
const QColor kPage(0x1b, 0x1c, 0x1f);
const QColor kCaption(0xa4, 0xa6, 0xae);
const QColor kHeading(0xf0, 0x8a, 0x24);

// Flowing layout of captioned pictures: left to right, wrapping, sections start new rows.
class Sheet {
public:
    struct Item { QImage image; QString caption; QPoint at; };
    struct Heading { QString text; int y; };

    void section(const QString& title)
    {
        newRow();
        y_ += headings_.isEmpty() ? 0 : 14;
        headings_ << Heading{title, y_};
        y_ += 30;
    }
    void place(const QImage& image, const QString& caption)
    {
        const QSize s = pointSize(image);
        if (x_ + s.width() > kPageWidth - kMargin && x_ > kMargin) newRow();
        items_ << Item{image, caption, QPoint(x_, y_)};
        x_ += qMax(s.width(), captionWidth(caption)) + kGap;
        rowHeight_ = qMax(rowHeight_, s.height() + 22);
    }
    QImage render() const
    {
        const int height = y_ + rowHeight_ + kMargin;
        QImage page(kPageWidth, height, QImage::Format_ARGB32_Premultiplied);
        page.fill(kPage);
        QPainter p(&page);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::white);
        p.setFont(Label::boldSystemFont(22));
        p.drawText(QRect(kMargin, 14, kPageWidth, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Zephrola — screens and pictures"));
        for (const Heading& h : headings_) {
            p.setPen(kHeading);
            p.setFont(Label::boldSystemFont(13));
            p.drawText(QRect(kMargin, h.y, kPageWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, h.text.toUpper());
            p.fillRect(QRect(kMargin, h.y + 21, kPageWidth - 2 * kMargin, 1), QColor(255, 255, 255, 30));
        }
        for (const Item& it : items_) {
            const QSize s = pointSize(it.image);
            p.drawImage(QRect(it.at, s), it.image);
            p.setPen(kCaption);
            p.setFont(Label::systemFont(11));
            p.drawText(QRect(it.at.x(), it.at.y() + s.height() + 4, qMax(s.width(), captionWidth(it.caption)), 16),
                       Qt::AlignLeft | Qt::AlignTop, it.caption);
        }
        return page;
    }

private:
    static int captionWidth(const QString& c) { return QFontMetrics(Label::systemFont(11)).horizontalAdvance(c); }
    void newRow()
    {
        if (x_ > kMargin) y_ += rowHeight_ + 12;
        x_ = kMargin;
        rowHeight_ = 0;
    }

    QList<Item> items_;
    QList<Heading> headings_;
    int x_ = kMargin;
    int y_ = 64;
    int rowHeight_ = 0;
};

// A made-up cover with strong colours, so that the reflection shows plainly.
QImage sampleCover()
{
    QImage img(250, 250, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 250, 250);
    g.setColorAt(0, QColor(0x2b, 0x16, 0x4a));
    g.setColorAt(0.55, QColor(0xa8, 0x2f, 0x52));
    g.setColorAt(1, QColor(0xf0, 0x9a, 0x2c));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        p.setBrush(QColor(255, 255, 255, 26 + i * 10));
        p.drawEllipse(QPointF(170 - i * 18, 80 + i * 22), 70 - i * 11, 70 - i * 11);
    }
    p.setPen(Qt::white);
    p.setFont(Label::boldSystemFont(26));
    p.drawText(QRect(18, 170, 220, 34), Qt::AlignLeft, QStringLiteral("GLASSHOUSE"));
    p.setFont(Label::boldSystemFont(15));
    p.drawText(QRect(18, 204, 220, 24), Qt::AlignLeft, QStringLiteral("Kite Parade"));
    return img;
}

struct ChartEntry { const char* name; const char* artist; };
// More songs than the list shows at once, so that it scrolls as a real chart does.
const ChartEntry kChart[] = {
    {"Midnight Arcade", "The Velvet Static"}, {"Paper Satellites", "Nora Lindqvist"},
    {"Glasshouse Summer", "Kite Parade"},     {"Slow Engines", "Marlow & the Tides"},
    {"Northern Lights Out", "Ada Quell"},     {"Copper Skyline", "Dune Theory"},
    {"Halftone Heart", "Juniper Black"},      {"Weekend Radio", "The Low Hum"},
    {"Saltwater Letters", "Iris Okafor"},     {"Low Orbit", "Signal & Static"},
};
constexpr int kPlayingRow = 2;  // the song that plays: near the top, so selecting it scrolls nothing
constexpr int kPanelRow = 5;    // the song whose action panel opens
constexpr int kSongId = 7100;

QList<ASongPtr> sampleChart()
{
    QList<ASongPtr> songs;
    for (int i = 0; i < int(std::size(kChart)); ++i) {
        auto song = std::make_shared<ASong>(QString::fromUtf8(kChart[i].name), QString(), QString::fromUtf8(kChart[i].artist));
        song->setSongId(kSongId + i);
        song->setWeight(i + 1);
        songs << song;
    }
    return songs;
}

// The song the service would answer to "play": the chart's third entry, with its length, the
// explicit mark and the time it has played so far. No callbacks, so it reports nothing.
ASongPtr playingSong(const QList<ASongPtr>& chart)
{
    auto song = std::make_shared<ASong>(*chart.at(kPlayingRow));
    song->setAlbumName(QStringLiteral("Greenhouse Effects"));
    song->setDuration(245);
    song->setExplicitFlag(QStringLiteral("Y"));
    song->setCurrentPlayTime(75);
    return song;
}

platform::AlertView* newestAlert()
{
    const QList<platform::AlertView*> alerts = platform::AlertView::shownAlerts();
    return alerts.isEmpty() ? nullptr : alerts.last();
}

// The window as the program builds it. It is never shown (the delegate is not launched), so the
// screen never hears that it appears and no session starts; its views are drawn as they are.
class Stage {
public:
    Stage() : fPlayback(buildZephrolaWindow(fDelegate)), fWindow(*fDelegate.window()) {}
    ~Stage() { tearDownZephrolaWindow(fDelegate, kReportWaitMs); }

    PlaybackViewController3* playback() const { return fPlayback; }
    NavigationController* navigation() const { return fDelegate.navigationController(); }
    const PlaybackViewController3::Outlets& views() const { return fPlayback->outlets(); }

    void setObserver(const GalleryObserver& observe) { fObserve = observe; }

    // The window in the state just set up, captioned on the sheet.
    void take(Sheet& sheet, const QString& state, const QString& caption)
    {
        tell(state);
        sheet.place(fWindow.grab().toImage(), caption);
    }

    // An alert that `raise` puts up, drawn over the window, then dismissed with nobody told: an
    // "Exit" answer would end the process. An alert lays itself over the visible window; the host
    // here counts as visible but never reaches the screen, so on a desktop no alert flashes up.
    void takeWithAlert(Sheet& sheet, const QString& state, const QString& caption, const std::function<void()>& raise)
    {
        QWidget host;
        host.setAttribute(Qt::WA_DontShowOnScreen);
        host.resize(fWindow.size());
        host.show();
        raise();
        platform::AlertView* alert = newestAlert();
        if (!alert) {
            nsLog("The gallery found no alert for %@", state);
            return;
        }
        alert->setGeometry(QRect(alert->pos(), fWindow.size()));
        tell(state);
        QImage picture = fWindow.grab().toImage();
        {
            QPainter p(&picture);
            alert->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        sheet.place(picture, caption);
        alert->setDelegate(nullptr);
        alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }

private:
    void tell(const QString& state)
    {
        if (fObserve) fObserve(GalleryScreenState{state, &fWindow, fPlayback, navigation()});
    }

    ZephrolaAppDelegate fDelegate; // owns the window, the navigation controller and its screens
    PlaybackViewController3* fPlayback;
    QWidget& fWindow;
    GalleryObserver fObserve;
};

// Overlays still running in the window end at once, each telling its owner it ended.
void finishTransitions(QWidget* root)
{
    for (TransitionOverlay* overlay : root->findChildren<TransitionOverlay*>()) overlay->interrupt();
}

void addStarting(Sheet& sheet, Stage& stage)
{
    // What the screen shows from appearing until the first song plays: the song list is being
    // fetched, so the toggle is off the bar and the waiting panel is over the art.
    PlaybackViewController3* screen = stage.playback();
    screen->navigationItem()->setRightBarButtonItem(nullptr);
    stage.views().fSongTitle->setText(QStringLiteral("Initializing Song List..."));
    screen->activityOn(stage.views().fArtBaseView);
    stage.take(sheet, QStringLiteral("starting"), QStringLiteral("starting: song list on its way, waiting panel"));
}

void addPlaying(Sheet& sheet, Stage& stage, const QList<ASongPtr>& chart)
{
    PlaybackViewController3* screen = stage.playback();
    auto playlist = std::make_shared<APlaylist>(QStringLiteral("2008 Year-End Top 100"), QString(), QString());
    screen->setPlaylist(playlist);
    screen->setSongs(chart);
    screen->navigationItem()->setRightBarButtonItem(screen->viewToggleButton());
    const ASongPtr song = playingSong(chart);
    screen->setCurrentSong(song);
    screen->displaySong(song);
    screen->showSongArt(sampleCover());
    // The status panel fills itself from the song's play time; what the song's first time update
    // from the player does besides (the waiting panel down, skip and buy usable) is done by hand,
    // since no player plays here.
    screen->showHideStatus();
    screen->activityOff();
    stage.views().fSkipButton->setEnabled(true);
    stage.views().fBuyButton->setEnabled(true);
    stage.take(sheet, QStringLiteral("playing"), QStringLiteral("playing 1:15 of 4:05: rank, explicit mark, status panel"));

    screen->pauseOrPlay();
    stage.take(sheet, QStringLiteral("paused"), QStringLiteral("paused"));
    screen->pauseOrPlay();
}

void addAlerts(Sheet& sheet, Stage& stage)
{
    PlaybackViewController3* screen = stage.playback();
    stage.takeWithAlert(sheet, QStringLiteral("playback-error"), QStringLiteral("\"Playback Error\": Exit or Retry"),
                        [screen] { screen->playbackError(QString()); });
    stage.takeWithAlert(sheet, QStringLiteral("list-error"), QStringLiteral("\"Play List Error\""),
                        [screen] { screen->listError(); });
}

void addList(Sheet& sheet, Stage& stage)
{
    // A tap on the toggle, as a finger gives it: the toggle turns to the art's thumbnail and the
    // flipping area turns to the song list. At exactly half-way both are edge-on and show
    // nothing, so the flip is drawn a little before and a little after.
    AMiniAlbumArtView* toggle = stage.playback()->miniAlbumArtView();
    Touch tap;
    tap.phase = Touch::Phase::Ended;
    tap.view = toggle;
    tap.tapCount = 1;
    if (toggle) toggle->touchesEnded(tap);
    QWidget* window = stage.navigation()->view();
    for (const qreal progress : {0.35, 0.65}) {
        for (TransitionOverlay* overlay : window->findChildren<TransitionOverlay*>()) overlay->setProgress(progress);
        stage.take(sheet, QStringLiteral("flip"), QStringLiteral("flip to the song list, %1 %").arg(qRound(progress * 100)));
    }
    // The flip's end moves the list to the song that plays.
    finishTransitions(window);
    stage.take(sheet, QStringLiteral("list"), QStringLiteral("song list, the playing song selected"));

    stage.playback()->listSongAlert(IndexPath::indexPathForRow(kPanelRow, 0));
    finishTransitions(window);
    stage.take(sheet, QStringLiteral("action-panel"), QStringLiteral("a song's action panel over the list"));
}

void addAbout(Sheet& sheet, Stage& stage)
{
    // The push the About control makes (the control itself lets one through per appearance, and
    // this screen never appears). Its settings come from the built-in service.
    stage.navigation()->pushViewController(new AboutViewController(QStringLiteral("AboutViewController")), false);
    stage.take(sheet, QStringLiteral("about"), QStringLiteral("About, with \"Tell a Friend\""));
}

void addPictures(Sheet& sheet)
{
    const QStringList names{
        "left-arrow.png", "gradient.png", "pause.png", "play.png", "skip.png", "default_art_250.png",
        "playlist.png", "cell-background.png", "explicit.png", "buy.png", "info.png", "rank-badge.png",
        "action-panel.png", "action-button.png", "action-button-accent.png", "alert-button.png",
        "alert-button-cancel.png", "bar-button.png", "navbar-black.png", "status-panel.png", "activity-panel.png"};
    for (const QString& name : names) {
        const QImage one = imageNamed(name, 1);
        if (one.isNull()) continue;
        const QSize s = pointSize(one);
        sheet.place(one, QStringLiteral("%1  %2 x %3").arg(name).arg(s.width()).arg(s.height()));
    }
    sheet.section(QStringLiteral("The same pictures at 2x"));
    for (const QString& name : {QStringLiteral("pause.png"), QStringLiteral("play.png"), QStringLiteral("skip.png"),
                                QStringLiteral("playlist.png"), QStringLiteral("explicit.png"), QStringLiteral("info.png"),
                                QStringLiteral("buy.png"), QStringLiteral("left-arrow.png"), QStringLiteral("rank-badge.png")}) {
        QImage two = imageNamed(name, 2);
        if (two.isNull()) continue;
        two.setDevicePixelRatio(1.0); // shown pixel for pixel
        sheet.place(two, name.left(name.size() - 4) + QStringLiteral("@2x"));
    }
}

void addScreens(Sheet& sheet, const GalleryObserver& observe)
{
    const QList<ASongPtr> chart = sampleChart();
    Stage stage;
    stage.setObserver(observe);
    addStarting(sheet, stage);
    addPlaying(sheet, stage, chart);
    addAlerts(sheet, stage);
    addList(sheet, stage);
    addAbout(sheet, stage);
}

struct Hosts { QString api; QString web; };

// The hosts the process used before the gallery pointed them at its own service.
void restoreHosts(const Hosts& before)
{
    OrvaneEndpoints::clearOverrides();
    if (OrvaneEndpoints::apiHost() != before.api && !before.api.isEmpty()) OrvaneEndpoints::setApiHost(before.api);
    if (OrvaneEndpoints::webHost() != before.web && !before.web.isEmpty()) OrvaneEndpoints::setWebHost(before.web);
}

} // namespace

bool writeGallery(const QString& pngPath, const GalleryObserver& observe)
{
    const QFileInfo info(pngPath);
    if (!info.absoluteDir().exists() && !QDir().mkpath(info.absolutePath())) return false;

    // The screen reports its start and the About screen asks for its settings: both go to a
    // service of the gallery's own, never to a configured host.
    const Hosts hostsBefore{OrvaneEndpoints::apiHost(), OrvaneEndpoints::webHost()};
    EmbeddedService service;
    if (!service.start()) return false;
    Sheet sheet;
    sheet.section(QStringLiteral("The window, state by state"));
    addScreens(sheet, observe);
    sheet.section(QStringLiteral("Pictures"));
    addPictures(sheet);
    MOrvaneFeedbackManager::sharedInstance()->waitForReports(kReportWaitMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    service.stop();
    restoreHosts(hostsBefore);
    return sheet.render().save(pngPath, "PNG");
}
