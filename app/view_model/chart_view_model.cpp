#include "view_model/chart_view_model.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QWidget>

#include "core/background_job.h"
#include "generated/app_localizations.h"
#include "model/bms_model/bms_model.h"
#include "tools/save_file_dialog.h"
#include "view_model/excel_generator.h"
#include "view_model/user_feedback.h"

ChartViewModel::ChartViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), _subscribe(std::move(dependencies.subscribe)), _chooseFile(std::move(dependencies.chooseFile)),
      _liveState(dependencies.liveState.now()), _saveData(dependencies.capacity)
{
    if (!_chooseFile)
        _chooseFile = &SaveFileDialog::choose;
    _liveStateSubscription = dependencies.liveState.connect(this, [this](LiveDataState state) {
        if (_disposed || state == _liveState)
            return;
        _liveState = state;
        Q_EMIT changed();
    });
}

ChartViewModel::~ChartViewModel()
{
    QObject::disconnect(_subscription);
    QObject::disconnect(_liveStateSubscription);
}

std::optional<QDateTime> ChartViewModel::valuesFrom() const
{
    return _chartReady ? std::optional<QDateTime>(_latest.time) : std::nullopt;
}

ChartViewModel& ChartViewModel::instance()
{
    static auto* model = new ChartViewModel({.subscribe = [](QObject* receiver,
                                                             std::function<void(const DynamicData&)> handler) {
        return QObject::connect(&BmsModel::instance(), &BmsModel::dynamicDataStream, receiver, std::move(handler));
    }, .chooseFile = {}, .capacity = ChartSampleStore::kDefaultCapacity,
       .liveState = LiveDataStateSource::of(BmsModel::instance())});
    BmsModel::instance();
    return *model;
}

void ChartViewModel::init(QWidget* context, const AppLocalizations& l10n)
{
    if (_disposed)
        return;
    _context = context;
    _l10n = &l10n;
    if (!_subscription && _subscribe) {
        _subscription = _subscribe(this, [this](const DynamicData& data) { dynamicDataOnListen(data); });
        qDebug().noquote() << "ChartViewModel Init OK";
    }
}

const AppLocalizations& ChartViewModel::l10n() const { return _l10n ? *_l10n : AppLocalizations::current(); }

void ChartViewModel::notify(const QString& message, AppFeedbackTone tone) const
{
    // Only while the page that asked is still shown.
    if (_context && _context->isVisible())
        UserFeedback::message(_context, message, tone);
}

void ChartViewModel::dynamicDataOnListen(const DynamicData& data)
{
    if (_disposed)
        return;
    _latest = data;
    if (!_samplerRunning)
        armSampler();
    if (data.serial == _serial && data.cellVoltage().size() == _cellCount &&
        data.temperature().size() == _temperatureCount)
        return;
    // Another device (or the same one with other cells or sensors): a new recording.
    _serial = data.serial;
    _cellCount = int(data.cellVoltage().size());
    _temperatureCount = int(data.temperature().size());
    chartDataInit();
    _chartReady = true;
    notify(l10n().pick("Chart data cleared", "已清除曲线数据"), AppFeedbackTone::warning);
    Q_EMIT changed();
}

void ChartViewModel::armSampler()
{
    _samplerRunning = true;
    _sampler = Clock::instance().schedule(Millis(kSampleIntervalMs), [this] {
        armSampler();
        _timerCallback();
    });
}

void ChartViewModel::_timerCallback()
{
    // The latest result again when none came since (the device stopped answering): the
    // recording keeps its pace with the last values and their old time.
    _saveData.append(_latest);
    sampleData();
    Q_EMIT changed();
}

void ChartViewModel::chartDataInit()
{
    _saveData.clear();
    _showData.clear();
}

void ChartViewModel::setMaxPoints(int maxPoints) { _maxPoints = std::clamp(maxPoints, 0, kMaxBuckets); }

int ChartViewModel::maxPointsForWidth(double chartWidth)
{
    return int(std::clamp(chartWidth - 86.0, 1.0, double(kMaxBuckets)));
}

void ChartViewModel::widen(ChartSeriesKey key, double v)
{
    // A reading that is not a number widens nothing (it would make the axis unusable).
    if (std::isnan(v))
        return;
    double* range = nullptr;
    double margin = 0;
    switch (chartAxisOf(key)) {
    case ChartAxis::current: range = _currentAxis; margin = 200; break;
    case ChartAxis::voltage: range = _voltageAxis; margin = 50; break;
    case ChartAxis::temperature: range = _temperatureAxis; margin = 5; break;
    }
    range[0] = std::min(range[0], v - margin);
    range[1] = std::max(range[1], v + margin);
}

void ChartViewModel::sampleData()
{
    _currentAxis[0] = _currentAxis[1] = 0;
    _voltageAxis[0] = _temperatureAxis[0] = 10000;
    _voltageAxis[1] = _temperatureAxis[1] = -10000;
    const std::size_t n = _saveData.size();
    const std::size_t m = std::size_t(std::max(_maxPoints, 0));
    const std::size_t bucket = (m > 0 && n > 0) ? (n + m - 1) / m : 0;
    _showData.clear();
    if (bucket > 1) {
        _showData.reserve(2 * ((n + bucket - 1) / bucket));
        for (std::size_t start = 0; start < n; start += bucket) {
            const std::size_t end = std::min(n, start + bucket);
            ChartPoint low = _saveData.point(start);
            ChartPoint high = low;
            for (std::size_t i = start + 1; i < end; ++i) {
                const ChartPoint& p = _saveData.point(i);
                for (std::size_t k = 0; k < p.values.size(); ++k) {
                    const double v = p.values[k];
                    // A NaN never wins; a bucket that starts with one takes the first number.
                    if (v < low.values[k] || std::isnan(low.values[k]))
                        low.values[k] = v;
                    if (v > high.values[k] || std::isnan(high.values[k]))
                        high.values[k] = v;
                }
            }
            for (ChartSeriesKey key : kChartSeriesKeys) {
                widen(key, low.value(key));
                widen(key, high.value(key));
            }
            _showData.push_back(low);
            _showData.push_back(high);
        }
        return;
    }
    _showData.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ChartPoint& p = _saveData.point(i);
        for (ChartSeriesKey key : kChartSeriesKeys)
            widen(key, p.value(key));
        _showData.push_back(p);
    }
}

std::optional<QDateTime> ChartViewModel::chartTimeMin() const
{
    if (_saveData.empty())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(_saveData.point(0).timeMs, Qt::UTC);
}

std::optional<QDateTime> ChartViewModel::chartTimeMax() const
{
    if (_saveData.empty())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(_saveData.point(_saveData.size() - 1).timeMs, Qt::UTC);
}

QString ChartViewModel::suggestedFileName(const QString& serial)
{
    QString safe;
    for (const QChar c : serial)
        safe += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_')
            ? c
            : QLatin1Char('_');
    return safe + QStringLiteral(".xlsx");
}

std::optional<QByteArray> ChartViewModel::genExcelData() const
{
    return ExcelGenerator(l10n(), _saveData).generate();
}

QCoro::Task<void> ChartViewModel::onSaveDataPressed()
{
    // One save at a time: a second press while the dialog is open or the workbook is being
    // written does nothing.
    if (_saving || _disposed)
        co_return;
    _saving = true;
    QPointer<ChartViewModel> self(this);
    struct Done {
        QPointer<ChartViewModel> model;
        ~Done()
        {
            if (model)
                model->_saving = false;
        }
    } done{self};

    if (_saveData.empty()) {
        notify(l10n().pick("Error", "错误"), AppFeedbackTone::warning);
        co_return;
    }
    // The workbook holds the recording as it was at the press; the sampler goes on
    // recording while the user picks the file and the workbook is written.
    auto snapshot = std::make_shared<const ChartSampleStore>(_saveData);
    const AppLocalizations* language = &l10n();
    QWidget* context = _context;
    const QString title = QStringLiteral("Save File");
    const QString suggested = suggestedFileName(_serial);
    auto asking = _chooseFile(context, title, suggested);
    const std::optional<QString> path = co_await std::move(asking);
    if (!self)
        co_return;
    if (!path) {
        notify(l10n().pick("Cancel", "取消"), AppFeedbackTone::warning);
        co_return;
    }

    // Rows, compression and the file on a thread of their own: a day of samples takes
    // seconds, during which the window keeps drawing and shows how far the save has come.
    const QString caption = l10n().pick("Saving...", "保存中...");
    QPointer<QWidget> overlayContext(context);
    UserFeedback::showProgress(context, caption, 0.0);
    const QString target = *path;
    // The job owns the snapshot from here on, so a day of samples is freed on its thread.
    BackgroundJob::Job<ExcelGenerator::SaveOutcome> job = [snapshot = std::move(snapshot), language,
                                                           target](const BackgroundJob::Progress& report) {
        return ExcelGenerator(*language, *snapshot).save(target, report);
    };
    BackgroundJob::Progress shown = [overlayContext, caption](double fraction) {
        if (overlayContext)
            UserFeedback::showProgress(overlayContext, caption, fraction);
    };
    ExcelGenerator::SaveOutcome outcome;
    try {
        auto saving = BackgroundJob::run<ExcelGenerator::SaveOutcome>(std::move(job), std::move(shown));
        outcome = co_await std::move(saving);
    } catch (const std::exception& error) {
        outcome = {ExcelGenerator::SaveOutcome::Failure::workbook, QString::fromUtf8(error.what()), 0};
    }
    if (overlayContext)
        UserFeedback::hideProgress(overlayContext);
    if (!self)
        co_return;
    switch (outcome.failure) {
    case ExcelGenerator::SaveOutcome::Failure::workbook:
        qDebug().noquote() << "Chart export failed:" << outcome.reason;
        notify(l10n().pick("The workbook could not be created", "无法生成表格文件"), AppFeedbackTone::danger);
        co_return;
    case ExcelGenerator::SaveOutcome::Failure::scratchFull:
        qDebug().noquote() << "Chart export failed: the temporary folder is full:" << outcome.reason;
        notify(l10n().pick("The workbook could not be created: the temporary folder %1 is full",
                           "无法生成表格文件：临时文件夹 %1 已满")
                   .arg(outcome.reason),
               AppFeedbackTone::danger);
        co_return;
    case ExcelGenerator::SaveOutcome::Failure::file:
        notify(l10n().pick("The file could not be saved: ", "文件保存失败：") + UserFeedback::systemReason(outcome.reason),
               AppFeedbackTone::danger);
        co_return;
    case ExcelGenerator::SaveOutcome::Failure::none:
        break;
    }
    qDebug().noquote() << "Chart recording saved:" << target << outcome.bytes << "bytes";
    notify(l10n().pick("Operation successful", "操作成功"), AppFeedbackTone::success);
}

void ChartViewModel::dispose()
{
    _disposed = true;
    QObject::disconnect(_subscription);
    _subscription = {};
    QObject::disconnect(_liveStateSubscription);
    _liveStateSubscription = {};
    _sampler.cancel();
    _samplerRunning = false;
}
