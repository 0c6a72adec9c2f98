// A command card of the control screen whose inputs no longer fit beside its button puts
// them on a row of their own: the card then grows with that row, so that its "Confirm"
// stays whole inside it, at every width of the grid's columns.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/sync_await.h"
#include "view/pages/ctrl/ctrl_command_card.h"

namespace {
QRect rectIn(const QWidget* w, const QWidget* ancestor) { return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size()); }
} // namespace

TEST(CtrlCommandCard, InputsOnARowOfTheirOwnGrowTheCardAndConfirmStaysWhole)
{
    struct Case {
        int width;
        bool stacked;
    };
    for (const Case c : {Case{900, false}, Case{420, false}, Case{300, true}}) {
        SCOPED_TRACE(c.width);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* card = new CtrlCommandCard(QStringLiteral("serialCalibration"), QIcon(), AppColorToken::orange);
        card->setTitle(QStringLiteral("Set Serial"));
        auto* prefix = new QLineEdit;
        prefix->setPlaceholderText(QStringLiteral("Serial Prefix"));
        auto* number = new QLineEdit;
        number->setPlaceholderText(QStringLiteral("Serial Number"));
        card->setInputs({prefix, number});
        column->addWidget(card);
        column->addStretch(1);
        window.resize(c.width, 700);
        window.show();
        const auto settled = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return card->inputsStacked() == c.stacked && rectIn(card->button(), card).bottom() < card->height();
        };
        EXPECT_TRUE(processEventsUntil(settled, QDeadlineTimer(5000)))
            << "window " << window.width() << ", card " << card->width() << ", content " << card->button()->parentWidget()->width()
            << ", stacked " << card->inputsStacked() << ", button bottom " << rectIn(card->button(), card).bottom()
            << " in a card " << card->height() << " high";
        EXPECT_GE(card->height(), CtrlCommandCard::kHeight);
        // Whole inside every widget that holds it, up to the card.
        for (QWidget* p = card->button()->parentWidget(); p && p != card->parentWidget(); p = p->parentWidget())
            EXPECT_TRUE(QRect(QPoint(0, 0), p->size()).contains(rectIn(card->button(), p)))
                << p->metaObject()->className() << " cuts the button";
        if (c.stacked)
            EXPECT_GT(rectIn(card->button(), card).top(), rectIn(number, card).bottom()) << "the inputs are not above it";
    }
}
