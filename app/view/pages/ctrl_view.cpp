/*
 * Turns clicks and typed text into calls on the view model, and the model's state into card
 * titles, notes and layout. Edits go to the model at once. The way back is indirect: a change in
 * the model or the permissions schedules a refresh, which the base class runs once per event loop
 * turn and which ends in refresh(). That lays the grid out again only when the layout class or the
 * set of permitted cards differs from last time. The cards are made first, since layout, refresh
 * and click handling all look them up in the same map.
 */
#include "view/pages/ctrl_view.h"

#include <QEasingCurve>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "appwrite/user_permissions.h"
#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/pages/ctrl/ctrl_command_card.h"
#include "view/pages/ctrl/ctrl_firmware_card.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/feature_visibility.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/ctrl_view_model.h"

namespace {
// The grid's cards in their order.
const AppFeature kOrder[] = {AppFeature::currentOffset, AppFeature::currentCalibration, AppFeature::timeCalibration,
                             AppFeature::serialCalibration, AppFeature::reset, AppFeature::factoryReset};

// Called on every refresh rather than once, so the titles follow a change of language. A feature
// without a command card gives an empty title.
QString titleOf(AppFeature f)
{
    switch (f) {
    case AppFeature::currentOffset: return tr2("Current", "电流") + tr2("Offset", "偏移");
    case AppFeature::currentCalibration: return tr2("Current", "电流") + tr2("Calibration", "校准");
    case AppFeature::timeCalibration: return tr2("Time Calibration", "时间校准");
    case AppFeature::serialCalibration: return tr2("Set Serial", "设置串号");
    case AppFeature::reset: return tr2("Reset", "复位");
    case AppFeature::factoryReset: return tr2("Reset Factory", "恢复出厂");
    default: return {};
    }
}

// The pattern has to match the whole text, so "12a" is refused, while an empty field stays
// acceptable. The input hint only picks the on-screen keyboard; the validator does the filtering.
QLineEdit* field(const char* objectName, const QString& text, int maxLength, bool digits)
{
    auto* edit = new QLineEdit(text);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setMaxLength(maxLength);
    if (digits) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setInputMethodHints(Qt::ImhDigitsOnly);
    }
    return edit;
}
} // namespace

CtrlView::CtrlView(const QString& title, CtrlViewModel& model, UserPermissions& permissions, QWidget* parent)
    : DevicePage({.start = ModelStart::once, .loadingState = false}, parent), _model(model), _permissions(permissions)
{
    setObjectName(QStringLiteral("ctrlView"));
    _grid = new QWidget;
    _grid->setObjectName(QStringLiteral("ctrlCommandGrid"));
    _gridLayout = new QGridLayout(_grid);
    _gridLayout->setContentsMargins(0, 0, 0, 0);
    buildCards();
    _firmware = new CtrlFirmwareCard(_model.firmware());
    // The pointer is not kept: refresh() finds the object again through
    // FeatureVisibility::of(_firmware).
    new FeatureVisibility(AppFeature::firmwareUpgrade, _firmware, _permissions);
    setPage(new DashboardPage({.title = title, .icon = WorkspaceIcons::icon(WorkspaceGlyph::tune),
                               .children = {_grid, _firmware}, .maxWidth = 1440, .spacing = 16}, this));

    connect(&_model, &CtrlViewModel::changed, this, &CtrlView::scheduleRefresh);
    connect(&_permissions, &UserPermissions::changed, this, &CtrlView::scheduleRefresh);
    // Must stay last: refresh() already reaches this class's override here, and it uses the cards,
    // the input fields, the firmware card and the page set above.
    refreshNow();
}

CtrlView::~CtrlView() = default;

// Leaves the cards untitled and outside the grid; the first refresh() does both.
void CtrlView::buildCards()
{
    struct CardChoice {
        AppFeature feature;
        const char* key;
        WorkspaceGlyph glyph;
        AppColorToken accent;
    };
    // Needs an entry for every feature in kOrder: layoutGrid() looks cards up with operator[],
    // which would insert a null card for a missing one.
    const CardChoice choices[] = {
        {AppFeature::currentOffset, "currentOffset", WorkspaceGlyph::tune, AppColorToken::teal},
        {AppFeature::currentCalibration, "currentCalibration", WorkspaceGlyph::diagnostics, AppColorToken::violet},
        {AppFeature::timeCalibration, "timeCalibration", WorkspaceGlyph::refresh, AppColorToken::info},
        {AppFeature::serialCalibration, "serialCalibration", WorkspaceGlyph::tag, AppColorToken::orange},
        {AppFeature::reset, "reset", WorkspaceGlyph::settings, AppColorToken::warning},
        {AppFeature::factoryReset, "factoryReset", WorkspaceGlyph::policy, AppColorToken::danger},
    };
    for (const CardChoice& s : choices) {
        auto* card = new CtrlCommandCard(QString::fromLatin1(s.key), WorkspaceIcons::icon(s.glyph), s.accent);
        new FeatureVisibility(s.feature, card, _permissions);
        _cards[s.feature] = card;
    }
    // Six digits cap the entry at 999999 mA. The model's text is read only here; refresh() leaves
    // it alone, so it cannot overwrite what is being typed.
    _current = field("ctrlCurrentField", _model.currentCalibration(), 6, true);
    _current->setPlaceholderText(QStringLiteral("mA"));
    _cards[AppFeature::currentCalibration]->setInputs({new QLabel(QStringLiteral("mA")), _current});
    // Connected after the field has its text, so the initial value is not echoed to the model.
    connect(_current, &QLineEdit::textChanged, this, [this](const QString& t) { _model.bmsCurrentCalibrationChanged(t); });

    _serialPrefix = field("ctrlSerialPrefixField", _model.serialPrefix(), 16, false);
    _serialNumber = field("ctrlSerialNumberField", _model.serialNumber(), 10, true);
    _cards[AppFeature::serialCalibration]->setInputs({_serialPrefix, _serialNumber});
    connect(_serialPrefix, &QLineEdit::textEdited, this, [this](const QString& t) {
        // Capitalised as typed, as the field's keyboard would.
        if (t != t.toUpper()) {
            // setText() moves the cursor to the end. Typing b between A and C leaves the cursor at
            // 2; after the replacement it would be at 3, so it is put back. setText() does not
            // emit textEdited, so this handler does not call itself.
            const int at = _serialPrefix->cursorPosition();
            _serialPrefix->setText(t.toUpper());
            _serialPrefix->setCursorPosition(at);
        }
    });
    connect(_serialPrefix, &QLineEdit::textChanged, this, [this](const QString& t) { _model.bmsSerialPrefixChanged(t); });
    connect(_serialNumber, &QLineEdit::textChanged, this, [this](const QString& t) { _model.bmsSerialNumberChanged(t); });

    // The commands take no arguments: the model works with the values the edit handlers passed to
    // it earlier, not with the fields.
    auto run = [this](AppFeature f) {
        CtrlViewModel& m = _model;
        switch (f) {
        case AppFeature::currentOffset: fireAndForget(m.setBmsCurrentOffset(), "current offset"); break;
        case AppFeature::currentCalibration: fireAndForget(m.setBmsCurrentCalibration(), "current calibration"); break;
        case AppFeature::timeCalibration: fireAndForget(m.setBmsTimeCalibration(), "time calibration"); break;
        case AppFeature::serialCalibration: fireAndForget(m.setBmsSerial(), "set serial"); break;
        case AppFeature::reset: fireAndForget(m.setBmsReset(), "reset"); break;
        case AppFeature::factoryReset: fireAndForget(m.setBmsFactoryReset(), "factory reset"); break;
        default: break;
        }
    };
    // Both the feature and run are captured by value, because the connections outlive this
    // function and its loop.
    for (auto& [feature, card] : _cards)
        connect(card->button(), &QPushButton::clicked, this, [run, f = feature] { run(f); });
}

// Uses find() so that a lookup never adds an entry; a feature without a command card, such as
// firmwareUpgrade, gives null.
CtrlCommandCard* CtrlView::card(AppFeature feature) const
{
    auto it = _cards.find(feature);
    return it == _cards.end() ? nullptr : it->second;
}

// After the first frame, so that feedback from now on lands on this screen.
void CtrlView::startModel() { _model.init(this); }

// Places the permitted cards without gaps, in kOrder's order rather than the map's.
void CtrlView::layoutGrid(ResponsiveLayout layout)
{
    QList<AppFeature> shown;
    for (AppFeature f : kOrder)
        if (FeatureVisibility::of(_cards[f])->allowed())
            shown << f;
    // _layout is empty before the first call, so that call always lays the grid out, even with no
    // card permitted.
    if (_layout == layout && shown == _shown)
        return;
    _layout = layout;
    _shown = shown;
    // Takes out all cards, including those no longer permitted. removeWidget() neither hides nor
    // deletes a card, and does nothing for one not yet placed.
    for (auto& [feature, card] : _cards)
        _gridLayout->removeWidget(card);
    const int columns = layout == ResponsiveLayout::mobile ? 1 : layout == ResponsiveLayout::tablet ? 2 : 3;
    _gridLayout->setSpacing(gridSpacing(layout));
    // Runs over all three columns to clear old stretches: going from three columns to two, the
    // third would otherwise keep its share of the width while empty.
    for (int c = 0; c < 3; ++c)
        _gridLayout->setColumnStretch(c, c < columns ? 1 : 0);
    // With two columns, the fifth card (i = 4) goes to row 2, column 0.
    for (int i = 0; i < shown.size(); ++i)
        _gridLayout->addWidget(_cards[shown[i]], i / columns, i % columns);
    _grid->setVisible(!shown.isEmpty());
    // refreshNow() reads this flag after refresh() returns and then rebuilds the Tab order.
    readingOrderChanged();
}

void CtrlView::refresh()
{
    const ResponsiveLayout layout = layoutClass();
    layoutGrid(layout);
    for (auto& [feature, card] : _cards)
        card->setTitle(titleOf(feature));
    _cards[AppFeature::timeCalibration]->setNote(_model.lastCalibratedTime());
    _serialPrefix->setPlaceholderText(tr2("Serial Prefix", "串号前缀"));
    _serialNumber->setPlaceholderText(tr2("Serial Number", "串号数字"));
    _serialPrefix->setToolTip(tr2("Serial Prefix", "串号前缀"));
    _serialNumber->setToolTip(tr2("Serial Number", "串号数字"));
    _cards[AppFeature::serialCalibration]->fitInputs();

    // Skipped while the card is not permitted; a later change of permissions schedules another
    // refresh, which brings it up to date.
    if (FeatureVisibility::of(_firmware)->allowed())
        _firmware->refresh(layout);

    // Compares counters, so requests that pile up between refreshes cause one scroll: with 1
    // handled and 3 made, it scrolls once and records 3.
    if (_model.firmware().focusRequests() > _handledFocusRequests) {
        _handledFocusRequests = _model.firmware().focusRequests();
        // Waits for the event loop so that layout work from this refresh can settle before
        // positions are measured. With this as context, the call is dropped if the view is
        // destroyed first.
        QTimer::singleShot(0, this, [this] { scrollToFirmwareCard(); });
    }
}

void CtrlView::scrollToFirmwareCard()
{
    QScrollArea* scroll = page()->scrollArea();
    if (!scroll || !_firmware->isVisible())
        return;
    QScrollBar* bar = scroll->verticalScrollBar();
    const int cardTop = _firmware->mapTo(scroll->widget(), QPoint(0, 0)).y();
    // Leaves 15% of the viewport above the card. With the card at 900 and a viewport of 600, the
    // target is 900 - 90 = 810, or the bar's maximum if that is smaller.
    const int target = std::clamp(cardTop - int(scroll->viewport()->height() * 0.15), bar->minimum(), bar->maximum());
    // No start value is set, so the movement begins wherever the bar stands when it starts.
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(350);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
