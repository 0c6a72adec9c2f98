#pragma once
// One flag of the status list: an icon and the label, in the kind's colour when lit and
// muted otherwise, with the state text after the label where the state is not shown by
// icon and colour alone.
#include <QWidget>

#include "view/app_theme_context.h"
#include "view/pages/monitor/monitor_glyphs.h"
#include "view_model/monitor_status_item.h"

class MonitorStatusChip : public QWidget {
    Q_OBJECT
public:
    explicit MonitorStatusChip(MonitorStatusKind kind, QWidget* parent = nullptr);

    // lit: data present and the flag set; the state text is drawn only when showState is set.
    void setContent(const QString& label, const QString& stateText, bool lit, bool showState);

    MonitorStatusKind kind() const { return _kind; }
    bool isLit() const { return _lit; }
    bool showsState() const { return _showState; }
    QString label() const { return _label; }
    QString stateText() const { return _stateText; }
    MonitorGlyph glyph() const;
    AppColorToken colorToken() const;

    static AppColorToken kindToken(MonitorStatusKind kind);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shownText() const;

    MonitorStatusKind _kind;
    QString _label;
    QString _stateText;
    bool _lit = false;
    bool _showState = true;
};
