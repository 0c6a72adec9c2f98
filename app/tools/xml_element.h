#pragma once
// A parsed XML document as a plain tree of elements (name, inner text, child elements),
// made with QXmlStreamReader. Plain values only, so a tree built on a worker thread can be
// handed to the UI loop. Documents with a document type declaration are refused: nothing
// here ever processes a DTD or an entity declaration. Parsing takes time and memory in
// proportion to the document, and elements nest at most kMaxDepth deep, so that nothing
// done on the tree (copies, its destructor) recurses further than that.
#include <memory>
#include <stdexcept>
#include <vector>

#include <QString>

class XmlParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A reader's error: where it stopped (1-based) and its own reason.
    XmlParseError(qint64 line, qint64 column, const QString& reason);
    qint64 line = 0; // 0 when the error has no position
    qint64 column = 0;
    QString reason;
    // Elements nested past kMaxDepth: the element where it happened (line, column as above).
    QString tooDeepElement;
};

class XmlElement {
public:
    static constexpr int kMaxDepth = 64;

    QString name;
    std::vector<XmlElement> children;
    // The line of its start tag (1-based), for saying where a value is wrong.
    qint64 line = 0;

    // All character data inside the element, descendants included, in order.
    QString text() const;
    // The first child element of that name, or null.
    const XmlElement* child(const QString& childName) const;
    int countChildren(const QString& childName) const;

    // The root element of the document; throws XmlParseError with the reader's message,
    // or when elements nest deeper than kMaxDepth.
    static XmlElement parse(const QString& document);

private:
    // The document's character data in order, shared by every element of the tree: the
    // text inside an element is the slice between its start and end tags.
    std::shared_ptr<const QString> _characters;
    qsizetype _textStart = 0;
    qsizetype _textEnd = 0;
};
