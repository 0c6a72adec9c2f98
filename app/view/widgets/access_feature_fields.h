#pragma once
// The feature permissions of a policy or a template, grouped by page: check boxes without
// a template, a three-way choice (inherit, allow, deny) against one. The management
// feature is never offered.
#include <functional>
#include <optional>

#include <QWidget>

class AccessTemplate;

class AccessFeatureFields : public QWidget {
    Q_OBJECT
public:
    // allow (true), deny (false) or inherit (none)
    using Reader = std::function<std::optional<bool>(const QString& featureId)>;
    using Change = std::function<void(const QString& featureId, std::optional<bool> choice)>;

    // boundTemplate: the template the choices apply against, or none.
    AccessFeatureFields(Reader read, Change change, const AccessTemplate* boundTemplate, bool enabled,
                        QWidget* parent = nullptr);
};
