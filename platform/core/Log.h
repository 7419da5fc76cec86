// System-log style logging: one whole line per call on standard error (and syslog when standard
// error is not a terminal), formatted printf-style with "%@" for objects and strings.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

// One argument of a log line. Objects and strings print through "%@"; numbers also fill the
// printf conversions (%i, %d, %u, %f, %.2f, %x ...). An absent object prints as "(null)".
class LogArg {
public:
    using Value = std::variant<std::monostate, QString, long long, unsigned long long, double, const void*>;

    LogArg() = default;
    // A null QString is how the code base spells an absent text: it prints as "(null)".
    LogArg(const QString& s) { if (!s.isNull()) v_ = s; }
    LogArg(const char* s) { if (s) v_ = QString::fromUtf8(s); }
    LogArg(const std::string& s) : v_(QString::fromStdString(s)) {}
    LogArg(const QByteArray& b) : v_(QString::fromUtf8(b)) {}
    LogArg(const QUrl& u) { if (!u.isEmpty()) v_ = u.toString(QUrl::FullyEncoded); }
    LogArg(std::nullptr_t) {}
    LogArg(bool b) : v_(static_cast<long long>(b)) {}
    template <std::signed_integral T> LogArg(T n) : v_(static_cast<long long>(n)) {}
    template <std::unsigned_integral T> LogArg(T n) : v_(static_cast<unsigned long long>(n)) {}
    template <std::floating_point T> LogArg(T d) : v_(static_cast<double>(d)) {}
    template <class T> LogArg(const std::optional<T>& o) { if (o) *this = LogArg(*o); }
    // Records and other objects print their description().
    template <class T>
        requires requires(const T& t) { { t.description() } -> std::convertible_to<QString>; }
    LogArg(const std::shared_ptr<T>& p) { if (p) v_ = QString(p->description()); }
    template <class T>
        requires requires(const T& t) { { t.description() } -> std::convertible_to<QString>; }
    LogArg(const T& t) : v_(QString(t.description())) {}

    const Value& value() const { return v_; }

private:
    Value v_;
};

// Formats like the system's log call; exposed for tests and for building texts with "%@".
QString formatLog(const char* format, const std::vector<LogArg>& args);

void writeLogLine(const QString& text);

template <class... Args>
void nsLog(const char* format, const Args&... args)
{
    writeLogLine(formatLog(format, std::vector<LogArg>{LogArg(args)...}));
}

// A string built with the same rules ("%@" for objects), like the system's string formatting.
template <class... Args>
QString stringWithFormat(const char* format, const Args&... args)
{
    return formatLog(format, std::vector<LogArg>{LogArg(args)...});
}

// Observers of log lines (the text without the time stamp prefix); tests use them to check
// which lines were written and in which order. Observers run on the logging thread.
using LogObserver = std::function<void(const QString& text)>;
int addLogObserver(LogObserver observer);
void removeLogObserver(int id);

// Lines also go to the system log when standard error is not a terminal (unless the environment
// has ZEPHROLA_SYSLOG=0); tests turn that off so their runs do not fill the system log.
void setSystemLogEnabled(bool enabled);

// Name shown in each line's prefix ("Zephrola" unless changed at start-up).
void setLogProcessName(const QString& name);

} // namespace platform
