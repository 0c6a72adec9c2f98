#pragma once
// Where the libraries that the application loads on first use sit: beside app.so.
#include <QString>

class AppLibraryPath {
public:
    // The path of fileName in the folder of the library this code is in.
    static QString beside(const QString& fileName);
};
