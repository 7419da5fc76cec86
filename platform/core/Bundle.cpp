// Bundle information from the property list compiled into the resource library.
#include "Bundle.h"

#include <QFile>
#include <QXmlStreamReader>

namespace platform {

Bundle& Bundle::mainBundle()
{
    static Bundle* bundle = new Bundle(); // never freed: read from any thread until the process ends
    return *bundle;
}

std::optional<QMap<QString, QString>> Bundle::infoDictionary() const
{
    std::lock_guard lock(mutex_);
    if (overridden_) return override_;
    if (!loaded_) {
        dictionary_ = load();
        loaded_ = true;
    }
    return dictionary_;
}

QString Bundle::valueForKey(const QString& key) const
{
    const auto dictionary = infoDictionary();
    if (!dictionary) return QString();
    const auto it = dictionary->constFind(key);
    return it == dictionary->cend() ? QString() : *it;
}

void Bundle::setInfoDictionaryForTesting(std::optional<QMap<QString, QString>> dictionary)
{
    Bundle& b = mainBundle();
    std::lock_guard lock(b.mutex_);
    b.overridden_ = true;
    b.override_ = std::move(dictionary);
}

void Bundle::resetInfoDictionaryForTesting()
{
    Bundle& b = mainBundle();
    std::lock_guard lock(b.mutex_);
    b.overridden_ = false;
    b.override_.reset();
}

std::optional<QMap<QString, QString>> Bundle::load() const
{
    QFile file(QStringLiteral(":/bundle/Info.plist"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return parsePropertyList(file.readAll());
}

std::optional<QMap<QString, QString>> Bundle::parsePropertyList(const QByteArray& plist)
{
    QXmlStreamReader xml(plist);
    QMap<QString, QString> out;
    bool inDict = false;
    QString key;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QStringView name = xml.name();
        if (!inDict) {
            inDict = name == u"dict";
            continue;
        }
        if (name == u"key") {
            key = xml.readElementText();
        } else if (name == u"true" || name == u"false") {
            if (!key.isNull()) out.insert(key, name.toString());
            xml.skipCurrentElement();
            key = QString();
        } else if (name == u"string" || name == u"integer" || name == u"real" || name == u"date") {
            const QString value = xml.readElementText(QXmlStreamReader::SkipChildElements);
            if (!key.isNull()) out.insert(key, value);
            key = QString();
        } else {
            xml.skipCurrentElement(); // arrays and nested dictionaries are not used here
            key = QString();
        }
    }
    if (xml.hasError() || !inDict) return std::nullopt;
    return out;
}

} // namespace platform
