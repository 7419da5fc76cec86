// The application bundle's information dictionary (name, version, build, copyright), read from the
// compiled-in resource ":/bundle/Info.plist".
#pragma once

#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

namespace platform {

class Bundle {
public:
    static Bundle& mainBundle();

    // The dictionary's string entries, or none when the resource is missing or unreadable.
    std::optional<QMap<QString, QString>> infoDictionary() const;
    // The value for `key`; a null QString when the key or the whole dictionary is absent.
    QString valueForKey(const QString& key) const;

    // Replaces what infoDictionary() answers (std::nullopt: no dictionary at all) until reset.
    static void setInfoDictionaryForTesting(std::optional<QMap<QString, QString>> dictionary);
    static void resetInfoDictionaryForTesting();

    // Reads the <dict> of a property list: <key> followed by <string>, <integer>, <real> or
    // <true/>/<false/>, kept as text. None when the text is not such a property list.
    static std::optional<QMap<QString, QString>> parsePropertyList(const QByteArray& plist);

    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

private:
    Bundle() = default;
    std::optional<QMap<QString, QString>> load() const;

    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable std::optional<QMap<QString, QString>> dictionary_;
    bool overridden_ = false;
    std::optional<QMap<QString, QString>> override_;
};

} // namespace platform
