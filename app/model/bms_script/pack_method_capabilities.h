#pragma once
// What a pack may ask of its host: the capabilities a pack may declare, and for every host
// method that the session's gate lets through, the capability the pack must declare.
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

// The capabilities a pack may request; a pack that requests anything else is not opened.
const QStringList& packKnownCapabilities();
// Every method the gate accepts with its capability, in a fixed order.
const std::vector<std::pair<QString, QString>>& packMethodCapabilities();
// The capability of a method, none for a method outside the table.
std::optional<QString> packMethodCapability(const QString& method);
