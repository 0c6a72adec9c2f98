#include "view/widgets/texture_surface_anchor.h"

#include <QCoreApplication>
#include <QOpenGLContext>

TextureSurfaceAnchor* TextureSurfaceAnchor::attachTo(QWidget& window)
{
    const QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts) || !shared || !shared->isValid())
        return nullptr;
    return new TextureSurfaceAnchor(window);
}

TextureSurfaceAnchor::TextureSurfaceAnchor(QWidget& window) : QOpenGLWidget(&window)
{
    setObjectName(QStringLiteral("textureSurfaceAnchor"));
    // Never shown, so it makes no context and draws nothing: its kind alone decides how the
    // window is made.
    setAttribute(Qt::WA_DontShowOnScreen);
    setFixedSize(0, 0);
    hide();
}
