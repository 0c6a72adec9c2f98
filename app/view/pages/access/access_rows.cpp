/*
 * Builds the cards of the users and templates lists from a snapshot, as the rows
 * AccessRowListModel::setRows takes. Both functions follow the snapshot's order and settle
 * everything beforehand: key, copied text, lines from the title down, and buttons with glyph, tip
 * and enabled state. The list and its delegate thus need to know nothing of policies or templates.
 * Texts are stored in the language of the moment, so after a language switch the rows have to be
 * built again.
 */
#include "view/pages/access/access_rows.h"

#include "generated/app_localizations.h"

namespace access_rows {

QString managementNote() { return tr2("Management access is configured in the console", "管理资格由后台维护"); }
QString missingTemplateText()
{
    return tr2("The bound template is missing. Select an available template.", "绑定模板不存在，请选择可用模板。");
}

std::vector<AccessRow> users(const AccessManagementSnapshot& snapshot, const QString& filter, bool locked)
{
    using Tone = AccessRowLine::Tone;
    // The texts every row shares, made once for the whole list.
    const QString unassigned = tr2("Unassigned", "未授权");
    const QString disabled = tr2("Access disabled", "授权停用");
    const QString individual = tr2("Individual permissions", "单独授权");
    const QString missing = missingTemplateText();
    const QString note = managementNote();
    const QString editTip = tr2("Edit user access", "编辑用户授权");
    // Ids and names are lowered as well, so " ANN " finds a user named Joann. A filter of blanks
    // keeps everyone.
    const QString wanted = filter.trimmed().toLower();
    std::vector<AccessRow> rows;
    rows.reserve(snapshot.users().size());
    for (const ManagedUser& user : snapshot.users()) {
        if (!wanted.isEmpty() && !user.id.toLower().contains(wanted) && !user.name.toLower().contains(wanted))
            continue;
        AccessRow row;
        row.key = user.id;
        row.copyText = user.id;
        // Without a name the id becomes the title, and its own line is left out so that it does
        // not stand there twice.
        row.lines.push_back({user.name.isEmpty() ? user.id : user.name, Tone::title});
        if (!user.name.isEmpty())
            row.lines.push_back({user.id, Tone::muted});
        QString status;
        // The first case that holds wins: a disabled policy reads as disabled even if its template
        // is gone. A template id the snapshot cannot find gives the missing text.
        if (!user.policy)
            status = unassigned;
        else if (!user.policy->enabled())
            status = disabled;
        else if (!user.policy->templateId().isEmpty()) {
            const AccessTemplate* bound = snapshot.findTemplate(user.policy->templateId());
            status = bound ? bound->name() : missing;
        } else
            status = individual;
        row.lines.push_back({status, Tone::accent});
        const bool isProtected = snapshot.isProtected(user);
        if (isProtected)
            row.lines.push_back({note, Tone::note});
        // The lock glyph stands for a protected user only. The locked argument greys the button
        // out but leaves glyph and tip as they are.
        row.buttons.push_back({.action = AccessRowAction::edit,
                               .glyph = isProtected ? AccessRowButton::Glyph::lock : AccessRowButton::Glyph::edit,
                               .elementKey = QStringLiteral("edit-user-") + user.id,
                               .toolTip = isProtected ? note : editTip,
                               .enabled = !isProtected && !locked});
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<AccessRow> templates(const AccessManagementSnapshot& snapshot, bool locked)
{
    using Tone = AccessRowLine::Tone;
    const bool chinese = AppLocalizations::current().isChinese();
    const QString note = managementNote();
    const QString editTip = tr2("Edit template", "编辑模板");
    const QString deleteTip = tr2("Delete template", "删除模板");
    const QString inUseTip = tr2("This template is in use and cannot be deleted.", "模板正在被使用，不能删除。");
    std::vector<AccessRow> rows;
    rows.reserve(snapshot.templates().size());
    for (const AccessTemplate& entry : snapshot.templates()) {
        const int uses = snapshot.references(entry.id());
        const bool administrator = entry.isAdministrator();
        AccessRow row;
        row.key = entry.id();
        // Copy gives a template's name, where a user row gives the id; the key is the id in both.
        row.copyText = entry.name();
        row.lines.push_back({entry.name(), Tone::title});
        // The count opens the Chinese phrase but sits inside the English one, so each is put
        // together in its own way.
        row.lines.push_back({chinese ? QString::number(uses) + QStringLiteral(" 个账号使用")
                                     : QStringLiteral("Used by %1 accounts").arg(uses),
                             Tone::muted});
        // The muted tone keeps the note at the normal size; users() uses the smaller note tone for
        // the same text.
        if (administrator)
            row.lines.push_back({note, Tone::muted});
        row.buttons.push_back({.action = AccessRowAction::edit,
                               .glyph = administrator ? AccessRowButton::Glyph::lock : AccessRowButton::Glyph::edit,
                               .elementKey = QStringLiteral("edit-template-") + entry.id(),
                               .toolTip = editTip,
                               .enabled = !administrator && !locked});
        // Deleting takes a template without uses that is not the administrator's, in a list that
        // is not locked. With 3 uses the button stays in place, greyed out, and its tip gives the
        // reason.
        row.buttons.push_back({.action = AccessRowAction::remove,
                               .glyph = AccessRowButton::Glyph::remove,
                               .elementKey = QStringLiteral("delete-template-") + entry.id(),
                               .toolTip = uses == 0 ? deleteTip : inUseTip,
                               .enabled = !administrator && uses == 0 && !locked});
        rows.push_back(std::move(row));
    }
    return rows;
}
} // namespace access_rows
