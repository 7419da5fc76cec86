// String operations the document readers share: the white-space trimming of the string class and
// the text buffer that collects character data between element ends.
#pragma once

#include <QString>

// Leading and trailing white space and line breaks removed; a null text (none) stays null.
QString trimWhitespace(const QString& text);

// Appends character data to a reader's text buffer. A null buffer (cleared at the last element
// end) becomes an empty text first, with room for 50 characters, so "no character data" stays
// distinguishable from "empty text".
void appendCharacters(QString& buffer, const QString& text);
