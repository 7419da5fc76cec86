// The seamless mode's setting, and the mode the process runs in.
#include "SeamlessListening.h"

#include <QSettings>
#include <atomic>
#include <mutex>

namespace {

// Turns the setting's text into a Choice, resolves that against the kind of service, and keeps the
// resulting mode with its description for the process. Parsing, resolving and describing change
// nothing; setEnabled alone writes the state that isEnabled and description read. The flag is
// atomic so that workers can ask for it without a lock, while the text needs the mutex.
const char kSeamlessKey[] = "playback/seamless";

std::atomic<bool> gEnabled{false};
std::mutex gDescriptionMutex;
QString gDescription;

} // namespace

std::optional<SeamlessListening::Choice> SeamlessListening::parseChoice(const QString& text)
{
    // " ON " gives On; "yes" or empty text gives nullopt, so the caller decides what an unknown
    // value means.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("auto")) return Choice::Auto;
    if (t == QLatin1String("on")) return Choice::On;
    if (t == QLatin1String("off")) return Choice::Off;
    return std::nullopt;
}

SeamlessListening::Choice SeamlessListening::storedChoice()
{
    const QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Zephrola"));
    return parseChoice(settings.value(QLatin1String(kSeamlessKey)).toString()).value_or(Choice::Auto);
}

bool SeamlessListening::resolve(Choice choice, bool builtInService)
{
    return choice == Choice::On || (choice == Choice::Auto && builtInService);
}

QString SeamlessListening::describe(Choice choice, bool builtInService)
{
    const QString mode = resolve(choice, builtInService) ? QStringLiteral("on") : QStringLiteral("off");
    // Only auto needs its reason spelled out, as in "Seamless listening: on (auto: the built-in
    // service)".
    if (choice != Choice::Auto) return QStringLiteral("Seamless listening: %1").arg(mode);
    return QStringLiteral("Seamless listening: %1 (auto: %2)")
        .arg(mode, builtInService ? QStringLiteral("the built-in service") : QStringLiteral("a configured API host"));
}

void SeamlessListening::setEnabled(bool enabled, const QString& description)
{
    gEnabled = enabled;
    std::lock_guard lock(gDescriptionMutex);
    gDescription = description.isEmpty() ? QStringLiteral("Seamless listening: %1").arg(enabled ? "on" : "off")
                                         : description;
}

bool SeamlessListening::isEnabled() { return gEnabled.load(); }

QString SeamlessListening::description()
{
    std::lock_guard lock(gDescriptionMutex);
    // The text is empty only until setEnabled has run, which matches gEnabled starting as false.
    return gDescription.isEmpty() ? QStringLiteral("Seamless listening: off") : gDescription;
}
