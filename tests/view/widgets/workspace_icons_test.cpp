#include <gtest/gtest.h>

#include <QImage>

#include "view/widgets/app_icons.h"
#include "view/widgets/workspace_icons.h"

// A selected navigation item shows the filled glyph tinted in the accent colour; tinting
// recolours every opaque pixel, so the inner mark must be a hole to stay visible.
TEST(WorkspaceIcons, FilledGlyphsKeepTheirInnerMarkWhenTinted)
{
    struct Case {
        WorkspaceGlyph glyph;
        QPoint mark;   // on the mark, in the 24-unit grid
        QPoint shape;  // on the filled shape, away from the mark
    };
    const Case cases[] = {
        {WorkspaceGlyph::heartRateFilled, {7, 12}, {7, 17}},
        {WorkspaceGlyph::batterySaverFilled, {12, 13}, {9, 7}},
        {WorkspaceGlyph::receiptFilled, {12, 8}, {12, 16}},
        {WorkspaceGlyph::remoteFilled, {12, 8}, {10, 11}},
    };
    const int scale = 4;
    for (const Case& c : cases) {
        const QImage image =
            AppIcons::tinted(WorkspaceIcons::icon(c.glyph), QColor(0x1E, 0x88, 0xE5), 24 * scale, 1.0).toImage();
        EXPECT_LT(image.pixelColor(c.mark * scale).alpha(), 40) << int(c.glyph);
        EXPECT_GT(image.pixelColor(c.shape * scale).alpha(), 200) << int(c.glyph);
    }
}
