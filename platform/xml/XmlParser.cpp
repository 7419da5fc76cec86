// Adapter from QXmlStreamReader's tokens to the delegate's three calls, with a bound on what the
// document's entities may expand to.
#include "XmlParser.h"

#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace platform {

namespace {

// QXmlStreamReader bounds each entity's expansion but not how often an entity is referenced, and
// it collects a whole run of text before handing it out: a 60 000-character entity referenced
// 20 000 times fills gigabytes before the first token. So before the body is read, the
// references are counted against the declared entities' expanded sizes.
class EntityBudget {
public:
    explicit EntityBudget(const QXmlStreamEntityDeclarations& declarations)
    {
        for (const QXmlStreamEntityDeclaration& d : declarations)
            if (d.systemId().isEmpty() && d.publicId().isEmpty()) values_.insert(d.name().toString(), d.value().toString());
    }

    // Upper bound of the characters that all general entity references in `text` expand to.
    qint64 totalExpansion(const QString& text, qint64 cap)
    {
        qint64 total = 0;
        forEachReference(text, [&](const QString& name) {
            total += expandedLength(name, 0);
            return total <= cap;
        });
        return total;
    }

private:
    // One pass over `text`: a reference is the name between an "&" and the next ";", so only the
    // last "&" before each ";" can start one. Looking ahead from every "&" instead costs the
    // square of the length on a body of "&" without ";" (a megabyte took half a minute).
    template <class Fn>
    static void forEachReference(const QString& text, Fn&& fn)
    {
        qsizetype amp = -1;
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text.at(i);
            if (c == u'&') {
                amp = i;
            } else if (c == u';' && amp >= 0) {
                const qsizetype length = i - amp - 1;
                const bool named = length > 0 && length <= kLongestEntityName && text.at(amp + 1) != u'#';
                if (named && !fn(text.mid(amp + 1, length))) return;
                amp = -1;
            }
        }
    }

    // Longer names are no declared entity's here; they are passed over rather than looked up.
    static constexpr qsizetype kLongestEntityName = 256;

    qint64 expandedLength(const QString& name, int depth)
    {
        const auto value = values_.constFind(name);
        if (value == values_.cend()) return 0; // predefined or undeclared: the reader itself decides
        if (const auto known = lengths_.constFind(name); known != lengths_.cend()) return *known;
        if (depth > 64) return kTotalEntityExpansionLimit + 1; // recursion: refuse
        qint64 length = value->size();
        forEachReference(*value, [&](const QString& inner) {
            length += expandedLength(inner, depth + 1);
            return length <= kTotalEntityExpansionLimit;
        });
        lengths_.insert(name, length);
        return length;
    }

    static constexpr qint64 kTotalEntityExpansionLimit = XmlParser::kTotalEntityExpansionLimit;
    QHash<QString, QString> values_;
    QHash<QString, qint64> lengths_;
};

// The body as the reader may decode it: as UTF-8, in the encoding that a byte-order mark or the
// first "<" shows (UTF-16, UTF-32), and in the declared one. References are counted in each and
// the largest count is taken, so a body in UTF-16, or a name outside ASCII in a single-byte
// encoding, cannot hide its references from the bound whichever decoding the reader chose.
// None when the declared encoding is one this build cannot decode.
std::optional<QList<QString>> decodingsAsRead(const QByteArray& data, QStringView declaredEncoding)
{
    QList<QString> texts{QString::fromUtf8(data)};
    if (const auto detected = QStringConverter::encodingForData(data, u'<');
        detected && *detected != QStringConverter::Utf8) {
        QStringDecoder decoder(*detected);
        texts.append(decoder(data));
    }
    if (!declaredEncoding.isEmpty()) {
        QStringDecoder decoder(declaredEncoding.toLatin1().constData());
        if (!decoder.isValid()) return std::nullopt;
        texts.append(decoder(data));
    }
    return texts;
}

} // namespace

XmlParser::XmlParser(QByteArray data) : data_(std::move(data)) {}

bool XmlParser::parse(XmlParserDelegate& delegate)
{
    errorString_.clear();
    QXmlStreamReader reader(data_);
    // Only internal entities are expanded; QXmlStreamReader resolves no external ones on its own.
    reader.setEntityExpansionLimit(kEntityExpansionLimit);
    // Element names are matched as written, prefixes included; an undeclared prefix is no error.
    reader.setNamespaceProcessing(false);
    bool sawDocumentElement = false;
    QString declaredEncoding; // the reader tells it only while at the XML declaration
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            declaredEncoding = reader.documentEncoding().toString();
            break;
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty()) {
                const auto texts = decodingsAsRead(data_, declaredEncoding);
                EntityBudget budget(reader.entityDeclarations());
                qint64 total = 0;
                for (const QString& text : texts.value_or(QList<QString>{}))
                    total = std::max(total, budget.totalExpansion(text, kTotalEntityExpansionLimit));
                if (!texts)
                    reader.raiseError(QStringLiteral("Entity references in an encoding that cannot be counted"));
                else if (total > kTotalEntityExpansionLimit)
                    reader.raiseError(QStringLiteral("Entity references expand beyond the limit"));
            }
            break;
        case QXmlStreamReader::StartElement:
            sawDocumentElement = true;
            delegate.didStartElement(reader.qualifiedName().toString(), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            delegate.didEndElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Characters:
            delegate.foundCharacters(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        errorString_ = reader.errorString();
        return false;
    }
    if (!sawDocumentElement) {
        errorString_ = QStringLiteral("Document has no root element");
        return false;
    }
    return true;
}

} // namespace platform
