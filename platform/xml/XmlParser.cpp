// Adapter from QXmlStreamReader's tokens to the delegate's three calls, with the body decoded
// here first so that the refusal of entity declarations looks at the very text the reader reads.
#include "XmlParser.h"

#include "Log.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>
#include <string_view>

namespace platform {

namespace {

// The encoding named in the XML declaration, if there is one. Only ASCII can spell it, and
// in a body that is not in an ASCII-compatible encoding a byte-order mark or the first "<"
// already told the encoding, so reading the first bytes as Latin-1 is enough here.
QByteArray declaredEncoding(const QByteArray& data)
{
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml\s[^>]*?\bencoding\s*=\s*["']([A-Za-z][A-Za-z0-9._\-]*)["'])"));
    const QString head = QString::fromLatin1(data.left(256));
    const QRegularExpressionMatch match = declaration.match(head);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

struct Decoded {
    std::optional<QString> text;
    QString error;
};

// The body as text, decoded the way an XML reader decides its encoding: a byte-order mark or the
// shape of the first "<" (UTF-16, UTF-32), else the declared encoding, else UTF-8.
Decoded decodeBody(const QByteArray& data)
{
    std::optional<QStringDecoder> decoder;
    if (data.startsWith("\xEF\xBB\xBF")) {
        decoder.emplace(QStringConverter::Utf8); // the mark outranks any declaration
    } else if (const auto detected = QStringConverter::encodingForData(data, u'<');
        detected && *detected != QStringConverter::Utf8) {
        decoder.emplace(*detected);
    } else if (const QByteArray name = declaredEncoding(data); !name.isEmpty()) {
        decoder.emplace(name.constData());
        if (!decoder->isValid())
            return {std::nullopt, QStringLiteral("Encoding %1 is unsupported").arg(QString::fromLatin1(name))};
    } else {
        decoder.emplace(QStringConverter::Utf8);
    }
    QString text = (*decoder)(data);
    if (decoder->hasError()) return {std::nullopt, QStringLiteral("Encountered incorrectly encoded content.")};
    if (text.startsWith(QChar(QChar::ByteOrderMark))) text.remove(0, 1);
    return {std::move(text), {}};
}

// What a document type may not declare, with the log line and the reason a refusal gives.
struct Refusal {
    QLatin1String declaration;
    const char* logLine;
    const char* reason;
};
const Refusal kEntities{QLatin1String("<!ENTITY"), "Refused a document whose document type declares entities",
                        "The document type declares entities"};
// Default attribute values are the same kind of multiplier: one declared value is added to every
// element that leaves the attribute out.
const Refusal kAttributeLists{QLatin1String("<!ATTLIST"), "Refused a document whose document type declares attribute lists",
                              "The document type declares attribute lists"};

QString refuse(const Refusal& refusal)
{
    nsLog(refusal.logLine);
    return QString::fromLatin1(refusal.reason);
}

// Whether some start tag of `text` carries more than `limit` attributes, found the way the reader
// splits the text into markup: comments, CDATA sections, processing instructions and the
// document type are passed over whole, and inside a tag a quoted value may hold any character
// but its quote. In a well-formed start tag every "=" outside the quotes begins a value. Where
// this view and the reader's part, the text is not well-formed and the reader stops there.
bool hasTagWithMoreAttributesThan(QStringView text, qsizetype limit)
{
    // Plain characters and searches: this runs over every character of the body.
    const char16_t* const begin = text.utf16();
    const char16_t* const end = begin + text.size();
    const char16_t* p = begin;
    static constexpr std::u16string_view kComment = u"!--", kCommentEnd = u"-->", kCData = u"![CDATA[",
                                         kCDataEnd = u"]]>", kInstructionEnd = u"?>", kSubsetComment = u"<!--",
                                         kSubsetInstruction = u"<?";
    const auto startsWith = [&](const char16_t* at, std::u16string_view what) {
        return qsizetype(end - at) >= qsizetype(what.size()) && std::equal(what.begin(), what.end(), at);
    };
    const auto skipPast = [&](std::u16string_view what) {
        const qsizetype at = text.indexOf(QStringView(what.data(), what.size()), p - begin);
        p = at < 0 ? end : begin + at + what.size();
    };
    const auto skipQuoted = [&] { // from an opening quote to past its closing one
        const char16_t* close = std::find(p + 1, end, *p);
        p = close == end ? end : close + 1;
    };
    while (p < end) {
        p = std::find(p, end, u'<');
        if (p == end || ++p == end) return false;
        if (startsWith(p, kComment)) {
            skipPast(kCommentEnd);
        } else if (startsWith(p, kCData)) {
            skipPast(kCDataEnd);
        } else if (*p == u'?') {
            skipPast(kInstructionEnd);
        } else if (*p == u'!') {
            // The document type: its literals quoted, its internal subset in brackets, with
            // comments and processing instructions of its own.
            bool inSubset = false;
            while (p < end) {
                const char16_t c = *p;
                if (c == u'"' || c == u'\'') {
                    skipQuoted();
                } else if (inSubset && startsWith(p, kSubsetComment)) {
                    skipPast(kCommentEnd);
                } else if (inSubset && startsWith(p, kSubsetInstruction)) {
                    skipPast(kInstructionEnd);
                } else {
                    ++p;
                    if (c == u'[') inSubset = true;
                    else if (c == u']') inSubset = false;
                    else if (c == u'>' && !inSubset) break;
                }
            }
        } else if (*p != u'/') {
            qsizetype attributes = 0;
            while (p < end && *p != u'>' && *p != u'<') {
                if (*p == u'"' || *p == u'\'') {
                    skipQuoted();
                } else {
                    if (*p == u'=' && ++attributes > limit) return true;
                    ++p;
                }
            }
        }
    }
    return false;
}

} // namespace

void XmlParserDelegate::abortParsing(const QString& logLine, const QString& reason)
{
    if (!abortReason_.isNull()) return;
    writeLogLine(logLine);
    abortReason_ = reason;
}

bool XmlParserDelegate::admitRecord(qsizetype count)
{
    if (count < kMostRecords) return true;
    abortParsing(stringWithFormat("Refused a document with more than %d records", int(kMostRecords)),
                 QStringLiteral("The document holds more than %1 records").arg(kMostRecords));
    return false;
}

XmlParser::XmlParser(QByteArray data) : data_(std::move(data)) {}

bool XmlParser::parse(XmlParserDelegate& delegate)
{
    errorString_.clear();
    Decoded decoded = decodeBody(data_);
    if (!decoded.text) {
        errorString_ = decoded.error;
        return false;
    }
    // A declaration can only be spelt so, in the text the reader would read; whatever a comment or
    // section around it says, the documents we read never need one.
    for (const Refusal& refusal : {kEntities, kAttributeLists}) {
        if (decoded.text->contains(refusal.declaration)) {
            errorString_ = refuse(refusal);
            return false;
        }
    }

    if (hasTagWithMoreAttributesThan(*decoded.text, kMostAttributes)) {
        nsLog("Refused a document with an element of more than %d attributes", int(kMostAttributes));
        errorString_ = QStringLiteral("An element has more than %1 attributes").arg(kMostAttributes);
        return false;
    }

    // Given text, the reader keeps to it and ignores the declaration's encoding.
    QXmlStreamReader reader(*decoded.text);
    decoded.text.reset();
    // Element names are matched as written, prefixes included; an undeclared prefix is no error.
    reader.setNamespaceProcessing(false);
    bool sawDocumentElement = false;
    qsizetype depth = 0;
    qsizetype pieceLength = 0;     // characters of the text since the last element tag
    qsizetype collectedLength = 0; // since the last element end: what a reader holds for a field
    const auto tooLong = [&](const char* where) {
        nsLog("Refused a document with a text of more than %d characters%s", int(kLongestText), where);
        reader.raiseError(QStringLiteral("A text is longer than %1 characters").arg(kLongestText));
    };
    const auto afterDelegate = [&] {
        if (!delegate.abortReason_.isNull()) reader.raiseError(delegate.abortReason_);
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Cannot be reached with declarations after the check above; kept so that no other
            // spelling the reader might accept ever gets its entities expanded.
            if (!reader.entityDeclarations().isEmpty() || !reader.notationDeclarations().isEmpty())
                reader.raiseError(refuse(kEntities));
            break;
        case QXmlStreamReader::StartElement: {
            sawDocumentElement = true;
            pieceLength = 0;
            if (++depth > kDeepestNesting) {
                nsLog("Refused a document nested more than %d elements deep", int(kDeepestNesting));
                reader.raiseError(QStringLiteral("Elements nest more than %1 deep").arg(kDeepestNesting));
                break;
            }
            const QXmlStreamAttributes attributes = reader.attributes();
            bool fits = true;
            for (const QXmlStreamAttribute& a : attributes) fits = fits && a.value().size() <= kLongestText;
            if (fits && std::any_of(attributes.begin(), attributes.end(), [](const auto& a) { return a.isDefault(); })) {
                reader.raiseError(refuse(kAttributeLists));
                break;
            }
            if (!fits) {
                tooLong("");
                break;
            }
            delegate.didStartElement(reader.qualifiedName().toString(), attributes);
            afterDelegate();
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            pieceLength = 0;
            collectedLength = 0;
            delegate.didEndElement(reader.qualifiedName().toString());
            afterDelegate();
            break;
        case QXmlStreamReader::Characters:
            pieceLength += reader.text().size();
            collectedLength += reader.text().size();
            if (pieceLength > kLongestText) {
                tooLong("");
                break;
            }
            if (collectedLength > kLongestText) {
                tooLong(" across element tags");
                break;
            }
            delegate.foundCharacters(reader.text().toString());
            afterDelegate();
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
