// The reader of all outside JSON (parseJsonOrDiscard, JsonTreeBuilder). Beyond "no crash":
// a text it reads gives the library's own value, in the same key order; no value it gives
// nests deeper than its limit, so that copying, printing and comparing it stays shallow;
// a text nested deeper is refused whole, and the tree builder keeps a root object's other
// members without the ones that nest too deep.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_tree_builder.h"
#include "fuzz_support.h"

namespace {
// How deep the value nests (a scalar 0, [] 1), without recursing.
std::size_t depthOf(const Json& root)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json& item : *value)
            pending.emplace_back(&item, depth + 1);
    }
    return deepest;
}

// How deep the brackets of a JSON text nest, strings skipped.
std::size_t bracketDepthOf(const std::string& text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Json read = parseJsonOrDiscard(std::string_view(text));
    if (!read.is_discarded()) {
        fuzz::require(depthOf(read) <= JsonTreeBuilder::kMaxDepth, "no value read nests past the limit");
        (void)read.dump(-1, ' ', false, Json::error_handler_t::replace);
        const Json copy = read;
        fuzz::require(copy == read, "a value read copies and compares");
    }

    // The library's reader takes time quadratic in an object's keys: compared on small texts.
    if (size <= 64 * 1024) {
        const Json expected = Json::parse(text, nullptr, false);
        const bool valid = !expected.is_discarded();
        const bool tooDeep = valid && bracketDepthOf(text) > JsonTreeBuilder::kMaxDepth;
        if (!valid || tooDeep) {
            fuzz::require(read.is_discarded(), "text that is no JSON, or nests too deep, is refused");
        } else {
            fuzz::require(!read.is_discarded(), "JSON within the limit is read");
            fuzz::require(read == expected, "the library's own value");
            fuzz::require(read.dump() == expected.dump(), "in the library's own key order");
        }
    }

    JsonTreeBuilder builder;
    if (builder.parse(std::string_view(text)) == JsonTreeBuilder::Outcome::tooDeep) {
        fuzz::require(read.is_discarded(), "the reader refuses what the builder finds too deep");
        const Json& tree = builder.tree();
        fuzz::require(depthOf(tree) <= JsonTreeBuilder::kMaxDepth, "what is kept stays within the limit");
        if (tree.is_object())
            for (const std::string& key : builder.tooDeepMembers())
                fuzz::require(!tree.contains(key), "a member that nests too deep is dropped");
    }
    return 0;
}
