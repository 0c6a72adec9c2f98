#pragma once
// A Bluetooth name prefix list typed one per line. Every change of the text hands the
// parsed list on; the form check refuses a prefix longer than 128 characters.
#include <functional>
#include <optional>

#include <QWidget>

class QLabel;
class QPlainTextEdit;

class AccessPrefixField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPrefixLength = 128;

    // text: the content holder the field reads at start and writes on every change.
    AccessPrefixField(QString* text, const QString& label, std::function<void(const QStringList&)> onChanged,
                      bool enabled, QWidget* parent = nullptr);

    // The form check's message for a text, or none.
    static std::optional<QString> check(const QString& text);
    // Runs the check and shows its message under the field; true when valid.
    bool validate();
    QPlainTextEdit* editor() const { return _edit; }

private:
    QString* _text;
    QPlainTextEdit* _edit;
    QLabel* _message;
};
