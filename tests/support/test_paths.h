#pragma once

#include <QString>

// The source and build folders the tests run from. They are compiled into one generated unit
// only, so that no other test object holds the clone's own path and clones share the compiler
// cache. `rel` is appended as it stands ("/artifacts").
namespace TestPaths {
QString source(const char* rel = "");
QString build(const char* rel = "");
// The cmake program that configured the build folder.
QString cmake();
}
