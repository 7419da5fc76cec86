// Whether songs follow one another without a break: the next song is asked for, downloaded and
// queued while the current one plays, and answers are taken the moment they arrive. Off, the
// session keeps the service's own rhythm (one-second steps, the next song asked for only after
// the current one has ended), which a remote service may rely on.
#pragma once

#include <QString>
#include <optional>

class SeamlessListening {
public:
    // The setting "playback/seamless": auto (the default), on or off.
    enum class Choice { Auto, On, Off };
    static std::optional<Choice> parseChoice(const QString& text);
    // The stored setting; auto when it is absent or no known value.
    static Choice storedChoice();
    // Auto is on with the built-in service (the demo charts, music folders) and off with a
    // configured API host: a remote service has only ever been asked in its own rhythm.
    static bool resolve(Choice choice, bool builtInService);
    // One line that says which mode is in use and why, for --help and the About screen.
    static QString describe(Choice choice, bool builtInService);

    // The mode of this process: set once at start-up, before the session begins; off until then.
    static void setEnabled(bool enabled, const QString& description = QString());
    static bool isEnabled();
    static QString description();

private:
    SeamlessListening() = delete;
};
