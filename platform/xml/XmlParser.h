// Event-driven XML reading: element starts, element ends and character data of a whole document,
// handed in document order to a delegate, the way the service's answers are read.
#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamAttributes>

namespace platform {

// Receives the events of one parse. Every call has a default that ignores it, so a reader only
// overrides what it needs. Element names are the qualified names as written (no namespaces).
class XmlParserDelegate {
public:
    virtual ~XmlParserDelegate() = default;
    virtual void didStartElement(const QString& name, const QXmlStreamAttributes& attributes) {}
    virtual void didEndElement(const QString& name) {}
    // Plain text, white space between elements and CDATA sections alike; one run of text may come
    // in several calls.
    virtual void foundCharacters(const QString& text) {}
};

class XmlParser {
public:
    // The most characters one text (between two element tags) or one attribute value may hold.
    // Far above any title, address or setting the service sends; a longer one makes the whole
    // document a failed answer, so no label, list or report is ever handed a giant text.
    static constexpr qsizetype kLongestText = 64 * 1024;

    explicit XmlParser(QByteArray data);

    // Runs over the whole body once. True only when the document was well-formed to its end and
    // within the bounds above; events already delivered before an error are not taken back, so
    // callers drop the delegate's result on false.
    //
    // A document whose document type declares any entity or attribute list is refused before its
    // first event: the service's documents declare none, and what a reader expands from declared
    // entities (even inside the document type, before any bound can look) and adds from default
    // attribute values is what hostile bodies are made of.
    // The five predefined entities and character references are read as always. Nothing
    // external is ever fetched.
    bool parse(XmlParserDelegate& delegate);

    // The reason the last parse failed (empty after a success).
    QString errorString() const { return errorString_; }

private:
    QByteArray data_;
    QString errorString_;
};

} // namespace platform
