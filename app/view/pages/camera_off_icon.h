#pragma once
// The scan page's "no camera" glyph: a camera struck through.
#include <QIcon>

QIcon cameraOffIcon();
