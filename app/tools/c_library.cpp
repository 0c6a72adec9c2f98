#include "tools/c_library.h"

CLibrary::CLibrary(const QString& name, const QString& version) : _library(name, version) {}

QFunctionPointer CLibrary::resolveSymbol(const char* symbol)
{
    QFunctionPointer function = _library.resolve(symbol);
    if (!function && _error.isEmpty())
        _error = _library.errorString();
    return function;
}
