// The XML tree reader under every document format of the program (configuration files,
// limit files, the cloud's configurations). Beyond "no crash": a document is refused only
// with XmlParseError; no element nests deeper than the limit; and every element's text
// holds its children's texts in order and lies within its parent's.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "tools/xml_element.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString document = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    XmlElement root;
    try {
        root = XmlElement::parse(document);
    } catch (const XmlParseError&) {
        return 0;
    }
    fuzz::require(!root.name.isEmpty(), "the root has a name");
    fuzz::require(root.text().size() <= document.size(), "no text is made up");
    // Walked without recursion, as deep as the reader lets a document go.
    std::vector<std::pair<const XmlElement*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        fuzz::require(depth <= XmlElement::kMaxDepth, "no element nests deeper than the limit");
        const QString text = element->text();
        qsizetype at = 0;
        for (const XmlElement& child : element->children) {
            const QString inner = child.text();
            const qsizetype found = text.indexOf(inner, at);
            fuzz::require(found >= 0, "a child's text lies in its parent's, after its elder siblings'");
            at = found + inner.size();
            pending.emplace_back(&child, depth + 1);
        }
    }
    return 0;
}
