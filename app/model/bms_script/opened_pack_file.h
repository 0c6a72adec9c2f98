#pragma once
// A pack read from disk, and the base name of the file it came from.
#include <QString>

#include "model/bms_script/pack_package.h"

struct OpenedPackFile {
    PackPackage package;
    QString fileName;
};

// A pack as decoded from the bytes just written, and the base name of the file written.
struct SavedPackFile : OpenedPackFile {};
