#pragma once
// One SQL value as bound to a statement or read from a row.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QString>

using SqliteValue = std::variant<std::nullptr_t, qint64, double, QString, QByteArray>;
using SqliteParams = std::vector<SqliteValue>;

// A result row: the column names and values of one SELECT result, in column order.
struct SqliteRow {
    std::vector<QString> columns;
    std::vector<SqliteValue> values;

    // The value of a named column, none when the row has no such column.
    const SqliteValue* find(const QString& column) const
    {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i] == column)
                return &values[i];
        }
        return nullptr;
    }
    std::optional<qint64> integer(const QString& column) const
    {
        const SqliteValue* v = find(column);
        if (v && std::holds_alternative<qint64>(*v))
            return std::get<qint64>(*v);
        return std::nullopt;
    }
    std::optional<QString> text(const QString& column) const
    {
        const SqliteValue* v = find(column);
        if (v && std::holds_alternative<QString>(*v))
            return std::get<QString>(*v);
        return std::nullopt;
    }
};
using SqliteRows = std::vector<SqliteRow>;
