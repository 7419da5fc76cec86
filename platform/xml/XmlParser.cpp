// Adapter from QXmlStreamReader's tokens to the delegate's three calls, with the body decoded
// here first so that the refusal of entity declarations looks at the very text the reader reads.
#include "XmlParser.h"

#include "Log.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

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

} // namespace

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

    // Given text, the reader keeps to it and ignores the declaration's encoding.
    QXmlStreamReader reader(*decoded.text);
    decoded.text.reset();
    // Element names are matched as written, prefixes included; an undeclared prefix is no error.
    reader.setNamespaceProcessing(false);
    bool sawDocumentElement = false;
    qsizetype textLength = 0; // characters of the text since the last element tag
    const auto tooLong = [&] {
        nsLog("Refused a document with a text of more than %d characters", kLongestText);
        reader.raiseError(QStringLiteral("A text is longer than %1 characters").arg(kLongestText));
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
            textLength = 0;
            const QXmlStreamAttributes attributes = reader.attributes();
            bool fits = true;
            for (const QXmlStreamAttribute& a : attributes) fits = fits && a.value().size() <= kLongestText;
            if (fits && std::any_of(attributes.begin(), attributes.end(), [](const auto& a) { return a.isDefault(); })) {
                reader.raiseError(refuse(kAttributeLists));
                break;
            }
            if (!fits) {
                tooLong();
                break;
            }
            delegate.didStartElement(reader.qualifiedName().toString(), attributes);
            break;
        }
        case QXmlStreamReader::EndElement:
            textLength = 0;
            delegate.didEndElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Characters:
            textLength += reader.text().size();
            if (textLength > kLongestText) {
                tooLong();
                break;
            }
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
