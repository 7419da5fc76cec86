// Collects the log lines written while it lives, for tests that check texts and order.
#pragma once

#include "Log.h"

#include <QString>
#include <QStringList>
#include <mutex>

class LogCapture {
public:
    LogCapture()
    {
        id_ = platform::addLogObserver([this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_ << line;
        });
    }
    ~LogCapture() { platform::removeLogObserver(id_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const QString& line) const { return static_cast<int>(lines().count(line)); }
    bool contains(const QString& line) const { return lines().contains(line); }
    // Lines that start with `prefix`, in order.
    QStringList startingWith(const QString& prefix) const
    {
        QStringList out;
        for (const QString& l : lines())
            if (l.startsWith(prefix)) out << l;
        return out;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
    int id_ = 0;
};
