#include "tools/xml_element.h"

#include <QXmlStreamReader>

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
    XmlElement root;
    std::vector<XmlElement*> open; // the path from the root to the element being read
    bool haveRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            throw XmlParseError("document type declarations are not supported");
        case QXmlStreamReader::StartElement: {
            XmlElement* element = nullptr;
            if (open.empty()) {
                root.name = reader.name().toString();
                element = &root;
                haveRoot = true;
            } else {
                open.back()->children.push_back(XmlElement{reader.name().toString(), {}, {}});
                element = &open.back()->children.back();
            }
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            for (XmlElement* element : open)
                element->text += reader.text();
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
