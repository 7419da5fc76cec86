// The gallery sheet: each part is built as the screens build it, grabbed, and placed in rows
// under section headings on a graphite page.
#include "Gallery.h"

#include "AAlbumArtView.h"
#include "AFlippingView.h"
#include "AMiniAlbumArtView.h"
#include "APlaylistCell.h"
#include "AUIImageUtils.h"
#include "ActivityIndicatorView.h"
#include "AlertView.h"
#include "Button.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Label.h"
#include "NavigationController.h"
#include "PlaylistTableView.h"
#include "ProgressView.h"
#include "TableViewDataSource.h"
#include "TransitionOverlay.h"
#include "Views.h"
#include "VolumeView.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <memory>

using namespace platform;

namespace {

constexpr int kPageWidth = 1180;
constexpr int kMargin = 28;
constexpr int kGap = 26;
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
        p.drawText(QRect(kMargin, 14, kPageWidth, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Zephrola — views and pictures"));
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

QImage shot(QWidget* w) { return w->grab().toImage(); }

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

// A stand-in for the art side of the playback screen: art, reflection, title area.
struct ArtSide {
    QWidget base;
    AAlbumArtView* art = new AAlbumArtView(&base);
    ImageView* image = new ImageView(art);
    ImageView* reflection = new ImageView(&base);

    explicit ArtSide(const QImage& cover)
    {
        base.resize(320, 305);
        setBackgroundColor(&base, Qt::black);
        art->setGeometry(35, 10, 250, 250);
        setBackgroundColor(art, Qt::black);
        image->setGeometry(0, 0, 250, 250);
        image->setImage(cover);
        reflection->setGeometry(35, 260, 250, 45);
        reflection->setImage(art->reflectedImageRepresentationWithHeight(90).copy(0, 0, 250, 45));
    }
};

struct Song { const char* rank; const char* name; const char* artist; };
const Song kSongs[] = {
    {"1", "Midnight Arcade", "The Velvet Static"}, {"2", "Paper Satellites", "Nora Lindqvist"},
    {"3", "Glasshouse Summer", "Kite Parade"},     {"4", "Slow Engines", "Marlow & the Tides"},
    {"5", "Northern Lights Out", "Ada Quell"},     {"6", "Copper Skyline", "Dune Theory"},
    {"7", "Halftone Heart", "Juniper Black"},      {"8", "Weekend Radio", "The Low Hum"},
};

// Feeds the list side with a few chart songs, 42-point rows as the playback screen has them.
struct ListSource : TableViewDataSource, TableViewDelegate {
    int numberOfRowsInSection(TableView*, int) override { return int(std::size(kSongs)); }
    TableViewCell* cellForRowAtIndexPath(TableView* t, const IndexPath& ip) override
    {
        auto* cell = static_cast<APlaylistCell*>(t->dequeueReusableCellWithIdentifier(QStringLiteral("PlaylistCell")));
        if (!cell) {
            cell = new APlaylistCell(QRect(), QStringLiteral("PlaylistCell"));
            cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
        }
        const Song& s = kSongs[ip.row];
        cell->weightLabel()->setText(QString::fromUtf8(s.rank));
        cell->songNameLabel()->setText(QString::fromUtf8(s.name));
        cell->artistNameLabel()->setText(QString::fromUtf8(s.artist));
        return cell;
    }
    double heightForRowAtIndexPath(TableView*, const IndexPath&) override { return 42.0; }
};

QWidget* listSide(ListSource* source, int selectedRow)
{
    auto* side = new QWidget;
    side->resize(320, 305);
    setBackgroundColor(side, Qt::black);
    auto* table = new PlaylistTableView(QRect(0, 0, 320, 305), side);
    table->setDataSource(source);
    table->setDelegate(source);
    table->reloadData();
    if (selectedRow >= 0) table->selectRowAtIndexPath(IndexPath{0, selectedRow}, false, TableView::ScrollPosition::None);
    return side;
}

void addNavigationBars(Sheet& sheet, const QImage& cover)
{
    auto* root = new ViewController;
    NavigationController nav(root);
    nav.navigationBar()->setBarStyle(NavigationBar::BarStyle::Black);
    auto* title = new Label;
    title->resize(205, 30);
    title->setFont(Label::boldSystemFont(24));
    title->setAdjustsFontSizeToFitWidth(true);
    title->setMinimumFontSize(6);
    title->setTextAlignment(Qt::AlignCenter);
    title->setTextColor(Qt::white);
    title->setText(QStringLiteral("Top 100 of 2008"));
    root->navigationItem()->setTitleView(title);
    root->navigationItem()->setHidesBackButton(true);
    root->navigationItem()->setBackBarButtonItem(std::make_shared<BarButtonItem>(
        imageNamed(QStringLiteral("left-arrow.png")), BarButtonItem::Style::Plain, nullptr, BarButtonItem::Action{}));
    auto* mini = new AMiniAlbumArtView(QRect(0, 0, 30, 30));
    mini->setBackImage(imageWithImage(cover, QSizeF(30, 30)));
    root->navigationItem()->setRightBarButtonItem(std::make_shared<BarButtonItem>(mini));
    nav.view()->resize(320, 460);
    sheet.place(shot(nav.navigationBar()), QStringLiteral("navigation bar, black style: chart title, album-art toggle"));

    auto* about = new ViewController;
    about->setTitle(QStringLiteral("About Orvane"));
    about->navigationItem()->setRightBarButtonItem(std::make_shared<BarButtonItem>(
        QStringLiteral("Tell a Friend"), BarButtonItem::Style::Plain, nullptr, BarButtonItem::Action{}));
    nav.pushViewController(about, false);
    sheet.place(shot(nav.navigationBar()), QStringLiteral("pushed screen: back button, titled right button"));
}

void addFlips(Sheet& sheet, const QImage& cover, ListSource* source)
{
    auto* art = new ArtSide(cover);
    QWidget* front = &art->base;
    QWidget* back = listSide(source, 2);
    AFlippingView flipping(QRect(0, 0, 320, 305), front, back);
    sheet.place(shot(&flipping), QStringLiteral("flipping view: front (album art)"));
    flipping.flipWithDuration(30.0f);
    auto* overlay = flipping.findChild<TransitionOverlay*>();
    for (qreal at : {0.3, 0.7}) {
        if (!overlay) break;
        overlay->setProgress(at);
        sheet.place(shot(&flipping), QStringLiteral("flip from the left, %1 %").arg(int(at * 100)));
    }
    if (overlay) overlay->interrupt();
    sheet.place(shot(&flipping), QStringLiteral("back (song list, row 3 selected)"));
    flipping.setParent(nullptr);
    front->setParent(nullptr);
    // The art side was made by the ArtSide holder; take it back before the flipping view goes.
    flipping.setFrontView(nullptr);
    delete art;
}

void addArt(Sheet& sheet, const QImage& cover)
{
    ArtSide side(cover);
    sheet.place(shot(side.art), QStringLiteral("album art view, 250 x 250"));
    QImage onBlack(250, 90, QImage::Format_ARGB32_Premultiplied);
    onBlack.fill(Qt::black);
    QPainter(&onBlack).drawImage(0, 0, side.art->reflectedImageRepresentationWithHeight(90));
    sheet.place(onBlack, QStringLiteral("reflection, height 90, on black"));
    const QImage ramp = AEViewCreateGradientImage(24, 90);
    sheet.place(ramp, QStringLiteral("fade mask"));

    AMiniAlbumArtView mini(QRect(0, 0, 30, 30));
    setBackgroundColor(&mini, Qt::black);
    const QImage frontFace = shot(&mini);
    mini.imageView()->setImage(imageWithImage(cover, QSizeF(30, 30)));
    const QImage backFace = shot(&mini);
    sheet.place(frontFace, QStringLiteral("toggle front"));
    sheet.place(backFace, QStringLiteral("toggle back"));
    sheet.place(frontFace.scaled(90, 90, Qt::IgnoreAspectRatio, Qt::FastTransformation), QStringLiteral("front, 3x"));
    sheet.place(backFace.scaled(90, 90, Qt::IgnoreAspectRatio, Qt::FastTransformation), QStringLiteral("back, 3x"));
}

void addList(Sheet& sheet, ListSource* source)
{
    std::unique_ptr<QWidget> side(listSide(source, 1));
    side->resize(320, 4 * 42);
    side->findChild<PlaylistTableView*>()->resize(320, 4 * 42);
    sheet.place(shot(side.get()), QStringLiteral("song list cells, the second one selected"));
}

void addPanels(Sheet& sheet)
{
    QWidget host;
    host.resize(320, 240);
    setBackgroundColor(&host, QColor(0x0c, 0x0c, 0x0e));
    auto* alert = new AlertView(QStringLiteral("Playback Error"), QStringLiteral("Sorry, I couldn't connect to Orvane."),
                                nullptr, QStringLiteral("Exit"), {QStringLiteral("Retry")});
    alert->showInView(&host);
    sheet.place(shot(&host), QStringLiteral("alert: cancel \"Exit\" (index 0), \"Retry\" (index 1)"));
    alert->dismissWithClickedButtonIndex(0, false);

    // The song action panel as the list side shows it.
    QWidget panelHost;
    panelHost.resize(320, 200);
    setBackgroundColor(&panelHost, Qt::black);
    auto* panel = new ImageView(imageNamed(QStringLiteral("action-panel.png")), &panelHost);
    panel->move(20, 15);
    auto label = [&](const QString& text, int y, int px, QColor c) {
        auto* l = new Label(&panelHost);
        l->setGeometry(34, y, 252, 20);
        l->setFont(Label::boldSystemFont(px));
        l->setTextColor(c);
        l->setTextAlignment(Qt::AlignCenter);
        l->setText(text);
    };
    label(QStringLiteral("Paper Satellites"), 30, 16, Qt::white);
    label(QStringLiteral("Nora Lindqvist"), 50, 13, kCaption);
    const QStringList titles{QStringLiteral("Buy"), QStringLiteral("Video"), QStringLiteral("Cancel")};
    for (int i = 0; i < 3; ++i) {
        auto* b = new Button(&panelHost);
        b->setBackgroundImage(imageNamed(i == 0 ? QStringLiteral("action-button-accent.png") : QStringLiteral("action-button.png")));
        b->setText(titles[i]);
        b->setFont(Label::boldSystemFont(14));
        b->setGeometry(i < 2 ? 36 + i * 128 : 36, i < 2 ? 88 : 134, i < 2 ? 120 : 248, 38);
    }
    sheet.place(shot(&panelHost), QStringLiteral("song action panel"));
}

void addControls(Sheet& sheet)
{
    QWidget bar;
    bar.resize(320, 120);
    setBackgroundColor(&bar, Qt::black);
    auto* status = new ImageView(imageNamed(QStringLiteral("status-panel.png")), &bar);
    status->move(0, 0);
    auto* start = new Label(&bar);
    start->setGeometry(8, 8, 40, 20);
    start->setFont(Label::boldSystemFont(12));
    start->setTextColor(Qt::white);
    start->setText(QStringLiteral("1:15"));
    auto* end = new Label(&bar);
    end->setGeometry(272, 8, 44, 20);
    end->setFont(Label::boldSystemFont(12));
    end->setTextColor(Qt::white);
    end->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    end->setText(QStringLiteral("-2:50"));
    auto* progress = new ProgressView(ProgressView::Style::Default, &bar);
    progress->setGeometry(52, 13, 214, 10);
    progress->setProgress(75.f / 245.f);
    const QStringList pics{QStringLiteral("pause.png"), QStringLiteral("skip.png"), QStringLiteral("buy.png")};
    const int xs[] = {70, 138, 206};
    for (int i = 0; i < 3; ++i) {
        auto* b = new Button(&bar);
        b->setBackgroundImage(imageNamed(pics[i]));
        const QSize s = b->sizeHint();
        b->setGeometry(xs[i] + (44 - s.width()) / 2 + (i == 2 ? 10 : 0), 42 + (44 - s.height()) / 2, s.width(), s.height());
    }
    auto* volume = new VolumeView(QRect(10, 92, 300, 23), &bar);
    volume->sizeToFit();
    sheet.place(shot(&bar), QStringLiteral("status panel 1:15 / -2:50, pause, skip, buy, volume"));

    QWidget waiting;
    waiting.resize(96, 96);
    auto* panel = new ImageView(imageNamed(QStringLiteral("activity-panel.png")), &waiting);
    panel->move(0, 0);
    auto* spinner = new ActivityIndicatorView(ActivityIndicatorView::Style::WhiteLarge, &waiting);
    spinner->move((96 - spinner->width()) / 2, (96 - spinner->height()) / 2);
    spinner->setHidesWhenStopped(false);
    spinner->setVisible(true);
    spinner->setPhase(4);
    sheet.place(shot(&waiting), QStringLiteral("waiting panel"));

    // The title area over the art: rank badge, song and artist, explicit mark, About control.
    QWidget titles;
    titles.resize(320, 52);
    new ImageView(imageNamed(QStringLiteral("gradient.png")), &titles);
    auto* badge = new ImageView(imageNamed(QStringLiteral("rank-badge.png")), &titles);
    badge->move(4, 8);
    auto* rank = new Label(&titles);
    rank->setGeometry(6, 8, 60, 36);
    rank->setFont(Label::boldSystemFont(24));
    rank->setTextColor(Qt::white);
    rank->setTextAlignment(Qt::AlignCenter);
    rank->setText(QStringLiteral("#3"));
    auto* song = new Label(&titles);
    song->setGeometry(84, 8, 190, 18);
    song->setFont(Label::boldSystemFont(14));
    song->setTextColor(Qt::white);
    song->setText(QStringLiteral("Glasshouse Summer"));
    auto* artist = new Label(&titles);
    artist->setGeometry(84, 27, 190, 18);
    artist->setFont(Label::boldSystemFont(14));
    artist->setTextColor(kCaption);
    artist->setText(QStringLiteral("Kite Parade"));
    auto* mark = new ImageView(imageNamed(QStringLiteral("explicit.png")), &titles);
    mark->move(248, 9);
    auto* info = new ImageView(imageNamed(QStringLiteral("info.png")), &titles);
    info->move(290, 15);
    sheet.place(shot(&titles), QStringLiteral("title area: rank, song, artist, explicit mark, About"));
}

void addResources(Sheet& sheet)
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

} // namespace

bool writeGallery(const QString& pngPath)
{
    const QImage cover = sampleCover();
    ListSource source;
    Sheet sheet;
    sheet.section(QStringLiteral("Navigation bar"));
    addNavigationBars(sheet, cover);
    sheet.section(QStringLiteral("Flipping view: album art and song list"));
    addFlips(sheet, cover, &source);
    sheet.section(QStringLiteral("Album art, reflection and the toggle's two faces"));
    addArt(sheet, cover);
    sheet.section(QStringLiteral("Song list, alert and action panel"));
    addList(sheet, &source);
    addPanels(sheet);
    sheet.section(QStringLiteral("Playback controls"));
    addControls(sheet);
    sheet.section(QStringLiteral("Pictures"));
    addResources(sheet);

    const QFileInfo info(pngPath);
    if (!info.absoluteDir().exists()) QDir().mkpath(info.absolutePath());
    return sheet.render().save(pngPath, "PNG");
}
