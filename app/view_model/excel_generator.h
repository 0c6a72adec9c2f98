#pragma once
// Builds the workbook of a chart recording: one sheet "Sheet1" with a title block, the
// BMS identity of the first sample, a header row and one row per sample with the pack
// values, the status flags, the balancing state, every cell voltage and temperature.
// Every filled cell holds text.
#include <optional>

#include <QByteArray>
#include <QString>

class AppLocalizations;
class ChartSampleStore;
class DynamicData;

class ExcelGenerator {
public:
    ExcelGenerator(const AppLocalizations& l10n, const ChartSampleStore& samples);

    // The workbook as xlsx bytes; none when there are no samples. Throws
    // std::runtime_error when the workbook writer fails.
    std::optional<QByteArray> generate() const;
    // Writes the workbook to a file; false with the reason when the writer fails.
    bool writeFile(const QString& path, QString* error) const;

    // The texts of one data row, column A onwards.
    static QStringList rowTexts(const DynamicData& sample);
    // A temperature with exactly one decimal, "NaN" for a reading that is not a number.
    static QString temperatureText(double celsius);
    // The header row in the catalogue's language.
    QStringList headerTexts() const;

private:
    const AppLocalizations& _l10n;
    const ChartSampleStore& _samples;
};
