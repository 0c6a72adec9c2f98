#pragma once
// A centred block (at most 420 wide) for an empty list or an error with a retry: a badge
// (a spinner while busy), an optional title, the message and an optional action.
#include <optional>

#include <QIcon>
#include <QWidget>

class AppElidedLabel;
class AppIconBadge;
class QAbstractButton;

class AppEmptyState : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QIcon icon;
        QString message;
        std::optional<QString> title;
        bool busy = false;
        QAbstractButton* action = nullptr;
    };

    explicit AppEmptyState(Options options, QWidget* parent = nullptr);

    void setBusy(bool busy);
    AppIconBadge* badge() const { return _badge; }
    AppElidedLabel* messageLabel() const { return _message; }
    AppElidedLabel* titleLabel() const { return _title; }

    static constexpr int kMaxWidth = 420;

private:
    AppIconBadge* _badge;
    AppElidedLabel* _title = nullptr;
    AppElidedLabel* _message;
};
