#pragma once
// Where the libraries that the application loads on first use sit: beside app.so.
#include <QString>

class AppLibraryPath {
public:
    // The path of fileName in the folder of the library this code is in.
    static QString beside(const QString& fileName);

    // The entry point symbol of the library fileName beside this one, loading it (it stays
    // loaded until the process ends); nullptr when it cannot, with the loader's reason in
    // error.
    template<typename Entry>
    static Entry entry(const QString& fileName, const char* symbol, QString& error)
    {
        return reinterpret_cast<Entry>(resolve(fileName, symbol, error));
    }

private:
    static QFunctionPointer resolve(const QString& fileName, const char* symbol, QString& error);
};
