// Forwards to the platform's string operations so the readers keep the names they are known by.
#include "ANSStringUtils.h"

#include "Strings.h"

QString trimWhitespace(const QString& text)
{
    return platform::trimWhitespace(text);
}
