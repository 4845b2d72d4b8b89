// Pointer arithmetic of the image window: canvas to image pixels, read-out texts, selections.
#include <gtest/gtest.h>

#include "image_data.h"
#include "selection.h"

namespace
{

// One axis of a pointer conversion: the canvas coordinate, the image size and the canvas size
// along that axis, and the image index the conversion must return.
struct CanvasCase {
    int canvas;
    int size;
    int canvasSize;
    int expected;
};

} // namespace

TEST(SelectionMathTest, ColumnsFromTheLeft)
{
    // The expected column is the floor of the canvas pixel's centre times size over canvasSize,
    // e.g. canvas 7: 7.5 x 4 / 8 = 3.75, so 3; canvas -1 gives -0.25, which floors to -1.
    const CanvasCase cases[] = {
        {0, 4, 8, 0},  {1, 4, 8, 0},   {2, 4, 8, 1},   {7, 4, 8, 3},
        {8, 4, 8, 4},  {-1, 4, 8, -1}, {-2, 4, 8, -1}, {5, 10, 15, 3}, // zoom 1.5: 5 x 10 / 15 = 3.33
        {1, 10, 4, 3}, // zoom 0.4: the centre 1.5 / 0.4 = 3.75
        {0, 10, 0, 5}, // a zero canvas never divides by zero (it counts as one pixel, its centre at 5)
    };
    for (const CanvasCase &c : cases)
        EXPECT_EQ(ImageXOf(c.canvas, c.size, c.canvasSize), c.expected) << c.canvas << " of " << c.canvasSize;
}

TEST(SelectionMathTest, RowsFromTheBottom)
{
    // Rows count from the bottom, so the expected row is size - 1 minus the floored centre, e.g.
    // canvas 2: 2.5 x 3 / 6 = 1.25, so 3 - 1 - 1 = 1; canvas 6 gives -1, below the image.
    const CanvasCase cases[] = {
        {0, 3, 6, 2},   {1, 3, 6, 2},   {2, 3, 6, 1},  {5, 3, 6, 0},  {6, 3, 6, -1}, {-1, 3, 6, 3},
        {0, 10, 10, 9}, {9, 10, 10, 0}, {0, 10, 0, 5}, {0, 10, 4, 8}, // zoom 0.4: the centre lies 3.5 canvas
                                                                      // pixels, 8.75 rows, above the bottom
    };
    for (const CanvasCase &c : cases)
        EXPECT_EQ(ImageYOf(c.canvas, c.size, c.canvasSize), c.expected) << c.canvas << " of " << c.canvasSize;
}

TEST(SelectionMathTest, NormalisedRectangleAndLine)
{
    // A rectangle comes back with its corners sorted, left-bottom first, whichever way it was
    // dragged.
    EXPECT_EQ(NormalisedSelection({8, 1, 2, 6}, 10, 10, false), (ImageSelection{2, 1, 8, 6}));
    EXPECT_EQ(NormalisedSelection({2, 6, 8, 1}, 10, 10, false), (ImageSelection{2, 1, 8, 6}));
    // A line keeps its endpoints as a pair and is only reordered so that its x runs upwards.
    EXPECT_EQ(NormalisedSelection({8, 1, 2, 6}, 10, 10, true), (ImageSelection{2, 6, 8, 1}));
    EXPECT_EQ(NormalisedSelection({2, 6, 8, 1}, 10, 10, true), (ImageSelection{2, 6, 8, 1}));
    // Corners are clamped to 0..width-1 and 0..height-1; width is 10 and height is 20 here.
    EXPECT_EQ(NormalisedSelection({-4, 30, 40, -2}, 10, 20, false), (ImageSelection{0, 0, 9, 19}));
    EXPECT_EQ(NormalisedSelection({3, 3, 5, 5}, 0, 0, false), (ImageSelection{0, 0, 0, 0}));
}

TEST(SelectionMathTest, ClickRemovesARectangleButNotALine)
{
    // Zoom 2, 20 x 10 image: canvas 40 x 20.
    SelectionResult r = FinishSelection(20, 10, 10, 10, 11, 11, 40, 20, 2.0, false);
    EXPECT_FALSE(r.shown);
    // Canvas rows 6 and 7 both map to image row 6, since 6.5 / 2 and 7.5 / 2 both floor to 3, and
    // 10 - 1 - 3 = 6.
    r = FinishSelection(20, 10, 4, 6, 30, 7, 40, 20, 2.0, false); // one row
    EXPECT_FALSE(r.shown);
    r = FinishSelection(20, 10, 4, 2, 4, 18, 40, 20, 2.0, false); // one column
    EXPECT_FALSE(r.shown);
    // Traced in line mode: canvas x 4 gives column 2, canvas y 2 gives row 8 and canvas y 18 gives
    // row 0.
    r = FinishSelection(20, 10, 4, 2, 4, 18, 40, 20, 2.0, true);
    EXPECT_TRUE(r.shown);
    EXPECT_EQ(r.selection, (ImageSelection{2, 8, 2, 0}));
    // The endpoints map to (15, 7) and (3, 2), and the rectangle is then sorted.
    r = FinishSelection(20, 10, 30, 4, 6, 15, 40, 20, 2.0, false);
    EXPECT_TRUE(r.shown);
    EXPECT_EQ(r.selection, (ImageSelection{3, 2, 15, 7}));
}

TEST(SelectionMathTest, ReadOutTexts)
{
    ImageData image;
    // The image is 4 x 3 with 2 frames, so Rows holds 6 rows, with frame 1 in rows 3 to 5; each
    // value is 100 x row + column.
    image.Allocate(4, 3, 2);
    for (int r = 0; r < 6; ++r)
        for (int x = 0; x < 4; ++x)
            image.Rows[r][x] = static_cast<std::uint16_t>(100 * r + x);
    // With the 8 x 6 canvas at zoom 2, canvas (3, 0) maps to column 1 and to row 2, the top one.
    // Frames are numbered from 1 in the text.
    PointerReadout out = ReadPointer(image, 3, 0, 8, 6);
    EXPECT_TRUE(out.inside);
    EXPECT_EQ(out.text, "Frame 1: X=1, Y=2, Value: 201");
    image.CurrentFrame = 1;
    out = ReadPointer(image, 3, 0, 8, 6);
    EXPECT_EQ(out.text, "Frame 2: X=1, Y=2, Value: 501");
    image.CurrentFrame = 7; // out of range: the last frame, never past the rows
    out = ReadPointer(image, 3, 0, 8, 6);
    EXPECT_EQ(out.text, "Frame 2: X=1, Y=2, Value: 501");
    // Column 4 is past the width, so the pixel is outside the image and no value is read.
    out = ReadPointer(image, 8, 0, 8, 6);
    EXPECT_FALSE(out.inside);
    EXPECT_EQ(out.text, "X=4, Y=2, Excluded pixel.");
    out = ReadPointer(image, -1, 6, 8, 6);
    EXPECT_EQ(out.text, "X=-1, Y=-1, Excluded pixel.");
}
