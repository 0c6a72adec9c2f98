#pragma once
// The glyphs of the access management screens, drawn like the workspace glyphs.
#include <QIcon>

enum class AccessGlyph { edit, remove, add, search, people, manageAccounts, verifiedUser, back };

class AccessIcons {
public:
    static QIcon icon(AccessGlyph glyph);
};
