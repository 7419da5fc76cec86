// Runs one document reader over a body, as the service client does.
#pragma once

#include "XmlParser.h"

#include <QByteArray>

template <class Reader>
bool readDocument(Reader& reader, const QByteArray& body)
{
    platform::XmlParser parser(body);
    return parser.parse(reader);
}
