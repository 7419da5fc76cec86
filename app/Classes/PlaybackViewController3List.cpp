// The song list on the back of the playback screen and the action panel of a tapped song. The
// list never starts a song: the service alone chooses what plays next.
#include "PlaybackViewController3.h"

#include "APlaylistCell.h"
#include "AlertView.h"
#include "FocusTrap.h"
#include "Label.h"
#include "LayerTransition.h"
#include "Log.h"
#include "PlaybackScreenOutlets.h"
#include "PlaylistTableView.h"
#include "UrlOpener.h"
#include "Views.h"

#include <QTimer>
#include <QUrl>

#include <climits>

using platform::IndexPath;
using platform::nsLog;

namespace {
// Fills the list from fSongs and turns taps on a row into either the action panel or a jump back
// to the current song. A tap passes from willSelectRowAtIndexPath through a short timer to
// evaluateTaps, which decides between the two; didActivateRowAtIndexPath skips the wait. Both ways
// end in listSongAlert, which must store the song in tmpSong before the panel appears, because the
// panel's buttons act on tmpSong. Each button closes the panel and hands the keyboard focus back
// to the list.
const QString kCellIdentifier = QStringLiteral("PlaylistCell");
// Long enough for a second tap of a double tap to arrive, short enough to feel immediate.
constexpr int kTapEvaluationDelayMs = 150;
constexpr double kPanelTransitionSeconds = 0.5;
} // namespace

int PlaybackViewController3::numberOfRowsInSection(platform::TableView*, int)
{
    // Without a song list the table is empty.
    return fSongs ? int(fSongs->size()) : 0;
}

platform::TableViewCell* PlaybackViewController3::cellForRowAtIndexPath(platform::TableView*, const IndexPath& indexPath)
{
    auto* cell = static_cast<APlaylistCell*>(fOutlets->fTableView->dequeueReusableCellWithIdentifier(kCellIdentifier));
    if (!cell) {
        cell = new APlaylistCell(QRect(), kCellIdentifier);
        // The cell shows its selection by its own means.
        cell->setSelectionStyle(platform::TableViewCell::SelectionStyle::None);
    }
    const int row = indexPath.row;
    if (fSongs && row != INT_MAX && row >= 0 && row < fSongs->size() && fSongs->at(row)) {
        const ASongPtr& song = fSongs->at(row);
        cell->weightLabel()->setText(QString::number(song->weight()));
        cell->songNameLabel()->setText(song->songName());
        cell->artistNameLabel()->setText(song->artistName());
    } else {
        nsLog("Attempt to file row %i that is invalid", row);
    }
    return cell;
}

std::optional<IndexPath> PlaybackViewController3::willSelectRowAtIndexPath(platform::TableView*, const IndexPath& indexPath)
{
    // Only the first tap of a series starts the timer, so a double tap is evaluated once. With a
    // second tap 100 ms after the first, the check at 150 ms finds a count of 2 and no panel
    // opens.
    if (fOutlets->fTableView->tapCount() == 1) {
        QTimer::singleShot(kTapEvaluationDelayMs, this, [this, indexPath] { evaluateTaps(indexPath); });
    }
    return indexPath;
}

void PlaybackViewController3::didActivateRowAtIndexPath(platform::TableView*, const IndexPath& indexPath)
{
    fOutlets->fTableView->selectRowAtIndexPath(indexPath, false, platform::TableView::ScrollPosition::None);
    listSongAlert(indexPath);
}

void PlaybackViewController3::evaluateTaps(const IndexPath& indexPath)
{
    // The count is read again here, after the delay, since a second tap may have raised it since
    // the timer was started.
    if (fOutlets->fTableView->tapCount() > 1) {
        positionList(fCurrentSong);
        return;
    }
    nsLog("Single Tap: %@", indexPath.description());
    listSongAlert(indexPath);
}

void PlaybackViewController3::listSongAlert(const IndexPath& indexPath)
{
    nsLog("Alert for song index: %@", indexPath.description());
    const int row = indexPath.row;
    if (fSongs && row != INT_MAX && row >= 0 && row < fSongs->size() && fSongs->at(row)) {
        // The buttons use this song rather than the row number, so they still mean the tapped song
        // if the list changes while the panel is open.
        tmpSong = fSongs->at(row);
        fOutlets->fSongActionTitle->setText(tmpSong->songName());
        fOutlets->fSongActionArtist->setText(tmpSong->artistName());
        QWidget* list = fOutlets->fPlaylistView;
        QWidget* panel = fOutlets->fSongActionView;
        platform::LayerTransition slideIn(platform::TransitionKind::MoveIn, platform::TransitionEdge::FromRight,
                                          kPanelTransitionSeconds);
        slideIn.run(list, QStringLiteral("slidein"), [list, panel] { platform::addSubview(list, panel); });
        // The panel covers the list: the keyboard goes with it, to its first button.
        if (QWidget* first = platform::firstTabStopIn(panel)) first->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Reached when there is no song list, the row is out of range or its entry is null; tmpSong
    // then keeps its earlier value.
    auto* alert = new platform::AlertView(QStringLiteral("Notice"),
                                          QStringLiteral("This list plays in shuffle mode for licensing reasons."), nullptr,
                                          QStringLiteral("OK"));
    alert->show();
}

void PlaybackViewController3::buySelectedSong(QObject*)
{
    platform::removeFromSuperview(fOutlets->fSongActionView);
    focusListRow(rowOfSong(tmpSong));
    // A song without an address just closes the panel.
    const QString url = tmpSong ? tmpSong->buyURL() : QString();
    if (url.length() > 0) openSongUrl(url);
}

void PlaybackViewController3::seeVideo(QObject*)
{
    platform::removeFromSuperview(fOutlets->fSongActionView);
    focusListRow(rowOfSong(tmpSong));
    const QString url = tmpSong ? tmpSong->songPageURL() : QString();
    if (url.length() > 0) openSongUrl(url);
}

void PlaybackViewController3::cancelAndCenter(QObject*)
{
    QWidget* panel = fOutlets->fSongActionView;
    platform::LayerTransition slideOut(platform::TransitionKind::Reveal, platform::TransitionEdge::FromLeft,
                                       kPanelTransitionSeconds);
    slideOut.run(fOutlets->fPlaylistView, QStringLiteral("slideout"), [panel] { platform::removeFromSuperview(panel); });
    focusListRow(rowOfSong(tmpSong));
    // The focus goes to the tapped song's row, but the list is positioned on the current song,
    // which may be another one.
    positionList(fCurrentSong);
}

// A negative row leaves the list's focus row as it is, yet the list still takes the keyboard. A
// hidden list is left alone.
void PlaybackViewController3::focusListRow(int row)
{
    platform::TableView* list = fOutlets->fTableView;
    if (!list->isVisible()) return;
    if (row >= 0) list->setFocusRow(row, false);
    list->setFocus(Qt::OtherFocusReason);
}

// Compares with isEqual, not by pointer, so an equal song in a reloaded list is found. The first
// match wins and null entries are skipped: in A, null, B, B the song B gives 2. A null song or no
// match gives -1, which focusListRow accepts.
int PlaybackViewController3::rowOfSong(const ASongPtr& song) const
{
    if (!fSongs || !song) return -1;
    for (qsizetype i = 0; i < fSongs->size(); ++i)
        if (fSongs->at(i) && fSongs->at(i)->isEqual(*song)) return int(i);
    return -1;
}
