#pragma once
// The asset folder loaded at run time: QUORVANE_ASSET_DIR when set, else "assets" in the
// folder of the application library (the data folder of an installed program), else
// "assets" beside the program or the nearest "assets" folder above it (a build inside the
// source tree).
#include <QString>

class AppAssets {
public:
    // The folder, or an empty text when none exists.
    static QString directory();
    // directory() joined with a relative path ("fonts", "config_limit/config_limit_1.xml").
    static QString path(const QString& relative);
};
