#include "view/pages/script/script_view.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/fire_and_forget.h"
#include "generated/app_localizations.h"
#include "view/pages/device_page_glyphs.h"
#include "view/pages/script/pack_web_page.h"
#include "view/pages/script/pack_web_view.h"
#include "view/pages/script/script_error_box.h"
#include "view/pages/script/script_page_glyphs.h"
#include "view/widgets/access_icons.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_progress_bar.h"
#include "view/widgets/app_snack_bar.h"
#include "view/widgets/app_wrap_layout.h"
#include "view/widgets/dashboard_page.h"
#include "view/widgets/workspace_icons.h"
#include "view_model/script_view_model.h"

namespace {
QPushButton* toolbarButton(const QString& key, const QIcon& icon, const char* style)
{
    auto* button = new QPushButton(icon, QString());
    button->setObjectName(key);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("appButton", QString::fromLatin1(style));
    return button;
}

QPushButton* dialogButton(const QString& key, const QString& text, const char* style)
{
    auto* button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty("appButton", QString::fromLatin1(style));
    return button;
}
} // namespace

ScriptView::ScriptView(const QString& title, ScriptViewModel& model, QWidget* parent)
    : QWidget(parent), _model(model)
{
    setObjectName(QStringLiteral("scriptView"));

    auto* toolbar = new QWidget;
    toolbar->setObjectName(QStringLiteral("pack-toolbar"));
    auto* buttons = new AppWrapLayout(toolbar, 8, 8);
    buttons->setContentsMargins(0, 0, 0, 0);
    QPushButton* records =
        toolbarButton(QStringLiteral("pack-records"), DevicePageGlyphs::icon(DevicePageGlyph::history), "outlined");
    QPushButton* open =
        toolbarButton(QStringLiteral("pack-open"), ScriptPageGlyphs::icon(ScriptPageGlyph::folderOpen), "filled");
    QPushButton* example =
        toolbarButton(QStringLiteral("pack-example"), ScriptPageGlyphs::icon(ScriptPageGlyph::document), "outlined");
    QPushButton* save = toolbarButton(QStringLiteral("pack-save"), DevicePageGlyphs::icon(DevicePageGlyph::save), "outlined");
    for (QPushButton* button : {records, open, example, save})
        buttons->addWidget(button);
    connect(records, &QPushButton::clicked, this, &ScriptView::runRecordsRequested);
    connect(open, &QPushButton::clicked, this, [this] { fireAndForget(openAfterDiscardCheck(false), "pack open"); });
    connect(example, &QPushButton::clicked, this, [this] { fireAndForget(openAfterDiscardCheck(true), "pack example"); });
    connect(save, &QPushButton::clicked, this, [this] { fireAndForget(saveAndTell(), "pack save"); });

    _status = new AppElidedLabel;
    _status->setObjectName(QStringLiteral("pack-status"));
    _status->setMaxLines(2);
    _status->setPointSizeDelta(-1);
    _status->setTone(AppElidedLabel::Tone::secondary);

    _progress = new AppProgressBar(std::nullopt, AppColorToken::accent, 4);
    _progress->setObjectName(QStringLiteral("pack-progress"));

    _error = new ScriptErrorBox;

    // The pack area takes the height the page frame leaves.
    _packArea = new QWidget;
    _packArea->setObjectName(QStringLiteral("pack-area"));
    _packArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    _packLayout = new QVBoxLayout(_packArea);
    _packLayout->setContentsMargins(0, 0, 0, 0);
    _help = new AppElidedLabel;
    _help->setObjectName(QStringLiteral("pack-help"));
    _help->setMaxLines(6);
    _help->setTone(AppElidedLabel::Tone::secondary);
    _help->setTextAlignment(Qt::AlignCenter);
    // Centred in a column of its own, which lets it wrap to the height it needs.
    auto* helpRow = new QHBoxLayout;
    helpRow->addStretch(1);
    helpRow->addWidget(_help, 3);
    helpRow->addStretch(1);
    _packLayout->addStretch(1);
    _packLayout->addLayout(helpRow);
    _packLayout->addStretch(1);

    _page = new DashboardPage({.title = title,
                               .icon = WorkspaceIcons::icon(WorkspaceGlyph::code),
                               .children = {toolbar, _status, _progress, _error, _packArea},
                               .scrollable = false,
                               .maxWidth = 1440,
                               .spacing = 12});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_page);

    connect(&_model, &ScriptViewModel::changed, this, &ScriptView::refresh);
    translate();
    refresh();
    // The main window makes this page once its first frame is out (before it only when this
    // is the page that frame shows; the steps run once the loop turns).
    if (PackWebPage::prewarmWhen() == PackWebPage::Prewarm::afterFirstFrame)
        PackWebPage::prewarm();
}

void ScriptView::translate()
{
    const struct {
        const char* key;
        QString text;
    } buttons[] = {{"pack-records", tr2("Run records", "运行记录")},
                   {"pack-open", tr2("Open script pack", "打开脚本包")},
                   {"pack-example", tr2("Example script", "示例脚本")},
                   {"pack-save", tr2("Save script pack", "保存脚本包")}};
    for (const auto& b : buttons) {
        QAbstractButton* shown = button(QString::fromLatin1(b.key));
        shown->setText(b.text);
        shown->setAccessibleName(b.text);
    }
    _help->setText(tr2("Open a .bms-pack.js script pack to run custom features, or load the example script. "
                       "Save the script pack to carry the current configuration to another device.",
                       "打开 .bms-pack.js 脚本包运行自定义功能，也可加载示例脚本。"
                       "保存脚本包，即可将当前配置带到其他设备。"));
}

void ScriptView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        translate();
        refresh();
    }
}

void ScriptView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (PackWebPage::prewarmWhen() != PackWebPage::Prewarm::withScriptsPage)
        return;
    // Its steps follow this page's frame.
    PackWebPage::prewarm();
}

ScriptView::~ScriptView()
{
    disconnect(&_model, nullptr, this, nullptr);
    // Gone for good: the pack page closes, and with it the session's requests.
    delete _packPage.data();
}

PackWebView* ScriptView::packPage() const { return _packPage.data(); }

QAbstractButton* ScriptView::button(const QString& key) const { return findChild<QAbstractButton*>(key); }

QString ScriptView::errorText(const QString& code)
{
    if (code == QLatin1String("TIMEOUT"))
        return tr2("The script did not respond in time. The file was not saved.", "脚本响应超时，未保存文件。");
    if (code == QLatin1String("WEBVIEW2_MISSING"))
        return tr2("Microsoft Edge WebView2 Runtime is required. Install it, then reopen this page.",
                   "需要 Microsoft Edge WebView2 Runtime。请安装后重新打开此页面。");
    if (code == QLatin1String("UNSUPPORTED_CAPABILITIES"))
        return tr2("This script pack requests APIs that this version does not support. Check the JS API guide.",
                   "此脚本包申请了当前版本未支持的 API 能力，请检查 JS API 说明。");
    return tr2("The script pack operation failed. The current configuration has been retained.",
               "脚本包操作失败，当前配置已保留。");
}

void ScriptView::refresh()
{
    const bool busy = _model.busy();
    button(QStringLiteral("pack-open"))->setEnabled(!busy);
    button(QStringLiteral("pack-example"))->setEnabled(!busy);
    button(QStringLiteral("pack-save"))->setEnabled(!busy && _model.ready());

    const std::optional<PackPackage>& package = _model.loadedPackage();
    QString status;
    if (package) {
        status = _model.fileName().value_or(package->displayName()) + QStringLiteral("  |  ")
                 + (_model.dirty() ? tr2("Unsaved changes", "有未保存修改")
                                   : tr2("Configuration loaded from file", "配置来自当前文件"));
    }
    _status->setVisible(package.has_value());
    if (status != _statusText) {
        _statusText = status;
        _status->setText(status);
        _status->setAccessibleName(status);
        if (package) {
            QAccessibleEvent announce(_status, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&announce);
        }
    }
    _progress->setVisible(busy || _model.starting());

    if (const std::optional<QString>& code = _model.errorCode()) {
        _error->setText(errorText(*code) + QLatin1Char('\n') + *code + QStringLiteral(": ")
                        + _model.errorMessage().value_or(QString()));
        _error->setVisible(true);
    } else {
        _error->setVisible(false);
    }
    showPackPage();
}

void ScriptView::showPackPage()
{
    const bool loaded = _model.loadedPackage().has_value();
    // One pack page per session: a new session replaces it by a fresh one.
    if (_packPage && (!loaded || _packPage->session() != _model.sessionId()))
        delete _packPage.data();
    if (loaded && !_packPage) {
        _packPage = new PackWebView(_model, _packArea);
        _packPage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        _packLayout->addWidget(_packPage, 1);
    }
    _help->setVisible(!loaded);
    // The stretches centre the help text; the pack page takes all of the area.
    _packLayout->setStretch(0, loaded ? 0 : 1);
    _packLayout->setStretch(2, loaded ? 0 : 1);
}

QCoro::Task<void> ScriptView::openAfterDiscardCheck(bool example)
{
    QPointer<ScriptView> self(this);
    const bool go = co_await discardCheck();
    // Only while the page is still there.
    if (!go || !self || !self->isVisible())
        co_return;
    if (example)
        co_await _model.loadExample();
    else
        co_await _model.open();
}

QCoro::Task<bool> ScriptView::discardCheck()
{
    if (!_model.dirty())
        co_return true;
    if (_discardAsked)
        co_return false;
    _discardAsked = true;
    QPointer<ScriptView> self(this);
    QPushButton* cancel = dialogButton(QStringLiteral("pack-discard-cancel"), tr2("Cancel", "取消"), "text");
    QPushButton* confirm = dialogButton(QStringLiteral("pack-discard-confirm"), tr2("Discard and open", "丢弃并打开"), "filled");
    auto* text = new AppElidedLabel(tr2("Opening another script pack will discard unsaved configuration changes.",
                                        "打开其他脚本包将丢弃尚未保存的配置修改。"));
    text->setMaxLines(4);
    auto* dialog = new AppDialog({.title = tr2("Unsaved changes", "有未保存修改"),
                                  .icon = AccessIcons::icon(AccessGlyph::edit),
                                  .content = text,
                                  .actions = {cancel, confirm},
                                  .tone = AppFeedbackTone::info,
                                  .maxWidth = 480,
                                  .closeButton = true});
    dialog->setObjectName(QStringLiteral("pack-discard-dialog"));
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(false); });
    connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(true); });
    const QVariant answer = co_await showAppDialog(this, dialog, true);
    if (!self)
        co_return false;
    _discardAsked = false;
    co_return answer.isValid() && answer.toBool();
}

QCoro::Task<void> ScriptView::saveAndTell()
{
    QPointer<ScriptView> self(this);
    const bool saved = co_await _model.save();
    if (saved && self)
        showAppSnackBar(this, tr2("Script pack saved with the current configuration", "脚本包已保存，包含当前配置"),
                        AppFeedbackTone::success);
}
