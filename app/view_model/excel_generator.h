#pragma once
// Builds the workbook of a chart recording: one sheet "Sheet1" with a title block, the
// BMS identity of the first sample, a header row and one row per sample with the pack
// values, the status flags, the balancing state, every cell voltage and temperature.
// Every filled cell holds text.
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

class AppLocalizations;
class ChartSampleStore;
class DynamicData;

class ExcelGenerator {
public:
    // How far the work has come, 0 to 1; called on the thread that does the work.
    using Progress = std::function<void(double fraction)>;

    struct SaveOutcome {
        // scratchFull: the workbook could not be built because the temporary folder (the
        // reason) has no room left.
        enum class Failure { none, workbook, file, scratchFull };
        Failure failure = Failure::none;
        QString reason;
        qint64 bytes = 0;
        bool ok() const { return failure == Failure::none; }
    };

    ExcelGenerator(const AppLocalizations& l10n, const ChartSampleStore& samples);

    // The workbook as xlsx bytes; none when there are no samples. Throws
    // std::runtime_error when the workbook writer fails.
    std::optional<QByteArray> generate() const;
    // Writes the workbook to a file; false with the reason when the writer fails.
    bool writeFile(const QString& path, QString* error, const Progress& progress = {}) const;
    // Writes the workbook into path, replacing the file only once the workbook is complete:
    // a failure leaves an old file as it was. Safe to run off the UI loop as long as the
    // samples stay untouched meanwhile.
    SaveOutcome save(const QString& path, const Progress& progress = {}) const;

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
