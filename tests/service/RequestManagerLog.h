// What the request manager tests read back: the shared manager and the lines it and the client
// write, in order.
#pragma once

#include "AOrvaneWebServicesThreadManager.h"
#include "LogCapture.h"

#include <QString>
#include <QStringList>

#include <string>

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

inline AOrvaneWebServicesThreadManager& manager() { return *AOrvaneWebServicesThreadManager::sharedInstance(); }

inline QStringList requestLines(const LogCapture& log)
{
    QStringList out;
    for (const QString& l : log.lines())
        if (l.startsWith(QLatin1String("Getting ")) || l.startsWith(QLatin1String("No Response"))
            || l.startsWith(QLatin1String("Error ")))
            out << l;
    return out;
}
