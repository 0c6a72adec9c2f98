#pragma once
// The one place where a right turns into what the user sees: a gate on one control that
// shows it while the user is allowed the feature and hides it otherwise (a hidden widget
// takes no space in a layout). It follows every change of the rights at once, without the
// page rebuilding. The gate is a child of its control and ends with it.
#include <QObject>
#include <QPointer>

#include "appwrite/app_feature.h"

class QWidget;
class UserPermissions;

class FeatureVisibility : public QObject {
    Q_OBJECT
public:
    FeatureVisibility(AppFeature feature, QWidget* child, UserPermissions& permissions);
    // The gate on this control, or null.
    static FeatureVisibility* of(const QWidget* child);

    AppFeature feature() const { return _feature; }
    // Whether the right is granted now. Pages that arrange the shown controls ask this.
    bool allowed() const;
    // The owner's own reason to hold the control back (a service it needs is missing): the
    // control shows only while it is wanted and allowed. Owners never call setVisible on a
    // gated control themselves.
    void setWanted(bool wanted);
    bool wanted() const { return _wanted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    const AppFeature _feature;
    QWidget* const _child;
    QPointer<UserPermissions> _permissions;
    bool _wanted = true;
};
