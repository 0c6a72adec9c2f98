#pragma once
// The texts a pack page is built from: the host page with the font faces in place, the
// pack interface script, and the theme rules put into the page at its first layout.
#include <QString>

#include "core/json.h"

class PackPageAssets {
public:
    // The host page with the first "/* BMS_HOST_FONTS */" replaced by the font faces.
    // Throws std::runtime_error when the page cannot be read.
    static QString hostHtml();
    static QString sdkSource();
    // The font faces of the four weights, made once per process; a missing font drops
    // its face only.
    static const QString& fontStyles();
    // The host page with the first "/* BMS_HOST_THEME */" replaced by the theme rules
    // taken from the environment's theme object.
    static QString withTheme(const QString& hostHtml, const Json& theme);
};
