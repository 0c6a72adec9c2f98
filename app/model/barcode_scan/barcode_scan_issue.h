#pragma once
// Why the scan page shows a message in place of scanning, and how a camera error's code
// and description map onto it.
#include <QString>

enum class BarcodeScanIssue { permissionDenied, noDevice, unavailable, paused };

// The issue's text in the active language.
QString barcodeScanIssueText(BarcodeScanIssue issue);

// Access refusals are recognised in either the code or the description, whatever the
// platform calls them; a missing camera only by its code; anything else is unavailable.
BarcodeScanIssue barcodeScanIssueFrom(const QString& code, const QString& description);
