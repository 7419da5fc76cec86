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

    // The most records one document may add to a reader's list: ten times the largest list a
    // chart of a person's whole music folder makes, and a bound on what a body of many tiny
    // empty records costs in memory.
    static constexpr qsizetype kMostRecords = 1'000'000;

protected:
    // Stops the parse after the current event; it then fails with `reason`. Logs `logLine`.
    void abortParsing(const QString& logLine, const QString& reason);
    // For a reader about to add a record to a list of `count`: true while there is room, else
    // the parse is stopped (once) and the record must be dropped.
    bool admitRecord(qsizetype count);

private:
    friend class XmlParser;
    QString abortReason_;
};

class XmlParser {
public:
    // The most characters one text (between two element tags) or one attribute value may hold.
    // Far above any title, address or setting the service sends; a longer one makes the whole
    // document a failed answer, so no label, list or report is ever handed a giant text.
    // The readers collect a field's text from one element end to the next, across the start tags
    // between, so the limit applies to that whole text as well as to each piece.
    static constexpr qsizetype kLongestText = 64 * 1024;
    // The service's elements carry two attributes at most and nest four deep. The reader checks
    // an element's attributes against each other, which takes the square of their number (minutes
    // for a few hundred thousand), and keeps every open element: both are refused far above any
    // document of ours, the attributes before the reader sees the element.
    static constexpr qsizetype kMostAttributes = 256;
    static constexpr qsizetype kDeepestNesting = 256;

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
