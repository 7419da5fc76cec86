// Log line formatting and output. Lines are written with a single write() under a lock so lines
// from different threads never interleave.
#include "Log.h"

#include <QDateTime>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}

struct Observers {
    std::mutex mutex;
    std::map<int, LogObserver> map;
    int next = 1;
};

Observers& observers()
{
    static auto* o = new Observers; // never freed: logging may happen during static teardown
    return *o;
}

// Guarded by logMutex(): a rename may come while other threads are logging.
QString& processName()
{
    static QString name = QStringLiteral("Zephrola");
    return name;
}

QString currentProcessName()
{
    std::lock_guard lock(logMutex());
    return processName();
}

QString objectText(const LogArg::Value& v)
{
    return std::visit([](const auto& x) -> QString {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return QStringLiteral("(null)");
        else if constexpr (std::is_same_v<T, QString>) return x;
        else if constexpr (std::is_same_v<T, long long>) return QString::number(x);
        else if constexpr (std::is_same_v<T, unsigned long long>) return QString::number(x);
        else if constexpr (std::is_same_v<T, double>) return QString::number(x, 'g', 17);
        else return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(x), 0, 16);
    }, v);
}

// `conversion` is a directive up to its letter ("%-5.2"), `letter` the conversion letter itself.
QString printfOne(const std::string& conversion, char letter, const LogArg::Value& v)
{
    char buf[512];
    const std::string fmt = conversion + letter;
    auto asLL = [&]() -> long long {
        if (auto p = std::get_if<long long>(&v)) return *p;
        if (auto p = std::get_if<unsigned long long>(&v)) return static_cast<long long>(*p);
        if (auto p = std::get_if<double>(&v)) return static_cast<long long>(*p);
        return 0;
    };
    auto asULL = [&]() -> unsigned long long {
        if (auto p = std::get_if<unsigned long long>(&v)) return *p;
        if (auto p = std::get_if<long long>(&v)) return static_cast<unsigned long long>(*p);
        if (auto p = std::get_if<double>(&v)) return static_cast<unsigned long long>(*p);
        return 0;
    };
    switch (letter) {
    case 'd': case 'i': {
        // The system's %i/%d take a 32-bit int.
        const std::string f = conversion + "lld";
        std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(static_cast<int>(asLL())));
        break;
    }
    case 'u': case 'x': case 'X': case 'o': {
        const std::string f = conversion + "ll" + letter;
        std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(static_cast<unsigned>(asULL())));
        break;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        double d = 0;
        if (auto p = std::get_if<double>(&v)) d = *p;
        else if (auto p = std::get_if<long long>(&v)) d = static_cast<double>(*p);
        else if (auto p = std::get_if<unsigned long long>(&v)) d = static_cast<double>(*p);
        std::snprintf(buf, sizeof buf, fmt.c_str(), d);
        break;
    }
    case 'c':
        std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<int>(asLL()));
        break;
    case 's':
        return objectText(v);
    case 'p':
        if (auto p = std::get_if<const void*>(&v)) std::snprintf(buf, sizeof buf, "%p", *p);
        else return objectText(v);
        break;
    default:
        return QString::fromStdString(fmt);
    }
    return QString::fromUtf8(buf);
}

} // namespace

QString formatLog(const char* format, const std::vector<LogArg>& args)
{
    QString out;
    size_t next = 0;
    const LogArg none;
    auto take = [&]() -> const LogArg::Value& { return next < args.size() ? args[next++].value() : none.value(); };
    const std::string f = format ? format : "";
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            size_t j = f.find('%', i);
            if (j == std::string::npos) j = f.size();
            out += QString::fromUtf8(f.data() + i, static_cast<qsizetype>(j - i));
            i = j - 1;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') { out += QLatin1Char('%'); ++i; continue; }
        if (i + 1 < f.size() && f[i + 1] == '@') { out += objectText(take()); ++i; continue; }
        // A printf conversion: flags, width, precision, length, then the conversion letter.
        size_t j = i + 1;
        while (j < f.size() && std::strchr("-+ #0", f[j])) ++j;
        while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
        if (j < f.size() && f[j] == '.') { ++j; while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j; }
        std::string conversion = f.substr(i, j - i);
        while (j < f.size() && std::strchr("hlqLjzt", f[j])) ++j; // length modifiers: values are widened anyway
        if (j >= f.size()) { out += QString::fromStdString(f.substr(i)); break; }
        out += printfOne(conversion, f[j], take());
        i = j;
    }
    return out;
}

namespace {
// -1: decide by standard error (syslog unless it is a terminal, or ZEPHROLA_SYSLOG=0); 0 or 1: set.
std::atomic<int> systemLogSetting{-1};

bool systemLogWanted()
{
    const int setting = systemLogSetting.load(std::memory_order_relaxed);
    if (setting >= 0) return setting == 1;
    static const bool byDefault = !::isatty(STDERR_FILENO) && qgetenv("ZEPHROLA_SYSLOG") != "0";
    return byDefault;
}
} // namespace

void setSystemLogEnabled(bool enabled)
{
    systemLogSetting.store(enabled ? 1 : 0, std::memory_order_relaxed);
}

void writeLogLine(const QString& text)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const auto tid = static_cast<unsigned long>(::syscall(SYS_gettid));
    const QByteArray line = QStringLiteral("%1 %2[%3:%4] %5\n")
                                .arg(stamp, currentProcessName())
                                .arg(::getpid())
                                .arg(tid, 0, 16)
                                .arg(text)
                                .toUtf8();
    {
        std::lock_guard lock(logMutex());
        const char* p = line.constData();
        qsizetype left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, p, static_cast<size_t>(left));
            if (n <= 0) break;
            p += n;
            left -= n;
        }
        if (systemLogWanted()) {
            static bool opened = false;
            if (!opened) { ::openlog("Zephrola", LOG_PID, LOG_USER); opened = true; }
            ::syslog(LOG_NOTICE, "%s", text.toUtf8().constData());
        }
    }
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    for (auto& [id, fn] : o.map) fn(text);
}

int addLogObserver(LogObserver observer)
{
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    const int id = o.next++;
    o.map.emplace(id, std::move(observer));
    return id;
}

void removeLogObserver(int id)
{
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    o.map.erase(id);
}

void setLogProcessName(const QString& name)
{
    std::lock_guard lock(logMutex());
    processName() = name;
}

} // namespace platform
