#pragma once
// Values that are not live, as the device pages show them: the notice above them says why
// (the BMS does not answer, or it is no longer connected) and from when they are, and the
// values themselves are dimmed. The page goes on showing them.
#include <optional>

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "model/bms_model/live_data_state.h"

class BmsSilenceNotice;

class StaleValuesMark {
public:
    // The notice to show; the widgets to dim (none: the notice alone).
    StaleValuesMark(BmsSilenceNotice* notice, const QList<QWidget*>& dimmed);

    // valuesFrom: when the values shown were polled; none while the page shows none.
    void apply(LiveDataState state, const std::optional<QDateTime>& valuesFrom);
    bool stale() const { return _stale; }

    // A widget shown as an old value, or as a live one again.
    static void dim(QWidget* widget, bool dimmed);
    // "The values shown are from 14:03:11", with the day when it is not today's.
    static QString valuesFromText(const QDateTime& time);

private:
    BmsSilenceNotice* _notice;
    QList<QPointer<QWidget>> _dimmed;
    bool _stale = false;
};
