// About screen: the bundle's version lines, the settings request and the recommendation mail.
#include "AboutViewController.h"

#include "AOrvaneWebServicesThreadManager.h"
#include "BarButtonItem.h"
#include "Bundle.h"
#include "Button.h"
#include "ImageNamed.h"
#include "ImageView.h"
#include "Label.h"
#include "ScreenScale.h"
#include "SeamlessListening.h"
#include "Log.h"
#include "NavigationItem.h"
#include "OrvaneEndpoints.h"
#include "Strings.h"
#include "UrlOpener.h"
#include "Views.h"

#include <QUrl>

using platform::nsLog;

namespace {

// Builds the About screen in two steps: loadView creates the widgets at fixed places and leaves
// the bundle labels empty, and viewDidLoad then fills them and asks the service for its settings.
// The settings decide what the screen offers: one supplies the address kept in fRecommendUrl,
// another adds the navigation bar button. That button runs tellAFriend, which opens the link built
// by recommendationMailUrl, while the button in the page runs openLocalView. The labels must exist
// before viewDidLoad runs, because it writes to them without a check.
const QColor kSecondaryText(0xb4, 0xb6, 0xbe);

// A left edge of 20 and a width of 280 centre the line on the 320 wide root, so callers choose
// only row, height, size and colour.
platform::Label* makeLabel(QWidget* parent, int y, int height, qreal points, const QColor& color)
{
    auto* label = new platform::Label(parent);
    platform::setFrame(label, QRectF(20, y, 280, height));
    label->setFont(platform::Label::boldSystemFont(points));
    label->setTextColor(color);
    label->setBackgroundColor(Qt::transparent);
    label->setTextAlignment(Qt::AlignCenter);
    // Bundle texts have no fixed length, so a line too wide for 280 may shrink, with 8 as the
    // floor.
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumFontSize(8);
    return label;
}

} // namespace

AboutViewController::AboutViewController(const QString&, QObject* parent) : platform::ViewController(parent) {}

QWidget* AboutViewController::loadView()
{
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("aboutScreen"));
    root->resize(320, 436); // the navigation controller sizes it
    platform::setBackgroundColor(root, Qt::black);
    fAboutView = root;

    // The picture is centred as well (90 + 140 + 90 = 320) and ends at 176, 16 above the first
    // label.
    auto* art = new platform::ImageView(platform::imageNamed(QStringLiteral("default_art_250.png")), root);
    platform::setFrame(art, QRectF(90, 36, 140, 140));
    makeLabel(root, 192, 34, 26, Qt::white)->setText(QStringLiteral("Zephrola"));
    makeLabel(root, 226, 20, 13, kSecondaryText)->setText(QStringLiteral("The year charts, song after song"));
    fAppVersionLabel = makeLabel(root, 262, 22, 16, Qt::white);
    fAppVersionLabel->setObjectName(QStringLiteral("versionLabel"));
    fAppBuildLabel = makeLabel(root, 284, 20, 13, kSecondaryText);
    fAppBuildLabel->setObjectName(QStringLiteral("buildLabel"));
    fAppCopyrightLabel = makeLabel(root, 318, 20, 11, kSecondaryText);
    fAppCopyrightLabel->setObjectName(QStringLiteral("copyrightLabel"));
    // Which mode plays, so a listener who hears a break (or none) can tell why.
    auto* seamless = makeLabel(root, 338, 18, 11, kSecondaryText);
    seamless->setObjectName(QStringLiteral("seamlessLabel"));
    seamless->setText(SeamlessListening::description());

    fWebSiteButton = new platform::Button(root);
    fWebSiteButton->setObjectName(QStringLiteral("webSiteButton"));
    platform::setFrame(fWebSiteButton, QRectF(60, 360, 200, 40));
    fWebSiteButton->setBackgroundImage(platform::imageNamed(QStringLiteral("action-button.png")));
    fWebSiteButton->setText(QStringLiteral("Visit the Orvane site"));
    fWebSiteButton->setFont(platform::Label::boldSystemFont(14));
    // The lambda drops the signal's checked argument, and naming this as context ends the
    // connection when the controller is destroyed.
    connect(fWebSiteButton, &QAbstractButton::clicked, this, [this] { openLocalView(); });
    setView(root);
    return root;
}

void AboutViewController::viewDidLoad()
{
    setTitle(QStringLiteral("About Orvane"));
    navigationItem()->setHidesBackButton(false, false);

    // These stay null when the bundle has no information; the labels below are set from them all
    // the same.
    QString version, build, copyright;
    if (const auto info = platform::Bundle::mainBundle().infoDictionary()) {
        version = info->value(QStringLiteral("CFBundleShortVersionString"), QString());
        build = info->value(QStringLiteral("CFBundleVersion"), QString());
        copyright = info->value(QStringLiteral("NSHumanReadableCopyright"), QString());
    } else {
        nsLog("Couldn't get main bundle");
    }
    fAppVersionLabel->setText(platform::stringWithFormat("%@", version));
    // The build is shown as a number with two decimals, so a build of 1.5 reads "(1.50)".
    fAppBuildLabel->setText(platform::stringWithFormat("(%.2f)", static_cast<double>(platform::floatValue(build))));
    fAppCopyrightLabel->setText(platform::stringWithFormat("%@", copyright));

    // Waits for the answer while the main loop keeps running.
    const QList<MAppSettingPtr> settings =
        AOrvaneWebServicesThreadManager::sharedInstance()->getAppSettings(OrvaneEndpoints::settingsUrl());
    for (int i = 0; i < settings.size(); ++i) {
        const MAppSettingPtr& setting = settings.at(i);
        // Empty entries are passed over before they are dereferenced, yet still counted, so the
        // logged index is the place in the list.
        if (!setting) continue;
        nsLog("%i: %@ : %@", i, setting->name(), setting->value());
        // This may come before or after app_id, since the address is read when the button is
        // pressed. If the name occurs twice, the later value stays.
        if (setting->name() == QLatin1String("tell_a_friend_url")) {
            fRecommendUrl = setting->value();
        } else if (setting->name() == QLatin1String("app_id") && setting->value() != QLatin1String("unknown")) {
            // The identifier is not kept: its presence with a value other than "unknown" is what
            // adds the button.
            navigationItem()->setRightBarButtonItem(
                std::make_shared<platform::BarButtonItem>(QStringLiteral("Tell a Friend"),
                                                          platform::BarButtonItem::Style::Plain, this,
                                                          [this](QObject* sender) { tellAFriend(sender); }),
                true);
        }
    }
}

QString AboutViewController::recommendationMailUrl() const
{
    // Only body and subject are escaped, each by itself; the mailto frame with its separators is
    // put around them afterwards.
    const QString body = platform::stringWithFormat("Check This Out:\n%@", fRecommendUrl);
    const QString escapedBody = platform::addPercentEscapes(body);
    const QString escapedSubject = platform::addPercentEscapes(QStringLiteral("Great iPhone/Touch App"));
    return platform::stringWithFormat("mailto:%@?subject=%@&body=%@", QStringLiteral(""), escapedSubject, escapedBody);
}

void AboutViewController::tellAFriend(QObject*)
{
    // Built anew at each press, so it carries fRecommendUrl as it stands then.
    const QString mail = recommendationMailUrl();
    nsLog("%@", mail);
    platform::openURL(QUrl(mail), platform::mailSchemes());
}

void AboutViewController::openLocalView(QObject*)
{
    platform::openURL(QUrl(OrvaneEndpoints::webSiteUrl()), platform::webSchemes());
}
