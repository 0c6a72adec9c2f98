// The XML tree reader on hostile documents: deep nesting is refused with a clear error
// before it costs anything, and what is read keeps every character once.
#include <gtest/gtest.h>

#include "tools/xml_element.h"

namespace {
QString nested(int depth, const QString& inner, bool closed = true)
{
    QString document;
    for (int i = 0; i < depth; ++i)
        document += QStringLiteral("<e>");
    document += inner;
    if (closed)
        for (int i = 0; i < depth; ++i)
            document += QStringLiteral("</e>");
    return document;
}
} // namespace

TEST(XmlElement, DeepNestingIsRefusedWithAClearError)
{
    const struct {
        const char* what;
        QString document;
    } cases[] = {
        {"one level too deep", nested(XmlElement::kMaxDepth + 1, QStringLiteral("x"))},
        {"2,000 levels around 480 KB of text", nested(2000, QString(480 * 1024, QLatin1Char('t')))},
        {"8,000 levels", nested(8000, QStringLiteral("x"))},
        {"340,000 levels never closed", nested(340000, QString(), false)},
    };
    for (const auto& c : cases) {
        try {
            XmlElement::parse(c.document);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const XmlParseError& e) {
            EXPECT_NE(std::string(e.what()).find("nest deeper than 64 levels"), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(XmlElement, TextHoldsEveryCharacterInsideTheElementInOrder)
{
    const XmlElement deepest = XmlElement::parse(nested(XmlElement::kMaxDepth, QString(1 << 20, QLatin1Char('t'))));
    const XmlElement* inner = &deepest;
    for (int level = 1; level < XmlElement::kMaxDepth; ++level) {
        ASSERT_EQ(inner->children.size(), 1u) << level;
        inner = &inner->children.front();
    }
    EXPECT_TRUE(inner->children.empty());
    EXPECT_EQ(inner->text().size(), 1 << 20);
    EXPECT_EQ(deepest.text().size(), 1 << 20) << "the outermost element holds it too";

    const XmlElement mixed = XmlElement::parse(QStringLiteral("<a> 1<b>2<c>3</c></b>4<d/>&amp;5 </a>"));
    EXPECT_EQ(mixed.text(), QStringLiteral(" 1234&5 "));
    ASSERT_EQ(mixed.children.size(), 2u);
    EXPECT_EQ(mixed.children[0].text(), QStringLiteral("23"));
    EXPECT_EQ(mixed.children[0].child(QStringLiteral("c"))->text(), QStringLiteral("3"));
    EXPECT_EQ(mixed.children[1].text(), QString());
    EXPECT_EQ(mixed.countChildren(QStringLiteral("d")), 1);

    const XmlElement copy = mixed; // a copy reads the same, and outlives nothing it needs
    EXPECT_EQ(copy.children[0].text(), QStringLiteral("23"));

    QString wide = QStringLiteral("<r>");
    for (int i = 0; i < 100000; ++i)
        wide += QStringLiteral("<i>%1</i>").arg(i % 10);
    wide += QStringLiteral("</r>");
    const XmlElement many = XmlElement::parse(wide);
    EXPECT_EQ(many.countChildren(QStringLiteral("i")), 100000);
    EXPECT_EQ(many.children.back().text(), QStringLiteral("9"));
}
