#pragma once
// The pages of the main view, in their order, with their titles, icons and the page key
// the user's permissions must allow.
#include <QIcon>
#include <QList>
#include <QString>

enum class PageKind { monitor, batteryInfo, batteryWrite, config, logs, control, charts, script };

// One page of the main view: what the navigation shows for it.
struct PageDestination {
    PageKind kind;
    QString title;
    QIcon icon;
    QIcon selectedIcon;
};

class PageCatalog {
public:
    // Every page in order, with texts in the active language.
    static QList<PageDestination> all();
    // The key UserPermissions::canViewPage is asked for ("monitor", "batteryInfo", ...).
    static QString pageKey(PageKind kind);
    // A stable name for object names and logs ("monitor", "batteryWrite", ...).
    static QString name(PageKind kind);
};
