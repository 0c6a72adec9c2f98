#pragma once
// Keeps a window composed through OpenGL from its first frame. A widget that draws into a
// texture (the web engine's view of a pack page) makes its window compose through OpenGL;
// joining a window that was made for raster drawing, it has the window's native surface
// made again, which the screen shows black until the window has drawn anew. With this
// hidden anchor inside from the start, the window is made for OpenGL at once, and the
// engine's view later joins it as it is.
#include <QOpenGLWidget>

class TextureSurfaceAnchor : public QOpenGLWidget {
    Q_OBJECT
public:
    // Puts a hidden anchor into a window that has no native surface yet, where the process
    // shares its OpenGL contexts as the web engine needs (else the engine's view cannot
    // join any window, and nothing changes). The anchor, or null.
    static TextureSurfaceAnchor* attachTo(QWidget& window);

private:
    explicit TextureSurfaceAnchor(QWidget& window);
};
