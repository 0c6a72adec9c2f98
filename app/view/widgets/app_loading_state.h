#pragma once
// A compact centred spinner with an optional caption (at most 2 lines), centred together
// with the empty space kept below it so that it sits a little above the middle.
#include <optional>

#include <QWidget>

class AppElidedLabel;
class AppSpinner;

class AppLoadingState : public QWidget {
    Q_OBJECT
public:
    explicit AppLoadingState(std::optional<QString> caption = std::nullopt, int bottomSpace = 60,
                             QWidget* parent = nullptr);

    AppElidedLabel* captionLabel() const { return _caption; }

    static constexpr int kMaxWidth = 320;

private:
    AppElidedLabel* _caption = nullptr;
    AppSpinner* _spinner;
};
