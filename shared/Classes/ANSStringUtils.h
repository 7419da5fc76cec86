// String operations the document readers share: the white-space trimming of the string class.
#pragma once

#include <QString>

// Leading and trailing white space and line breaks removed; a null text (none) stays null.
QString trimWhitespace(const QString& text);
