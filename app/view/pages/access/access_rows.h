#pragma once
// The rows the access management page lists, in the active language: the users the search
// shows (in the snapshot's order) and every template, each with its lines and its actions
// as the page offers them.
#include <vector>

#include "appwrite/access_management_snapshot.h"
#include "view/pages/access/access_row_list_model.h"

namespace access_rows {
// The filter as typed: trimmed and compared without case against the id and the name.
std::vector<AccessRow> users(const AccessManagementSnapshot& snapshot, const QString& filter, bool locked);
std::vector<AccessRow> templates(const AccessManagementSnapshot& snapshot, bool locked);

QString managementNote();
QString missingTemplateText();
} // namespace access_rows
