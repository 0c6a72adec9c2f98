#include "tools/xml_element.h"

#include <QXmlStreamReader>

QString XmlElement::text() const
{
    if (!_characters)
        return {};
    return _characters->mid(_textStart, _textEnd - _textStart);
}

const XmlElement* XmlElement::child(const QString& childName) const
{
    for (const XmlElement& c : children)
        if (c.name == childName)
            return &c;
    return nullptr;
}

int XmlElement::countChildren(const QString& childName) const
{
    int count = 0;
    for (const XmlElement& c : children)
        if (c.name == childName)
            ++count;
    return count;
}

XmlParseError::XmlParseError(qint64 atLine, qint64 atColumn, const QString& why)
    : std::runtime_error(QStringLiteral("XML error at line %1, column %2: %3").arg(atLine).arg(atColumn).arg(why).toStdString()),
      line(atLine), column(atColumn), reason(why)
{
}

XmlElement XmlElement::parse(const QString& document)
{
    QXmlStreamReader reader(document);
    auto characters = std::make_shared<QString>();
    XmlElement root;
    std::vector<XmlElement*> open; // the path from the root to the element being read
    bool haveRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            throw XmlParseError("document type declarations are not supported");
        case QXmlStreamReader::StartElement: {
            if (open.size() >= std::size_t(kMaxDepth)) {
                XmlParseError error(reader.lineNumber(), reader.columnNumber(),
                                    QStringLiteral("elements nest deeper than %1 levels").arg(kMaxDepth));
                error.tooDeepElement = reader.name().toString();
                throw error;
            }
            XmlElement* element = nullptr;
            if (open.empty()) {
                element = &root;
                haveRoot = true;
            } else {
                open.back()->children.emplace_back();
                element = &open.back()->children.back();
            }
            element->name = reader.name().toString();
            element->line = reader.lineNumber();
            element->_characters = characters;
            element->_textStart = characters->size();
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.back()->_textEnd = characters->size();
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!open.empty())
                characters->append(reader.text());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        throw XmlParseError(reader.lineNumber(), reader.columnNumber(), reader.errorString());
    if (!haveRoot)
        throw XmlParseError("XML document has no root element");
    return root;
}
