/*
 * Streams a recording's samples into an xlsx workbook, top row to bottom, through a C library that
 * is loaded on first use. writeFile does the building; generate runs it in a temporary folder and
 * returns the bytes, while save runs it there and then copies the result to the user's path.
 * Inside writeFile an error becomes an exception, which unwinds and closes the workbook before it
 * is turned into a false return with a reason. Header and data rows are made by separate methods
 * whose columns must stay in the same order.
 */
#include "view_model/excel_generator.h"

#include <cerrno>
#include <cmath>
#include <stdexcept>

#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include "core/file_save.h"
#include "core/scratch_files.h"
#include "generated/app_localizations.h"
#include "model/bms_model/dynamic_data.h"
#include "tools/c_library.h"
#include "view_model/chart_sample_store.h"

namespace {
// Rows and columns count from 0 here and rows from 1 in the sheet, so row index 1 is the sheet's
// row 2 and column index 7 is H.
constexpr lxw_row_t kTitleFirstRow = 1;  // A2:G11
constexpr lxw_row_t kTitleLastRow = 10;
constexpr lxw_col_t kTitleLastCol = 6;
constexpr lxw_col_t kLabelCol = 7;       // H
constexpr lxw_col_t kValueCol = 8;       // I
constexpr lxw_row_t kHeaderRow = 11;     // row 12
constexpr lxw_row_t kFirstDataRow = 12;  // row 13
// The part of the work the rows take; closing (compressing) the workbook takes the rest.
constexpr double kRowsShare = 0.75;

QString excelInteger(std::int64_t value) { return QString::number(value); }

// Gives {1, 0, 1} as "[1, 0, 1]" and an empty list as "[]".
QString excelListText(const QList<int>& values)
{
    QStringList parts;
    parts.reserve(values.size());
    for (int v : values)
        parts << QString::number(v);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// libxlsxwriter, loaded the first time a workbook is written: linked, it and the zip and
// crypto libraries it needs were loaded and bound at every start.
#define QUORVANE_XLSX_FUNCTIONS(X)                                                               \
    X(workbook_new_opt) X(workbook_add_worksheet) X(workbook_add_format) X(workbook_close)       \
    X(format_set_bg_color) X(format_set_pattern) X(format_set_font_name) X(format_set_font_size) \
    X(format_set_align) X(worksheet_write_string) X(worksheet_write_blank)                       \
    X(worksheet_merge_range) X(lxw_strerror)
// Holds the function pointers of the loaded library. A library function used below has to be in
// the list above, and is called through this table, since the program is not linked against it.
struct XlsxWriter {
    QUORVANE_C_LIBRARY_TABLE(QUORVANE_XLSX_FUNCTIONS)
};
#undef QUORVANE_XLSX_FUNCTIONS

// Throws when the library cannot be loaded. writeFile makes its first call inside its try block,
// so a missing library reaches the caller as an ordinary failure with a reason.
const XlsxWriter& xlsx()
{
    QString error;
    const XlsxWriter* loaded =
        CLibrary::loadOnce<XlsxWriter>(QStringLiteral("xlsxwriter"), QStringLiteral(LXW_SOVERSION), &error);
    if (!loaded)
        throw std::runtime_error("the workbook writer could not be loaded: " + error.toStdString());
    return *loaded;
}

// Closes the workbook once; a workbook never closed leaves its temporary files behind.
struct Workbook {
    lxw_workbook* book = nullptr;
    // Covers the way out by exception. The result of closing is dropped here because another error
    // is already being reported.
    ~Workbook()
    {
        if (book)
            xlsx().workbook_close(book);
    }
    lxw_error close()
    {
        lxw_error error = xlsx().workbook_close(book);
        // Cleared even when closing failed: the library frees the workbook in either case, and the
        // destructor would otherwise close it a second time.
        book = nullptr;
        return error;
    }
};

// Joins the failed step and the library's own text into one message, which writeFile hands on as
// the reason.
void check(lxw_error error, const char* what)
{
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(std::string(what) + ": " + xlsx().lxw_strerror(error));
}
} // namespace

ExcelGenerator::ExcelGenerator(const AppLocalizations& l10n, const ChartSampleStore& samples)
    : _l10n(l10n), _samples(samples)
{
}

QString ExcelGenerator::temperatureText(double celsius)
{
    if (std::isnan(celsius))
        return QStringLiteral("NaN");
    // Rounds to tenths, halves away from zero: 25.04 gives "25.0". -0.04 becomes -0.4 and rounds
    // to minus zero, which compares equal to 0.0 and is replaced by the positive zero below.
    double rounded = std::round(celsius * 10.0) / 10.0;
    if (rounded == 0.0)
        rounded = 0.0;  // no "-0.0"
    return QString::number(rounded, 'f', 1);
}

// The 13 fixed columns A to M match those of rowTexts one for one, and a change here needs the
// same change there. The cells follow from column N: with 16 of them, temp1 lands at index 29,
// column AD.
QStringList ExcelGenerator::headerTexts() const
{
    const AppLocalizations& l = _l10n;
    QStringList header = {
        l.pick("Time", "时间"),
        l.pick("Voltage", "电压") + QStringLiteral("mV"),
        l.pick("Current", "电流") + QStringLiteral("mA"),
        l.pick("Capacity", "容量") + QStringLiteral("%"),
        l.pick("Remaining", "剩余容量") + QStringLiteral("mAh"),
        l.pick("Full", "满充容量") + QStringLiteral("mAh"),
        l.pick("Highest Temperature", "最高温度") + QStringLiteral("℃"),
        l.pick("Lowest Temperature", "最低温度") + QStringLiteral("℃"),
        QStringLiteral("MOS") + l.pick("Temperature", "温度") + QStringLiteral("℃"),
        l.pick("State", "状态"),
        l.pick("Balance", "平衡"),
        l.pick("Highest Cell Voltage", "最高电芯电压"),
        l.pick("Lowest Cell Voltage", "最低电芯电压"),
    };
    for (int i = 1; i <= _samples.cellCount(); ++i)
        header << QStringLiteral("cell") + QString::number(i);
    for (int i = 1; i <= _samples.temperatureCount(); ++i)
        header << QStringLiteral("temp") + QString::number(i);
    return header;
}

QStringList ExcelGenerator::rowTexts(const DynamicData& sample)
{
    const BaseInfo& base = sample.baseInfo;
    QStringList row = {
        sample.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        excelInteger(base.voltageMv),
        excelInteger(base.currentMa),
        excelInteger(base.socPercent),
        excelInteger(base.remainingCapacityMah),
        excelInteger(base.fullChargeCapacityMah),
        temperatureText(base.highestTemperatureC),
        temperatureText(base.lowestTemperatureC),
        temperatureText(base.mosTemperatureC),
        base.batteryStatus.toString(),
        excelListText(sample.cellBalance),
        excelInteger(sample.cellVoltageMax()),
        excelInteger(sample.cellVoltageMin()),
    };
    // The lists are appended at their own length, so they sit under the right headings only when
    // the sample has as many cells and temperatures as the store counts for the header.
    for (int mv : sample.cellVoltage())
        row << excelInteger(mv);
    for (double c : sample.temperature())
        row << temperatureText(c);
    return row;
}

// Needs at least one sample, since the title block reads sample 0; generate and save check this
// before calling. A failure can leave a partial file at the path, which is why both of them build
// in a temporary folder.
bool ExcelGenerator::writeFile(const QString& path, QString* error, const Progress& progress) const
{
    try {
        const XlsxWriter& x = xlsx();
        const QByteArray file = QFile::encodeName(path);
        // Constant-memory mode writes each row as it is completed: a day of samples never
        // sits in memory as cells. Rows must therefore come in order, title block included.
        QTemporaryDir scratch;
        const QByteArray scratchPath = QFile::encodeName(scratch.path());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.use_zip64 = LXW_TRUE;
        // Without a valid folder the null pointer makes the library use its default temporary
        // location.
        options.tmpdir = scratch.isValid() ? const_cast<char*>(scratchPath.constData()) : nullptr;
        Workbook workbook{x.workbook_new_opt(file.constData(), &options)};
        if (!workbook.book)
            throw std::runtime_error("the workbook could not be created");
        lxw_worksheet* sheet = x.workbook_add_worksheet(workbook.book, "Sheet1");
        if (!sheet)
            throw std::runtime_error("the sheet could not be added");

        // The green band of the title block: the title and the identity labels.
        auto bandFormat = [&](double fontSize, uint8_t align) {
            lxw_format* format = x.workbook_add_format(workbook.book);
            x.format_set_bg_color(format, 0xD8E4BC);
            x.format_set_pattern(format, LXW_PATTERN_SOLID);
            x.format_set_font_name(format, "Calibri");
            x.format_set_font_size(format, fontSize);
            x.format_set_align(format, align);
            x.format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
            return format;
        };
        lxw_format* title = bandFormat(36, LXW_ALIGN_CENTER);
        lxw_format* label = bandFormat(12, LXW_ALIGN_LEFT);

        auto text = [sheet, &x](lxw_row_t row, lxw_col_t col, const QString& value, lxw_format* format = nullptr) {
            const QByteArray utf8 = value.toUtf8();
            check(x.worksheet_write_string(sheet, row, col, utf8.constData(), format), "a cell could not be written");
        };

        const DynamicData first = _samples.sample(0);
        const AppLocalizations& l = _l10n;
        const QString identity[5][2] = {
            {l.pick("Serial", "串号"), first.serial},
            {l.pick("Hardware", "硬件") + QLatin1Char(' ') + l.pick("Version", "版本"), first.version.hardwareVersion},
            {l.pick("Software", "软件") + QLatin1Char(' ') + l.pick("Version", "版本"), first.version.firmwareVersion},
            {l.pick("Cell Series Count", "电芯串数"), QString::number(first.cellVoltage().size())},
            {l.pick("Temperature Point Count", "温度点数量"), QString::number(first.temperature().size())},
        };
        // Title cells and identity cells are written row by row together, because a completed row
        // cannot be reopened to add columns H and I. Index i runs from 0, so row index 1 takes the
        // serial and row index 5 the temperature count; the remaining rows get only the band.
        for (lxw_row_t row = kTitleFirstRow; row <= kTitleLastRow; ++row) {
            for (lxw_col_t col = 0; col <= kTitleLastCol; ++col) {
                if (row == kTitleFirstRow && col == 0)
                    text(row, col, QStringLiteral("Save File"), title);
                else
                    check(x.worksheet_write_blank(sheet, row, col, title), "the title block could not be written");
            }
            if (const lxw_row_t i = row - kTitleFirstRow; i < 5) {
                text(row, kLabelCol, identity[i][0], label);
                text(row, kValueCol, identity[i][1]);
            }
        }
        // Registers the merged range while its last row is the current one; the cells it
        // writes again into the rows already completed are refused and were written above.
        x.worksheet_merge_range(sheet, kTitleFirstRow, 0, kTitleLastRow, kTitleLastCol, "Save File", title);

        const QStringList header = headerTexts();
        for (int col = 0; col < header.size(); ++col)
            text(kHeaderRow, lxw_col_t(col), header[col]);
        const std::size_t n = _samples.size();
        // Each sample is turned into texts and written before the next is fetched, so only one row
        // of texts is held at a time.
        for (std::size_t i = 0; i < n; ++i) {
            const QStringList row = rowTexts(_samples.sample(i));
            for (int col = 0; col < row.size(); ++col)
                text(kFirstDataRow + lxw_row_t(i), lxw_col_t(col), row[col]);
            if (progress)
                progress(kRowsShare * double(i + 1) / double(n));
        }
        // Closing compresses the sheet: the rest of the way.
        check(workbook.close(), "the workbook could not be saved");
        if (progress)
            progress(1.0);
        return true;
    } catch (const std::exception& failure) {
        // The workbook and its temporary folder are already gone here, as unwinding comes before
        // the handler.
        if (error)
            *error = QString::fromUtf8(failure.what());
        return false;
    }
}

// Holds the entire workbook in memory, unlike save. The folder is removed on return, after the
// bytes have been read.
std::optional<QByteArray> ExcelGenerator::generate() const
{
    if (_samples.empty())
        return std::nullopt;
    QTemporaryDir dir(ScratchFiles::exportFolderTemplate());
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder for the workbook");
    const QString path = dir.filePath(QStringLiteral("export.xlsx"));
    QString error;
    if (!writeFile(path, &error))
        throw std::runtime_error(error.toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the workbook could not be read back");
    return file.readAll();
}

namespace {
// The workbook is built in the temporary folder: a failure there on a full disk is told as
// that, with the folder, not as a fault of the workbook.
bool temporaryFolderFull(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return true;
    struct statvfs room {};
    return ::statvfs(QFile::encodeName(QDir::tempPath()).constData(), &room) == 0
        && qint64(room.f_bavail) * qint64(room.f_frsize) < 64 * 1024;
}
} // namespace

ExcelGenerator::SaveOutcome ExcelGenerator::save(const QString& path, const Progress& progress) const
{
    using Failure = SaveOutcome::Failure;
    if (_samples.empty())
        return {Failure::workbook, QStringLiteral("no samples"), 0};
    // Used for failures while building; trouble with the target path is reported as Failure::file
    // instead.
    const auto workbookFailure = [](const QString& reason, int error) {
        if (temporaryFolderFull(error))
            return SaveOutcome{Failure::scratchFull, QDir::toNativeSeparators(QDir::tempPath()), 0};
        return SaveOutcome{Failure::workbook, reason, 0};
    };
    // Named so that a start after a kill removes it.
    errno = 0;
    QTemporaryDir scratch(ScratchFiles::exportFolderTemplate());
    if (!scratch.isValid())
        return workbookFailure(QStringLiteral("no temporary folder for the workbook"), errno);
    const QString built = scratch.filePath(QStringLiteral("export.xlsx"));
    QString error;
    errno = 0;
    // Progress reaches 1.0 when the build ends, before the copy below; only the returned outcome
    // tells that the file is saved.
    if (!writeFile(built, &error, progress))
        return workbookFailure(error, errno);

    // Copied in pieces beside the target and moved over it at the end.
    QFile in(built);
    if (!in.open(QIODevice::ReadOnly))
        return {Failure::workbook, in.errorString(), 0};
    FileSave out(path);
    if (!out.open())
        return {Failure::file, out.errorString(), 0};
    QByteArray chunk;
    qint64 bytes = 0;
    // Reads pieces of up to 1 MiB, so a 2.5 MiB workbook takes three rounds and is never held
    // whole.
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        bytes += chunk.size();
        if (!out.write(chunk))
            return {Failure::file, out.errorString(), 0};
    }
    // An empty read means either the end or an error. Without this test a workbook cut short by a
    // read error would be committed over the old file.
    if (in.error() != QFileDevice::NoError)
        return {Failure::workbook, in.errorString(), 0};
    if (!out.commit())
        return {Failure::file, out.errorString(), 0};
    return {Failure::none, {}, bytes};
}
