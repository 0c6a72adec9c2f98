/*
 * Builds the modal layer and its progress card on the first show and reuses both afterwards, since
 * hide only dismisses the layer and keeps the pointers.
 */
#include "view/widgets/global_progress.h"

#include <QWidget>

#include "view/widgets/app_modal_layer.h"
#include "view/widgets/app_progress_overlay.h"

GlobalProgress::GlobalProgress(QWidget* window) : QObject(window), _window(window)
{
    setObjectName(QStringLiteral("globalProgress"));
}

GlobalProgress& GlobalProgress::of(const QWidget* context)
{
    // Every widget of a window leads to the same top-level widget, so a second call finds the
    // object the first one made.
    QWidget* window = context->window();
    if (auto* existing = window->findChild<GlobalProgress*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new GlobalProgress(window);
}

void GlobalProgress::show(const QVariant& value)
{
    // The exact type is tested as well, so a value that is merely convertible to Progress gives
    // the default.
    show(value.canConvert<Progress>() && value.metaType() == QMetaType::fromType<Progress>() ? value.value<Progress>()
                                                                                            : Progress{});
}

void GlobalProgress::show(const Progress& progress)
{
    if (!_layer) {
        _layer = new AppModalLayer(_window, kScrimOpacity, true);
        _layer->setObjectName(QStringLiteral("appProgressLayer"));
        _card = new AppProgressOverlay(progress);
        _layer->setContent(_card, [card = _card](const QSize& area) {
            // Leaves 24 px on either side until kMaxWidth caps the card; an area 30 wide gives 0,
            // not -18.
            const int width = std::min(AppProgressOverlay::kMaxWidth, std::max(0, area.width() - 48));
            const int height = card->heightForWidth(width) > 0 ? card->heightForWidth(width) : card->sizeHint().height();
            return QRect((area.width() - width) / 2, (area.height() - height) / 2, width, height);
        });
    }
    _card->setProgress(progress);
    // A new Progress may need another card height, so the layer is laid out again even when it is
    // already open.
    _layer->relayout();
    if (!_layer->isVisible())
        _layer->open();
}

void GlobalProgress::hide()
{
    if (_layer)
        _layer->dismiss();
}

bool GlobalProgress::isVisible() const { return _layer && _layer->isVisible(); }

Progress GlobalProgress::current() const { return _card ? _card->progress() : Progress{}; }
