#pragma once
// The texts a pack page is built from: the host page, the font faces, the pack interface
// script, and the theme rules put into the page at its first layout.
#include <QString>

#include "core/json.h"

class PackPageAssets {
public:
    // The host page with the first "/* BMS_HOST_FONTS */" taken out: the font faces reach
    // the page beside its text (PackWebPage::setContent), since inside it they would make
    // the text a megabyte long. Throws std::runtime_error when the page cannot be read.
    static QString hostHtml();
    static QString sdkSource();
    // The font faces of the four weights, made once per process; a missing font drops
    // its face only. Each page shares the one text.
    static const QString& fontStyles();
    // The host page with the first "/* BMS_HOST_THEME */" replaced by the theme rules
    // taken from the environment's theme object.
    static QString withTheme(const QString& hostHtml, const Json& theme);
};
