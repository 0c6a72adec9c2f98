#pragma once
// A C library the application loads the first time it is used, by name and major version
// (libNAME.so.VERSION), instead of linking it: every linked library is loaded and its
// symbols bound at each start, before the first frame. Header only: the fuzz harnesses
// build the files that use it without the application library.
#include <utility>

#include <QLibrary>
#include <QString>

class CLibrary {
public:
    CLibrary(const QString& name, const QString& version) : _library(name, version) {}

    // Points function at the library's symbol; false when the library or the symbol is
    // missing, and error() says why. The library stays loaded until the process ends.
    template <typename Function>
    bool resolve(Function*& function, const char* symbol)
    {
        function = reinterpret_cast<Function*>(_library.resolve(symbol));
        if (!function && _error.isEmpty())
            _error = _library.errorString();
        return function != nullptr;
    }
    const QString& error() const { return _error; }

    // Table's functions, from the library loaded the first time: Table::resolveIn(CLibrary&)
    // resolves each. nullptr when one is missing, with why in *error.
    template <typename Table>
    static const Table* loadOnce(const QString& name, const QString& version, QString* error = nullptr)
    {
        static const auto loaded = [&] {
            CLibrary library(name, version);
            Table table;
            const bool ok = table.resolveIn(library);
            return std::pair{table, ok ? QString() : library.error()};
        }();
        if (!loaded.second.isEmpty()) {
            if (error)
                *error = loaded.second;
            return nullptr;
        }
        return &loaded.first;
    }

private:
    QLibrary _library;
    QString _error;
};

// The body of a table for CLibrary::loadOnce: LIST(X) applies X to the name of each of the
// library's functions, and from that one list come a pointer member per function and
// resolveIn(), which resolves them all in the list's order; so no member goes unresolved.
#define QUORVANE_C_LIBRARY_POINTER(function) decltype(::function)* function = nullptr;
#define QUORVANE_C_LIBRARY_RESOLVE(function) &&library.resolve(function, #function)
#define QUORVANE_C_LIBRARY_TABLE(LIST)                                                        \
    LIST(QUORVANE_C_LIBRARY_POINTER)                                                          \
    bool resolveIn(CLibrary& library) { return true LIST(QUORVANE_C_LIBRARY_RESOLVE); }
