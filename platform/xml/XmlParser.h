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
    // Characters one entity may expand to, and all entity references of a document together.
    // The service's documents declare no entities; the bounds only keep a hostile body (nested or
    // repeated entities) from taking the process's memory.
    static constexpr int kEntityExpansionLimit = 1 << 16;
    static constexpr qint64 kTotalEntityExpansionLimit = 1 << 20;

    explicit XmlParser(QByteArray data);

    // Runs over the whole body once. True only when the document was well-formed to its end;
    // events already delivered before an error are not taken back, so callers drop the delegate's
    // result on false. External entities are never fetched.
    bool parse(XmlParserDelegate& delegate);

    // The reader's message for the error that stopped the last parse (empty after a success).
    QString errorString() const { return errorString_; }

private:
    QByteArray data_;
    QString errorString_;
};

} // namespace platform
