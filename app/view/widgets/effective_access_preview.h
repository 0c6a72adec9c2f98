#pragma once
// What an edited policy or template would grant: the feature names and the prefixes as
// chips in a rounded panel.
#include <QWidget>

#include "appwrite/user_access_policy.h"

class AccessChipList;
class QLabel;

class EffectiveAccessPreview : public QWidget {
    Q_OBJECT
public:
    explicit EffectiveAccessPreview(const EffectiveAccess& access, QWidget* parent = nullptr);

    void setAccess(const EffectiveAccess& access);
    // The display names shown, in order.
    QStringList featureNames() const;
    QStringList prefixes() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AccessChipList* _features;
    AccessChipList* _prefixes;
    QLabel* _noFeatures;
    QLabel* _noPrefixes;
};
