// The About screen: version, build and copyright from the bundle information, the settings
// fetched from the service on every showing, a "Tell a Friend" mail when the settings name the
// application's store identifier, and a control that opens the service's web site.
#pragma once

#include "ViewController.h"

#include <QString>

namespace platform {
class Button;
class Label;
} // namespace platform

class AboutViewController : public platform::ViewController {
    Q_OBJECT
public:
    // The layout's name is kept for the record; the views are built in code.
    explicit AboutViewController(const QString& nibName = QString(), QObject* parent = nullptr);

    void tellAFriend(QObject* sender = nullptr);
    void openLocalView(QObject* sender = nullptr);
    void viewWillAppear(bool) override {}

    QString recommendUrl() const { return fRecommendUrl; }
    // The views, for the gallery and tests.
    platform::Label* versionLabel() const { return fAppVersionLabel; }
    platform::Label* buildLabel() const { return fAppBuildLabel; }
    platform::Label* copyrightLabel() const { return fAppCopyrightLabel; }
    platform::Button* webSiteButton() const { return fWebSiteButton; }
    // The mail URL that tellAFriend opens.
    QString recommendationMailUrl() const;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QWidget* fAboutView = nullptr;
    platform::Label* fAppVersionLabel = nullptr;
    platform::Label* fAppBuildLabel = nullptr;
    platform::Label* fAppCopyrightLabel = nullptr;
    platform::Button* fWebSiteButton = nullptr;
    QString fRecommendUrl;
};
