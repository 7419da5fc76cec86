// The session fixture: hosts pointed at the service, a private temporary directory, the window
// built and torn down by the program's own builder.
#include "SessionFixture.h"

#include "ALocalFilePlayer.h"
#include "AlertView.h"
#include "AudioQueue.h"
#include "OrvaneEndpoints.h"
#include "SpinUntil.h"
#include "ZephrolaWindow.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

SessionFixture::SessionFixture(const DemoServiceFixture::Adjust& adjust)
    : fOldTmpDir(qgetenv("TMPDIR")), fService(adjust)
{
    // Songs go to "$TMPDIR/zephrola-<uid>": a directory of this test's own, so that what is left
    // there is this test's doing.
    qputenv("TMPDIR", fTemporaryDir.path().toLocal8Bit());
    const QString host = QString::fromStdString(fService.baseUrl()).mid(int(strlen("http://")));
    OrvaneEndpoints::setApiHost(host);
    OrvaneEndpoints::setWebHost(host);
    if (qEnvironmentVariableIsEmpty("ZEPHROLA_SESSION_AUDIO")) platform::setAudioOutputMode(platform::AudioOutputMode::Null);

    fDelegate = std::make_unique<ZephrolaAppDelegate>();
    fScreen = buildZephrolaWindow(*fDelegate);
    fNavigation = fDelegate->navigationController();
    QObject::connect(fScreen, &PlaybackViewController3::playFinished, [this](qint32 heard, qint32 duration) {
        fFinished.push_back({heard, duration});
    });
}

SessionFixture::~SessionFixture()
{
    if (!fSongsMayBeCutShort) {
        for (const FinishedSong& song : fFinished)
            EXPECT_GE(song.heardSeconds, song.durationSeconds - 1)
                << "\"play_finished\" for a song of " << song.durationSeconds << " s heard for " << song.heardSeconds << " s";
    }
    // The next test's screen is the player's next delegate: this one's playback ends first.
    tearDownZephrolaWindow(*fDelegate, 10000);
    fDelegate.reset();
    if (fOldTmpDir.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", fOldTmpDir);
    OrvaneEndpoints::clearOverrides();
}

void SessionFixture::start()
{
    fDelegate->applicationDidFinishLaunching();
}

bool SessionFixture::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return spinUntil(done, timeoutMs);
}

std::vector<orvane::demo::Report> SessionFixture::reports(const std::string& name) const
{
    std::vector<orvane::demo::Report> out;
    for (const auto& r : const_cast<DemoServiceFixture&>(fService).service().reports())
        if (name.empty() || r.name == name) out.push_back(r);
    return out;
}

bool SessionFixture::waitForReports(const std::string& name, size_t count, int timeoutMs) const
{
    return waitFor([&] { return reports(name).size() >= count; }, timeoutMs);
}

QStringList SessionFixture::requestLines() const
{
    return fLog.startingWith(QStringLiteral("Getting "));
}

QStringList SessionFixture::temporaryFiles() const
{
    const QString dir = QDir(fTemporaryDir.path()).filePath(QStringLiteral("zephrola-%1").arg(getuid()));
    return QDir(dir).entryList({QStringLiteral("*.mp3")}, QDir::Files);
}

platform::AlertView* SessionFixture::shownAlert()
{
    const QList<platform::AlertView*> alerts = platform::AlertView::shownAlerts();
    return alerts.isEmpty() ? nullptr : alerts.last();
}

bool SessionFixture::waitForAlert(const QString& title, int timeoutMs)
{
    return waitFor([&] { return shownAlert() && shownAlert()->title() == title; }, timeoutMs);
}

void SessionFixture::press(platform::AlertView* alert, const QString& buttonTitle)
{
    for (int i = 0; i < alert->numberOfButtons(); ++i) {
        if (alert->buttonTitleAtIndex(i) == buttonTitle) {
            click(alert->buttonAtIndex(i));
            return;
        }
    }
    ADD_FAILURE() << "no button " << buttonTitle.toStdString();
}

void SessionFixture::click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

bool SessionFixture::waitUntilListening(int timeoutMs) const
{
    return waitFor([this] { return fScreen->okToSkip() && !fScreen->isSpinnerOn(); }, timeoutMs);
}

bool SessionFixture::sessionIsIdle() const
{
    return !ALocalFilePlayer::sharedInstance()->isPlaying() && temporaryFiles().isEmpty();
}
