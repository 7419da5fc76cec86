// String conversions with the exact rules of the system's string class.
#include "Strings.h"

#include <QByteArray>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>

namespace platform {

bool isWhitespaceOrNewline(char16_t c)
{
    if (c >= 0x0009 && c <= 0x000D) return true;
    switch (c) {
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {
qsizetype skipLeadingWhitespace(const QString& t)
{
    qsizetype i = 0;
    while (i < t.size() && isWhitespaceOrNewline(t.at(i).unicode())) ++i;
    return i;
}
} // namespace

qint32 intValue(const QString& text)
{
    qsizetype i = skipLeadingWhitespace(text);
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<qint32>::min())
                                     : std::numeric_limits<qint32>::max();
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') break;
        value = value * 10 + (c - u'0');
        if (value > limit) value = limit; // saturate, keep reading the digits
    }
    return static_cast<qint32>(negative ? -value : value);
}

qint32 intValue(const std::optional<QString>& text)
{
    return text ? intValue(*text) : 0;
}

float floatValue(const QString& text)
{
    const qsizetype start = skipLeadingWhitespace(text);
    QByteArray ascii;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() > 0x7F) break;
        ascii.append(static_cast<char>(c.unicode()));
    }
    // Only plain decimal numbers count: no hex, "inf" or "nan" spellings.
    const char* s = ascii.constData();
    const char* p = s;
    if (*p == '+' || *p == '-') ++p;
    if (!(std::isdigit(static_cast<unsigned char>(*p)) || (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))))
        return 0.0f;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return 0.0f;
    return std::strtof(s, nullptr);
}

float floatValue(const std::optional<QString>& text)
{
    return text ? floatValue(*text) : 0.0f;
}

QString trimWhitespace(const QString& text)
{
    qsizetype begin = skipLeadingWhitespace(text);
    qsizetype end = text.size();
    while (end > begin && isWhitespaceOrNewline(text.at(end - 1).unicode())) --end;
    if (text.isNull()) return QString();
    if (begin == end) return QStringLiteral(""); // empty, but still a text (not none)
    return text.mid(begin, end - begin);
}

std::optional<QString> trimWhitespace(const std::optional<QString>& text)
{
    if (!text) return std::nullopt;
    return trimWhitespace(*text);
}

QString addPercentEscapes(const QString& text)
{
    // RFC 2396: unreserved = alphanum | mark, reserved = ;/?:@&=+$, and "%" and "#" which the
    // system's routine leaves alone as well.
    static const char kept[] = "-_.!~*'();/?:@&=+$,%#";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        if (alnum || (b != 0 && std::strchr(kept, b))) {
            out += QLatin1Char(static_cast<char>(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

} // namespace platform
