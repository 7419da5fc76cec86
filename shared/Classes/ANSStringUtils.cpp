// Forwards to the platform's string operations so the readers keep the names they are known by.
#include "ANSStringUtils.h"

#include "Strings.h"

QString trimWhitespace(const QString& text)
{
    return platform::trimWhitespace(text);
}

void appendCharacters(QString& buffer, const QString& text)
{
    if (buffer.isNull()) {
        buffer = QStringLiteral("");
        buffer.reserve(50);
    }
    buffer.append(text);
}
