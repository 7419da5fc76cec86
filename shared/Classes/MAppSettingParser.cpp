// Settings document reading: the setting's name comes from "setting", its value from "value".
#include "MAppSettingParser.h"

#include "ANSStringUtils.h"

// Builds the settings list from the XML reader's events: "appsettings" starts a fresh list and
// "appsetting" a fresh record, the end of "setting" or "value" moves the gathered text into that
// record, and the end of "appsetting" appends it if admitRecord agrees.
void MAppSettingParser::didStartElement(const QString& name, const QXmlStreamAttributes&)
{
    if (name == QLatin1String("appsettings")) {
        fSettings = QList<MAppSettingPtr>();
    } else if (name == QLatin1String("appsetting")) {
        fCurrentSetting = std::make_shared<MAppSetting>();
    }
}

void MAppSettingParser::didEndElement(const QString& name)
{
    // Text is not cleared when an element starts, so indentation before "value" ends up in front
    // of its text; trimming takes it off.
    const QString text = trimWhitespace(fCurrentText);
    if (name == QLatin1String("appsetting")) {
        if (fCurrentSetting && fSettings && admitRecord(fSettings->size())) fSettings->append(fCurrentSetting);
    } else if (name == QLatin1String("setting")) {
        if (fCurrentSetting) fCurrentSetting->setName(text);
    } else if (name == QLatin1String("value")) {
        if (fCurrentSetting) fCurrentSetting->setValue(text);
    }
    fCurrentText = QString();
}

void MAppSettingParser::foundCharacters(const QString& text)
{
    appendCharacters(fCurrentText, text);
}
