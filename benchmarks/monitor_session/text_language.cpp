#include "text_language.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextDocument>

#include "text_fit.h"
#include "view/widgets/app_elided_label.h"
#include "view/widgets/app_pill.h"

namespace text_language {
namespace {
bool isChineseCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF)
        || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF);
}

bool hasChinese(const QString& text) { return std::any_of(text.cbegin(), text.cend(), isChineseCharacter); }

// Names that stay as they are in Chinese: products, peers and transports.
const char* const kNames[] = {"ThingsBoard Gateway", "ThingsBoard", "Quorvane", "Bluetooth", "Appwrite", "Sentry"};
// Names that stand alone in English texts: the language chooser's own.
const char* const kChineseNames[] = {"中文"};

QString plain(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// What a widget shows of the program's own texts; a field's value is the user's or the BMS's.
QString ownTextOf(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return plain(label->text());
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return QString(button->text()).remove(QLatin1Char('&'));
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        if (edit->parentWidget()
            && (qobject_cast<const QAbstractSpinBox*>(edit->parentWidget()) || qobject_cast<const QComboBox*>(edit->parentWidget())))
            return {};
        return edit->text().isEmpty() ? edit->placeholderText() : QString();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->currentText();
    if (const auto* elided = qobject_cast<const AppElidedLabel*>(w))
        return elided->text();
    if (const auto* pill = qobject_cast<const AppPill*>(w))
        return pill->text();
    return {};
}
} // namespace

bool isForeign(const QString& text, bool chinese)
{
    if (!chinese) {
        QString rest = text;
        for (const char* name : kChineseNames)
            rest.remove(QString::fromUtf8(name));
        return hasChinese(rest);
    }
    // A unit symbol the BMS's limit files give, the same in both languages ("min" as "mV").
    if (text.trimmed() == QLatin1String("min"))
        return false;
    QString rest = text;
    for (const char* name : kNames)
        rest.remove(QString::fromUtf8(name));
    // A word of the language: three letters or more with small letters after the first.
    // Acronyms ("BMS", "MCU"), units ("mA", "mV"), serials and versions have none; a word
    // joined to others by "-", ".", "/" or "@" is part of a name (a file, an address, a maker).
    static const QRegularExpression word(
        QStringLiteral("(?<![A-Za-z0-9_.\\-/@])[A-Za-z][a-z]{2,}(?![A-Za-z0-9_]|[.\\-/@][A-Za-z0-9])"));
    return word.match(rest).hasMatch();
}

QList<ForeignText> foreignTexts(QWidget* root, bool chinese)
{
    QList<ForeignText> found;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (const QWidget* w : std::as_const(widgets)) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        const QString text = ownTextOf(w);
        if (!text.trimmed().isEmpty() && isForeign(text, chinese))
            found << ForeignText{text_fit::widgetPath(w), text};
    }
    return found;
}

Json toJson(const QList<ForeignText>& texts)
{
    Json list = Json::array();
    for (const ForeignText& t : texts)
        list.push_back({{"object", t.object.toStdString()}, {"text", t.text.toStdString()}});
    return list;
}
} // namespace text_language
