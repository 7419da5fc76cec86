// Reader of the settings document ("appsettings" of "appsetting" elements, each with "setting"
// and "value") into MAppSetting records.
#pragma once

#include "MAppSetting.h"
#include "XmlParser.h"

#include <QList>
#include <QString>

#include <optional>

class MAppSettingParser : public platform::XmlParserDelegate {
public:
    MAppSettingParser() = default;
    MAppSettingParser(const MAppSettingParser&) = delete;
    MAppSettingParser& operator=(const MAppSettingParser&) = delete;

    // A new list of the settings in document order; empty without an "appsettings" element.
    QList<MAppSettingPtr> getAppSettings() const { return fSettings.value_or(QList<MAppSettingPtr>()); }
    // The reader's own list, or none before "appsettings" started.
    std::optional<QList<MAppSettingPtr>> settings() const { return fSettings; }

    MAppSettingPtr currentSetting() const { return fCurrentSetting; }
    void setCurrentSetting(const MAppSettingPtr& setting) { fCurrentSetting = setting; }

    void didStartElement(const QString& name, const QXmlStreamAttributes& attributes) override;
    void didEndElement(const QString& name) override;
    void foundCharacters(const QString& text) override;

private:
    QString fCurrentText; // null until character data arrives after the last element end
    std::optional<QList<MAppSettingPtr>> fSettings;
    MAppSettingPtr fCurrentSetting;
};
