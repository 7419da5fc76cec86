// String conversions the system's own string class offers: integer and float values of a text,
// white-space trimming and URL percent-escaping.
#pragma once

#include <QString>
#include <optional>

namespace platform {

// Leading white space skipped, an optional sign, then the digits up to the first non-digit.
// No digits (or none) gives 0; values saturate at the 32-bit limits.
qint32 intValue(const QString& text);
qint32 intValue(const std::optional<QString>& text);

// Leading white space skipped, then the longest decimal number (sign, digits, point, exponent);
// anything else gives 0.
float floatValue(const QString& text);
float floatValue(const std::optional<QString>& text);

// True for the white-space-and-newline set: Unicode space separators, the line and paragraph
// separators, U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char16_t c);

// Removes leading and trailing white space and line breaks; inner characters stay.
// A null QString stands for none and stays null; any other text gives a non-null result.
QString trimWhitespace(const QString& text);
std::optional<QString> trimWhitespace(const std::optional<QString>& text);

// Percent-escapes every character outside RFC 2396's reserved and unreserved sets as its UTF-8
// bytes, "%" and two upper-case hex digits each. "%" itself is kept, so an already escaped text
// stays as it is.
QString addPercentEscapes(const QString& text);

} // namespace platform
