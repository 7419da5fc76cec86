// For tests: while it lives, URLs that would be opened are recorded instead, in order.
#pragma once

#include "UrlOpener.h"

#include <QList>
#include <QUrl>

#include <mutex>

namespace platform {

class UrlOpenRecorder {
public:
    UrlOpenRecorder()
    {
        setUrlHandler([this](const QUrl& url) {
            std::lock_guard lock(mutex_);
            urls_ << url;
            return true;
        });
    }
    ~UrlOpenRecorder() { setUrlHandler({}); }
    UrlOpenRecorder(const UrlOpenRecorder&) = delete;
    UrlOpenRecorder& operator=(const UrlOpenRecorder&) = delete;

    QList<QUrl> urls() const
    {
        std::lock_guard lock(mutex_);
        return urls_;
    }

private:
    mutable std::mutex mutex_;
    QList<QUrl> urls_;
};

} // namespace platform
