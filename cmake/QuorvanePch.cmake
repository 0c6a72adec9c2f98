# Precompiled headers: the Qt, QCoro, nlohmann and GoogleTest headers that nearly every unit
# includes, parsed once per target instead of once per unit (batch). The compiler cache keeps
# its hits across clones with them (CCACHE_SLOPPINESS in the top CMakeLists.txt; clang's
# precompiled header then carries no time stamp of its own).
# Off by default: g++ crashed (an internal compiler error in every unit using it) on the test
# helpers' header that the compiler cache handed to a clone in another folder, so a fresh clone
# on a warm cache could not build. A developer may turn it on for one folder.
option(QUORVANE_PCH "Compile the heavy library headers once per target" OFF)
set(QUORVANE_PCH_APP
    <algorithm> <functional> <map> <memory> <optional> <stdexcept> <string> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QList> <QLoggingCategory> <QObject> <QPointer>
    <QString> <QStringList> <QTimer> <QWidget> <qcoro/qcorotask.h> <nlohmann/json.hpp>)
set(QUORVANE_PCH_TESTS ${QUORVANE_PCH_APP}
    <gtest/gtest.h> <gmock/gmock.h> <QDir> <QFile> <QSignalSpy> <QTemporaryDir> <QTest>)

# Gives a target the precompiled header of that list (APP or TESTS).
function(quorvane_precompiled_headers target list)
  if(NOT QUORVANE_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${QUORVANE_PCH_${list}})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # A time stamp in the header would make every object that uses it a miss in another clone.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()
