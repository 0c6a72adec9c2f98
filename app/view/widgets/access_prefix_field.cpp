/*
 * Edits a prefix list as raw text and keeps the caller's string in step with the editor. Each edit
 * is stored first, checked again if an error is on show, then parsed and passed to onChanged even
 * when a prefix is too long, so a caller that must refuse such a list has to ask validate. The
 * string is borrowed: it must not be null and must outlive the field.
 */
#include "view/widgets/access_prefix_field.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "generated/app_localizations.h"
#include "view/app_theme.h"
#include "view/widgets/access_prefix_lines.h"

AccessPrefixField::AccessPrefixField(QString* text, const QString& label,
                                     std::function<void(const QStringList&)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent), _text(text)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* title = new QLabel(label, this);
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    _edit = new QPlainTextEdit(this);
    _edit->setObjectName(QStringLiteral("accessPrefixText"));
    _edit->setPlaceholderText(tr2("One prefix per line; leave blank for an empty list", "每行一个前缀；留空表示空列表"));
    // Filled before textChanged is connected, so the initial text does not call onChanged.
    _edit->setPlainText(*text);
    _edit->setTabChangesFocus(true);
    const int line = _edit->fontMetrics().lineSpacing();
    // Frame and document margin count on both sides. With a line spacing of 16, a frame of 1 and a
    // margin of 4 this is 14, so the height may range from 46 to 94.
    const int frame = 2 * (_edit->frameWidth() + int(_edit->document()->documentMargin())) + 4;
    _edit->setMinimumHeight(2 * line + frame);
    _edit->setMaximumHeight(5 * line + frame);
    _edit->setEnabled(enabled);
    layout->addWidget(_edit);
    _message = new QLabel(this);
    _message->setTextFormat(Qt::PlainText);
    _message->setWordWrap(true);
    _message->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::current().colors.danger.name()));
    _message->hide();
    layout->addWidget(_message);
    connect(_edit, &QPlainTextEdit::textChanged, this, [this, onChanged = std::move(onChanged)] {
        *_text = _edit->toPlainText();
        // An error on show is refreshed while the user types, but typing does not raise the first
        // one. validate reads *_text, so the text must be stored before this.
        if (_message->isVisible())
            validate();
        onChanged(accessPrefixLines(*_text));
    });
}

// Lengths are taken after trimming and in UTF-16 units: 128 passes, 129 does not. Blank text
// passes, as it has no prefixes.
std::optional<QString> AccessPrefixField::check(const QString& text)
{
    for (const QString& prefix : accessPrefixLines(text))
        if (prefix.size() > kMaxPrefixLength)
            return tr2("Names and individual prefixes must not exceed 128 characters", "名称或单个前缀最多 128 个字符");
    return std::nullopt;
}

bool AccessPrefixField::validate()
{
    const std::optional<QString> message = check(*_text);
    _message->setText(message.value_or(QString()));
    _message->setVisible(message.has_value());
    return !message;
}
