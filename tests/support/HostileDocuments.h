// Chart lists built to make a reader expand or hold far more text than the body carries: entity
// declarations in their many spellings and encodings, and plain giant texts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

namespace hostile {

// A chart list whose document type holds `declarations` and whose one chart is named `name`,
// encoded in `encoding` (with a byte-order mark for the UTF-16 forms, as a server would send it).
inline QByteArray chartList(const QString& declarations, const QString& name,
                            QStringConverter::Encoding encoding = QStringConverter::Utf8)
{
    const char* label = encoding == QStringConverter::Latin1 ? "ISO-8859-1"
                        : encoding == QStringConverter::Utf8 ? "UTF-8"
                                                             : "UTF-16";
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n").arg(QLatin1String(label));
    if (!declarations.isNull()) text += QStringLiteral("<!DOCTYPE playlists [%1]>\n").arg(declarations);
    text += QStringLiteral("<playlists><playlist><name>%1</name><play_url>http://h/play</play_url>"
                           "<songs_url>http://h/songs</songs_url></playlist></playlists>")
                .arg(name);
    const bool mark = encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE;
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder(text);
}

// One entity declared twice, the first 60 000 characters long, referenced 3 000 times: a reader
// that keeps the first declaration makes a 180-million-character chart name of 69 KB.
inline QByteArray duplicateDeclaration(QStringConverter::Encoding encoding = QStringConverter::Utf8)
{
    return chartList(QStringLiteral("<!ENTITY e \"%1\"><!ENTITY e \"y\">").arg(QString(60000, u'x')),
                     QStringLiteral("&e;").repeated(3000), encoding);
}

// An entity whose name is longer than any check by name would look at, referenced from a
// 900 KB body.
inline QByteArray longEntityName(QStringConverter::Encoding encoding = QStringConverter::Utf8)
{
    const QString name = QStringLiteral("n") + QString(300, u'a');
    return chartList(QStringLiteral("<!ENTITY %1 \"%2\">").arg(name, QString(60000, u'x')),
                     (QLatin1Char('&') + name + QLatin1Char(';')).repeated(2900), encoding);
}

// A name of `length` plain letters, no entity anywhere. The letters vary, so the body does not
// compress into what a client would take for a decompression bomb.
inline QByteArray giantName(qsizetype length)
{
    QString name(length, Qt::Uninitialized);
    quint32 state = 1;
    for (QChar& c : name) {
        state = state * 1664525u + 1013904223u;
        c = QChar(u'a' + (state >> 24) % 26);
    }
    return chartList(QString(), name);
}

} // namespace hostile
