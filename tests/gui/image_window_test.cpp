// The image window driven through real widgets: what its OpenGL panel shows (pixel for pixel),
// the pointer read-out, the selection and the rubber band, zoom, the pop-up commands, the close
// prompt and the saved view.
#include <cmath>
#include <limits>

#include <QApplication>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "fake_image_window_host.h"
#include "gui_test_support.h"
#include "image_window.h"
#include "opengl_panel.h"
#include "selection.h"
#include "settings.h"
#include "test_files.h"

using korvi::test::GrabPanel;
using korvi::test::ModalScript;
using korvi::test::PixelIs;
using korvi::test::ShowAndWait;
using korvi::test::WaitUntil;

// Readable selections in failure messages.
void PrintTo(const ImageSelection &s, std::ostream *os)
{
    *os << "(" << s.x0 << ", " << s.y0 << ") - (" << s.x1 << ", " << s.y1 << ")";
}

namespace
{

// Opaque colours compared against grabbed pixels. An empty or freed image paints the panel Black,
// and the rubber band is drawn in Cyan.
constexpr QRgb Black = 0xFF000000u;
constexpr QRgb Cyan = 0xFF00FFFFu;

// A palette whose colour tells the display index back: red = v >> 8, green = 255 - (v >> 8),
// blue = v & 255.
void SetIndexPalette(PPalette &palette)
{
    // Every one of the 65536 display indices gets a colour that can be decoded back to its index.
    // For example, 1250 gives red 4, green 251 and blue 226.
    for (int v = 0; v < 65536; ++v) {
        palette.ByteTable[0][v] = static_cast<std::uint8_t>(v >> 8);
        palette.ByteTable[1][v] = static_cast<std::uint8_t>(255 - (v >> 8));
        palette.ByteTable[2][v] = static_cast<std::uint8_t>(v & 0xFF);
    }
    // Marks the palette as changed, which makes the next RenderImage rebuild the display buffer;
    // the render-cache test shows that render resets the flag to 0.
    palette.Dirty = 1;
}

// Predicts the grabbed colour for index v. It must match the table fill in SetIndexPalette, or
// every colour check fails.
QRgb IndexColour(int v)
{
    return qRgb(v >> 8, 255 - (v >> 8), v & 0xFF);
}

// A grey palette: every channel = v >> 8.
void SetGreyPalette(PPalette &palette)
{
    // The low byte is lost, so indices 10000 and 10239 both show as 39 in every channel.
    for (int v = 0; v < 65536; ++v)
        palette.ByteTable[0][v] = palette.ByteTable[1][v] = palette.ByteTable[2][v] =
            static_cast<std::uint8_t>(v >> 8);
    palette.Dirty = 1;
}

// Delivers a synthetic press, release or double-click straight to the widget, outside the event
// queue. A release reports no buttons held, and every other type reports the given button as held.
void SendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, QPoint at)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    // The global position is derived from the widget's own mapping, so local and global
    // coordinates agree.
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A move event that changes no button. held lists the buttons that are down: a drag passes
// Qt::LeftButton and a plain hover passes none.
void MoveTo(QWidget *w, QPoint at, Qt::MouseButtons held = Qt::NoButton)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A one-step drag: a press, a single move with the left button held, and a release at the move's
// point. Passing from equal to to gives a plain click.
void Drag(QWidget *w, QPoint from, QPoint to)
{
    SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton, from);
    MoveTo(w, to, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, to);
}

// Reads the selection corners exactly as stored, without ordering them, so the tests can see
// whether the window ordered them.
ImageSelection SelectionOf(const ImageData &image)
{
    return {image.SelX0, image.SelY0, image.SelX1, image.SelY1};
}

// Each test gets a fresh FakeImageWindowHost and, through Make, at most one fixture window. The
// global settings these tests change are reset at both ends, so one test's setting cannot reach
// the next.
class ImageWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both settings are global, and several tests switch them on.
        CurrentSettings().LogDisplayScale = false;
        CurrentSettings().DisableClosePrompt = false;
    }
    void TearDown() override
    {
        // The QPointer is null when the window already deleted itself on close. Modified is
        // cleared first, so the window is torn down as unmodified; the close tests show that a
        // modified window prompts before it goes.
        if (window) {
            window->Image().Modified = false;
            // The QPointer does not own the window, so the delete goes through its raw pointer.
            delete window.data();
        }
        CurrentSettings().LogDisplayScale = false;
        CurrentSettings().DisableClosePrompt = false;
    }

    // A window with a width x height image whose pixel (x, y) is value(x, y).
    template <typename F> void Make(int width, int height, F value, int frames = 1)
    {
        // The constructor takes height before width, the reverse of Allocate's order.
        window = new TChild(&host, height, width);
        ImageData &image = window->Image();
        // Frames lie in Rows as consecutive blocks of height rows, so row y of frame f is Rows[f *
        // height + y]. Frame f adds 7 * f to every value, which lets the read-out test tell frame
        // 2 from frame 1.
        image.Allocate(width, height, frames);
        for (int f = 0; f < frames; ++f)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image.Rows[f * height + y][x] = static_cast<std::uint16_t>(value(x, y) + 7 * f);
        // An index palette with gain 1 and offset 0 makes a pixel's display index equal its value
        // on the linear scale, so IndexColour(value) is the colour to expect.
        SetIndexPalette(image.Palette);
        image.Gain = 1.0f;
        image.DisplayOffset = 0.0f;
        // The title and the close prompt quote this full name, the menu caption uses its last
        // part, and Tag takes the time stamp.
        image.FileName = "/data/night.1/m31.kvr";
        image.TimeStamp = 1234;
        ASSERT_TRUE(ShowAndWait(window));
    }

    TOpenGLPanel *Panel() { return window->OpenGLPanel(); }
    // What the view of a window outside a workspace shows where the canvas does not reach.
    QRgb Background() const { return window->palette().color(QPalette::Window).rgb(); }

    // Every window in these tests is given this host, and TearDown deletes the window while the
    // host is still alive.
    FakeImageWindowHost host;
    // Turns null when a close deletes the window; the close tests wait for that, and TearDown
    // checks it.
    QPointer<TChild> window;
};

// Gives distinct values: x steps by 1000 and y by 20000, so Ramp(3, 2) = 44000, and frame 1 adds 7
// to make 44007, still within 16 bits.
int Ramp(int x, int y)
{
    return 1000 * (x + 1) + 20000 * y;
}

} // namespace

TEST_F(ImageWindowTest, DrawsFrameZeroAtZoomTwoWithRowZeroAtTheBottom)
{
    Make(4, 3, Ramp, 2);
    // Zoom 2 on the 4 x 3 image gives an 8 x 6 canvas, in which each image pixel becomes a 2 x 2
    // block.
    window->SetZoom(2.0);
    window->RenderImage();
    EXPECT_EQ(window->PanelWidth(), 8);
    EXPECT_EQ(window->PanelHeight(), 6);
    // A grab larger than the canvas leaves room for the background probes at x = 8 and y = 6.
    const QImage picture = GrabPanel(Panel());
    ASSERT_GE(picture.width(), 10);
    ASSERT_GE(picture.height(), 8);
    // Image row y covers grab rows 6 - 2(y + 1) and the one after: row 0 lands on grab rows 4 and
    // 5, and row 2 on rows 0 and 1.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) // grab rows run top-down; image row 0 is the lowest
                    EXPECT_TRUE(PixelIs(picture, 2 * x + dx, 6 - 2 * (y + 1) + dy, IndexColour(Ramp(x, y))))
                        << "image pixel " << x << ", " << y;
    // Outside the 8 x 6 canvas the panel shows the window's background.
    EXPECT_TRUE(PixelIs(picture, 8, 0, Background()));
    // The first pixel below the canvas, in its left column.
    EXPECT_TRUE(PixelIs(picture, 0, 6, Background()));
}

TEST_F(ImageWindowTest, GreyAndFalseColourPalettesWithLinearLevels)
{
    Make(3, 1, [](int x, int) { return 500 + 1000 * x; });
    ImageData &image = window->Image();
    image.Gain = 2.5f;
    image.DisplayOffset = 1000.0f;
    window->RenderImage();
    QImage picture = GrabPanel(Panel());
    // v = trunc((p - 1000) x 2.5), clamped at 0: 500 -> 0, 1500 -> 1250, 2500 -> 3750.
    EXPECT_TRUE(PixelIs(picture, 0, 0, IndexColour(0)));
    EXPECT_TRUE(PixelIs(picture, 1, 0, IndexColour(1250)));
    EXPECT_TRUE(PixelIs(picture, 2, 0, IndexColour(3750)));

    // Gain rises to 20 and the offset stays at 1000. Grey channels are the index's high byte, so
    // 10000 >> 8 = 39 and 30000 >> 8 = 117, while pixel 0 stays black.
    SetGreyPalette(window->Image().Palette);
    window->Image().Gain = 20.0f; // 2500 -> 30000, 1500 -> 10000
    window->RenderImage();
    picture = GrabPanel(Panel());
    EXPECT_TRUE(PixelIs(picture, 0, 0, qRgb(0, 0, 0)));
    EXPECT_TRUE(PixelIs(picture, 1, 0, qRgb(10000 >> 8, 10000 >> 8, 10000 >> 8)));
    EXPECT_TRUE(PixelIs(picture, 2, 0, qRgb(30000 >> 8, 30000 >> 8, 30000 >> 8)));
}

TEST_F(ImageWindowTest, LogarithmicScale)
{
    // p - 50 gives 0, 10, 100 and 1000, whose log10 values are 0, 1, 2 and 3, so the indices rise
    // in steps of s.
    Make(4, 1, [](int x, int) { return std::array{50, 60, 150, 1050}[x]; });
    window->Image().DisplayOffset = 50.0f;
    window->Image().Gain = 10.0f;
    // The global log-scale switch is set before RenderImage runs; SetUp and TearDown switch it off
    // again.
    CurrentSettings().LogDisplayScale = true;
    window->RenderImage();
    const QImage picture = GrabPanel(Panel());
    // s = 10 x 6553 / log10(65535) = 13605.35: index = trunc(s x log10(p - 50)), log10(0) taken as 0.
    EXPECT_TRUE(PixelIs(picture, 0, 0, IndexColour(0)));
    EXPECT_TRUE(PixelIs(picture, 1, 0, IndexColour(13605)));
    EXPECT_TRUE(PixelIs(picture, 2, 0, IndexColour(27210)));
    // 3 x 13605.35 = 40816.05 truncates to 40816, not 3 x 13605 = 40815, so the scale is applied
    // before truncation.
    EXPECT_TRUE(PixelIs(picture, 3, 0, IndexColour(40816)));
}

TEST_F(ImageWindowTest, ZoomedOutShowsThePixelUnderEachCanvasPixelCentre)
{
    // Zoom 0.5: canvas pixel j (from the left, and row k from the bottom) shows the image pixel
    // under its centre, column trunc((j + 0.5) / 0.5) = 2j + 1 and row 2k + 1.
    Make(8, 6, [](int x, int y) { return 1000 * x + 100 * y; });
    window->SetZoom(0.5);
    window->RenderImage();
    // The canvas is 0.5 x 8 = 4 wide and 0.5 x 6 = 3 tall.
    EXPECT_EQ(window->PanelWidth(), 4);
    EXPECT_EQ(window->PanelHeight(), 3);
    QImage picture = GrabPanel(Panel());
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(PixelIs(picture, j, 2 - k, IndexColour(1000 * (2 * j + 1) + 100 * (2 * k + 1))))
                << "canvas " << j << ", " << k;
    EXPECT_TRUE(PixelIs(picture, 4, 0, Background()));
    EXPECT_TRUE(PixelIs(picture, 0, 3, Background()));

    // New pixels at the same zoom are shown.
    window->Image().Rows[1][1] = 9999;
    window->RenderImage();
    picture = GrabPanel(Panel());
    EXPECT_TRUE(PixelIs(picture, 0, 2, IndexColour(9999)));

    // Zoom 0.4 of a 10 x 5 image: centres 1.25, 3.75, 6.25, 8.75 fall on columns 1, 3, 6, 8 and
    // rows 1, 3 from the bottom.
    window->Image().Allocate(10, 5, 1);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x)
            window->Image().Rows[y][x] = static_cast<std::uint16_t>(1000 * x + 100 * y);
    window->SetZoom(0.4);
    window->RenderImage();
    // The canvas is 10 x 0.4 = 4 wide and 5 x 0.4 = 2 tall; canvas row k from the bottom is grab
    // row 1 - k.
    EXPECT_EQ(window->PanelWidth(), 4);
    EXPECT_EQ(window->PanelHeight(), 2);
    picture = GrabPanel(Panel());
    const int columns[] = {1, 3, 6, 8};
    const int rows[] = {1, 3};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(PixelIs(picture, j, 1 - k, IndexColour(1000 * columns[j] + 100 * rows[k])))
                << "canvas " << j << ", " << k;
    EXPECT_TRUE(PixelIs(picture, 4, 0, Background()));
    EXPECT_TRUE(PixelIs(picture, 0, 2, Background()));
}

TEST_F(ImageWindowTest, ZoomedImageScrollsAndDrawsOnlyWhatIsVisible)
{
    // Values stay well below 65536: the largest is 100 x 299 + 199 = 30099.
    Make(300, 200, [](int x, int y) { return 100 * x + y; });
    window->SetZoom(4.0);
    window->RenderImage();
    QApplication::processEvents();
    // A 300 x 4 by 200 x 4 canvas is larger than the window, so both scroll bars must appear.
    EXPECT_EQ(window->PanelWidth(), 1200);
    EXPECT_EQ(window->PanelHeight(), 800);
    ASSERT_TRUE(window->HorizontalScrollBar()->isVisible());
    ASSERT_TRUE(window->VerticalScrollBar()->isVisible());
    // The scroll ranges settle only after layout, so the test polls until each maximum equals the
    // canvas size minus the viewport size.
    ASSERT_TRUE(WaitUntil([&] {
        return window->HorizontalScrollBar()->maximum() == 1200 - Panel()->width() &&
               window->VerticalScrollBar()->maximum() == 800 - Panel()->height();
    }));

    // At the start the top-left of the canvas shows: image column 0, the top row (199).
    QImage picture = GrabPanel(Panel());
    // Grab (0, 0) is the top-left of the canvas, image column 0 and row 199. Grab (5, 3) is canvas
    // column 5, which is image column 1 at zoom 4.
    EXPECT_TRUE(PixelIs(picture, 0, 0, IndexColour(100 * 0 + 199)));
    EXPECT_TRUE(PixelIs(picture, 5, 3, IndexColour(100 * 1 + 199)));

    // Scrolled to the far corner: the last canvas pixel (image pixel 299, row 0) is the last one shown.
    window->HorizontalScrollBar()->setValue(window->HorizontalScrollBar()->maximum());
    window->VerticalScrollBar()->setValue(window->VerticalScrollBar()->maximum());
    picture = GrabPanel(Panel());
    const int vw = Panel()->width();
    const int vh = Panel()->height();
    EXPECT_TRUE(PixelIs(picture, vw - 1, vh - 1, IndexColour(100 * 299 + 0)));
    // Viewport pixel (0, 0) is canvas pixel (hmax, vmax).
    const int cx = window->HorizontalScrollBar()->value();
    const int cy = window->VerticalScrollBar()->value();
    // cx / 4 is the image column, and canvas row cy counted down from the top is image row 199 -
    // cy / 4.
    EXPECT_TRUE(PixelIs(picture, 0, 0, IndexColour(100 * (cx / 4) + (199 - cy / 4))));

    // The read-out uses canvas pixels too.
    MoveTo(Panel(), QPoint(vw - 1, vh - 1));
    ASSERT_FALSE(host.statusTexts.empty());
    // At full scroll the bottom-right viewport pixel is canvas (1199, 799), which is image (299,
    // 0), whose value is 100 x 299 = 29900.
    EXPECT_EQ(host.statusTexts.back().toStdString(), "Frame 1: X=299, Y=0, Value: 29900");
}

TEST_F(ImageWindowTest, PointerReadOutNamesThePixelTheViewShowsUnderIt)
{
    // Every pixel has its own colour: the view read back tells which image pixel each screen
    // pixel shows, and the read-out at that pointer position must name the same one.
    constexpr int W = 240, H = 150;
    // 1 + x + W y is unique for every pixel and stays at most 240 x 150 = 36000, so each value can
    // be decoded back from its index colour.
    Make(W, H, [](int x, int y) { return 1 + x + W * y; });
    // At the two larger zooms the canvas outgrows this window, which brings scrolling into play;
    // at 0.44 the whole canvas fits.
    window->resize(720, 520);
    QApplication::processEvents();
    // Non-integer zooms, one below 1 and two above, so image pixel edges fall between screen
    // pixels.
    for (const double zoom : {0.44, 4.39, 14.66}) {
        window->SetZoom(zoom);
        window->RenderImage();
        QApplication::processEvents();
        for (const bool scrolled : {false, true}) {
            QScrollBar *h = window->HorizontalScrollBar();
            QScrollBar *v = window->VerticalScrollBar();
            if (scrolled && !h->isVisible() && !v->isVisible())
                continue; // the whole canvas is in the view
            h->setValue(scrolled ? h->maximum() / 3 + 1 : 0);
            v->setValue(scrolled ? v->maximum() / 2 + 1 : 0);
            const QImage picture = GrabPanel(Panel());
            // xs and ys are the part of the canvas the viewport shows, so every probe lands on a
            // pixel that shows an image pixel.
            const int xs = std::min(Panel()->width(), window->PanelWidth() - h->value());
            const int ys = std::min(Panel()->height(), window->PanelHeight() - v->value());
            ASSERT_GT(xs, 20);
            ASSERT_GT(ys, 20);
            // Probes a whole row and a whole column, which crosses every pixel boundary on both
            // axes. It adds a spread of points stepping 7 across and 5 down, wrapped to the
            // visible size.
            std::vector<QPoint> sweep;
            for (int x = 0; x < xs; ++x)
                sweep.emplace_back(x, ys / 2);
            for (int y = 0; y < ys; ++y)
                sweep.emplace_back(xs / 3, y);
            for (int i = 0; i < std::max(xs, ys); ++i)
                sweep.emplace_back(i * 7 % xs, i * 5 % ys);
            int wrong = 0;
            std::string first;
            for (const QPoint &at : sweep) {
                const QRgb shown = picture.pixel(at);
                // Red holds v >> 8 and blue holds v & 255, so together they rebuild the index.
                // With gain 1 and offset 0 that index is the pixel value; green is not needed.
                const int value = (qRed(shown) << 8) | qBlue(shown);
                // Inverts value = 1 + x + W y: x = (value - 1) % W and y = (value - 1) / W. For
                // example, value 482 gives x 1 and y 2.
                const std::string expected = "Frame 1: X=" + std::to_string((value - 1) % W) +
                                             ", Y=" + std::to_string((value - 1) / W) +
                                             ", Value: " + std::to_string(value);
                MoveTo(Panel(), at);
                const std::string read = host.statusTexts.back().toStdString();
                // Every mismatch is counted in wrong, but only the first is described, which keeps
                // the failure message short.
                if (read != expected && wrong++ == 0)
                    first = "at (" + std::to_string(at.x()) + ", " + std::to_string(at.y()) +
                            ") the view shows " + expected + ", the read-out says " + read;
            }
            EXPECT_EQ(wrong, 0) << "zoom " << zoom << (scrolled ? ", scrolled: " : ": ") << first << " ("
                                << sweep.size() << " positions)";
        }
    }
}

TEST_F(ImageWindowTest, RenderCacheIsPerWindowAndFollowsThePixels)
{
    Make(2, 1, [](int x, int) { return 1000 + 1000 * x; });
    window->RenderImage();
    // RenderCount rises only when the display buffer is rebuilt. The steps below show a rebuild
    // for changed pixels, a dirty palette and a change of log scale, but not for a change of zoom.
    EXPECT_EQ(window->RenderCount(), 1);
    window->SetZoom(2.0); // zoom alone needs no new display buffer
    window->RenderImage();
    EXPECT_EQ(window->RenderCount(), 1);

    // Pixels changed with the same levels (an undo, an equalization): the window shows them.
    window->Image().Rows[0][0] = 7000;
    window->RenderImage();
    EXPECT_EQ(window->RenderCount(), 2);
    QImage picture = GrabPanel(Panel());
    // At zoom 2, image row 0 is at the bottom of the canvas, which is grab row PanelHeight() - 1.
    EXPECT_TRUE(PixelIs(picture, 0, window->PanelHeight() - 1, IndexColour(7000)));

    window->Image().Palette.Dirty = 1;
    window->RenderImage();
    EXPECT_EQ(window->RenderCount(), 3);
    EXPECT_EQ(window->ConstImage().Palette.Dirty, 0);

    CurrentSettings().LogDisplayScale = true;
    window->RenderImage();
    EXPECT_EQ(window->RenderCount(), 4);

    // A second window with the same levels and a clean palette still renders its own pixels.
    CurrentSettings().LogDisplayScale = false;
    FakeImageWindowHost otherHost;
    // The arguments are (host, height, width): 1 row and 2 columns, matching Allocate(2, 1, 1).
    QPointer<TChild> other = new TChild(&otherHost, 1, 2);
    other->Image().Allocate(2, 1, 1);
    other->Image().Rows[0][0] = 3000;
    other->Image().Rows[0][1] = 5000;
    SetIndexPalette(other->Image().Palette);
    // Dirty is cleared by hand, so only this window's own fresh pixels can call for a render. It
    // must still render once rather than show the first window's buffer.
    other->Image().Palette.Dirty = 0;
    ASSERT_TRUE(ShowAndWait(other));
    // The first window renders just before, so a buffer shared between windows would hold its
    // pixels.
    window->RenderImage();
    other->RenderImage();
    EXPECT_EQ(other->RenderCount(), 1);
    picture = GrabPanel(other->OpenGLPanel());
    EXPECT_TRUE(PixelIs(picture, 0, 0, IndexColour(3000)));
    EXPECT_TRUE(PixelIs(picture, 1, 0, IndexColour(5000)));
    // Deleted here, since TearDown handles only the fixture window.
    delete other.data();
}

TEST_F(ImageWindowTest, ReallocatedImageIsRenderedBeforeItIsShown)
{
    Make(2, 2, [](int, int) { return 4000; });
    window->RenderImage();
    // A crop to another size gives fresh buffers; the next render must fill them.
    ImageData &image = window->Image();
    image.Allocate(3, 1, 1);
    image.Rows[0][0] = 100;
    image.Rows[0][1] = 200;
    image.Rows[0][2] = 300;
    window->RenderImage();
    EXPECT_EQ(window->BaseWidth(), 3);
    EXPECT_EQ(window->BaseHeight(), 1);
    const QImage picture = GrabPanel(Panel());
    EXPECT_TRUE(PixelIs(picture, 0, 0, IndexColour(100)));
    EXPECT_TRUE(PixelIs(picture, 2, 0, IndexColour(300)));
    // Grab row 1 lies below the one-row canvas.
    EXPECT_TRUE(PixelIs(picture, 0, 1, Background()));

    // Freed: the old picture is not shown any more.
    window->Image().Free();
    window->RenderImage();
    const QImage cleared = GrabPanel(Panel());
    // Unlike a drawn image, a freed one leaves the whole grab black, including where the window
    // background would otherwise show.
    EXPECT_EQ(korvi::test::CountPixels(cleared, Black), cleared.width() * cleared.height());
}

TEST_F(ImageWindowTest, FirstRenderKeepsTheConstructorSize)
{
    window = new TChild(&host, 2, 3);
    window->Image().Allocate(5, 4, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            window->Image().Rows[y][x] = static_cast<std::uint16_t>(300 * (x + 5 * y));
    SetIndexPalette(window->Image().Palette);
    ASSERT_TRUE(ShowAndWait(window));
    // The window was built with a 3 x 2 size, (host, 2, 3), and the image is 5 x 4. The first
    // render keeps the constructor's size, and only the second one takes the image's size.
    window->RenderImage();
    EXPECT_EQ(window->PanelWidth(), 3);
    EXPECT_EQ(window->PanelHeight(), 2);
    window->RenderImage();
    EXPECT_EQ(window->PanelWidth(), 5);
    EXPECT_EQ(window->PanelHeight(), 4);
}

// There is no Allocate, so the window has no pixels at all.
TEST_F(ImageWindowTest, EmptyImagePaintsBlackWithoutCrashing)
{
    window = new TChild(&host, 10, 10);
    ASSERT_TRUE(ShowAndWait(window));
    window->RenderImage();
    const QImage picture = GrabPanel(Panel());
    EXPECT_EQ(korvi::test::CountPixels(picture, Black), picture.width() * picture.height());
    MoveTo(Panel(), QPoint(3, 3));
    // With no pixels every position counts as excluded, and the read-out gives 0, 0 at canvas (3,
    // 3).
    EXPECT_EQ(host.statusTexts.back().toStdString(), "X=0, Y=0, Excluded pixel.");
    window->FitToWindow(); // no pixels: no division by zero
    EXPECT_TRUE(std::isfinite(window->Zoom()));
    EXPECT_GE(window->Zoom(), MinimumZoom);
}

TEST_F(ImageWindowTest, PointerReadOutAndMagnifier)
{
    Make(4, 3, Ramp, 2);
    window->SetZoom(2.0);
    // CurrentFrame counts from 0 and the read-out from 1, so frame index 1 is reported as Frame 2
    // and holds Ramp + 7.
    window->Image().CurrentFrame = 1;
    window->RenderImage();
    // In horizontal mode each move draws a cross-section along the pointer's image row, from x 0
    // to x 4, the image width.
    host.mode = CrossSectionMode::Horizontal;

    MoveTo(Panel(), QPoint(3, 0)); // canvas (3, 0): image column 1, top row 2
    ASSERT_FALSE(host.statusTexts.empty());
    EXPECT_EQ(host.statusTexts.back().toStdString(),
              "Frame 2: X=1, Y=2, Value: " + std::to_string(Ramp(1, 2) + 7));
    // The magnifier receives image coordinates, not canvas ones.
    ASSERT_FALSE(host.magnifierPoints.empty());
    EXPECT_EQ(host.magnifierPoints.back(), std::make_pair(1, 2));
    ASSERT_FALSE(host.crossSections.empty());
    EXPECT_EQ(host.crossSections.back().x0, 0);
    EXPECT_EQ(host.crossSections.back().y0, 2);
    EXPECT_EQ(host.crossSections.back().x1, 4);
    EXPECT_EQ(host.crossSections.back().y1, 2);

    MoveTo(Panel(), QPoint(7, 5)); // the last canvas pixel: image (3, 0)
    EXPECT_EQ(host.statusTexts.back().toStdString(),
              "Frame 2: X=3, Y=0, Value: " + std::to_string(Ramp(3, 0) + 7));

    MoveTo(Panel(), QPoint(9, 1)); // right of the canvas
    // At zoom 2, canvas (9, 1) maps to column 4, one past the last column, and row 2. Below the
    // canvas the row reads -1.
    EXPECT_EQ(host.statusTexts.back().toStdString(), "X=4, Y=2, Excluded pixel.");
    MoveTo(Panel(), QPoint(2, 6)); // below the canvas
    EXPECT_EQ(host.statusTexts.back().toStdString(), "X=1, Y=-1, Excluded pixel.");

    host.mode = CrossSectionMode::Vertical;
    // In vertical mode the line runs down column 2, with x0 = x1. It ends at y 3, the image
    // height, as the horizontal line ended at the width, 4.
    MoveTo(Panel(), QPoint(5, 3)); // image (2, 1)
    EXPECT_EQ(host.crossSections.back().x0, 2);
    EXPECT_EQ(host.crossSections.back().x1, 2);
    EXPECT_EQ(host.crossSections.back().y1, 3);

    // An inactive window still writes a read-out, which only says it is inactive, and it stops
    // feeding the magnifier.
    host.active = false;
    const std::size_t points = host.magnifierPoints.size();
    MoveTo(Panel(), QPoint(1, 1));
    EXPECT_EQ(host.statusTexts.back().toStdString(), "Inactive window.");
    EXPECT_EQ(host.magnifierPoints.size(), points);
}

TEST_F(ImageWindowTest, CursorPatchIsReadAroundThePointer)
{
    // Values 2560 and 51200 are indices with red 10 and 200. The two halves meet between canvas
    // columns 29 and 30.
    Make(60, 40, [](int x, int) { return x < 30 ? 256 * 10 : 256 * 200; });
    window->RenderImage();
    // Pointer at canvas (30, 20): the 32 x 12 block starts 15 to the left, at column 15.
    MoveTo(Panel(), QPoint(30, 20));
    ASSERT_TRUE(WaitUntil([&] { return host.magnifierRepaints > 0; }));
    const std::uint8_t *patch = window->CursorPatch();
    // Patch column 14 is canvas column 29 (left half), column 15 is canvas column 30 (right half).
    EXPECT_EQ(patch[4 * 14], 10);
    EXPECT_EQ(patch[4 * 15], 200);
    EXPECT_EQ(patch[4 * 14 + 1], 245);
}

TEST_F(ImageWindowTest, DragSelectsImagePixelsOrderedAndClamped)
{
    Make(20, 10, [](int, int) { return 256 * 40; });
    window->SetZoom(2.0);
    window->RenderImage();
    // From canvas (30, 4) to (6, 15): image x 15 -> 3, y (19 - 4) x 10 / 20 = 7 -> (19 - 15) / 2 = 2.
    Drag(Panel(), QPoint(30, 4), QPoint(6, 15));
    const ImageData &image = window->ConstImage();
    EXPECT_TRUE(image.SelectionShown);
    // The corners come out ordered, low x and y first, whichever way the drag went.
    EXPECT_EQ(SelectionOf(image), (ImageSelection{3, 2, 15, 7}));

    // Dragged beyond the canvas: clamped to the image.
    Drag(Panel(), QPoint(2, 2), QPoint(300, 200));
    // Canvas y 2 gives (19 - 2) x 10 / 20 = 8, and y 200 falls below the canvas and clamps to 0.
    // Canvas x 300 clamps to column 19.
    EXPECT_EQ(SelectionOf(image), (ImageSelection{1, 0, 19, 8}));

    // A click, or a drag along one row, removes the selection.
    Drag(Panel(), QPoint(10, 10), QPoint(11, 11));
    // Canvas (10, 10) and (11, 11) both map to image pixel (5, 4), so the drag selects a single
    // pixel.
    EXPECT_FALSE(image.SelectionShown);
    Drag(Panel(), QPoint(2, 2), QPoint(300, 200));
    // Canvas rows 6 and 7 map to (19 - 6) x 10 / 20 = 6 and (19 - 7) x 10 / 20 = 6, so this drag
    // spans a single row.
    Drag(Panel(), QPoint(4, 6), QPoint(30, 7));
    EXPECT_FALSE(image.SelectionShown);
}

TEST_F(ImageWindowTest, DoubleClickDrawsALineOrderedByX)
{
    Make(20, 10, [](int, int) { return 256 * 40; });
    window->SetZoom(2.0);
    window->RenderImage();
    // With the cross-section shown, the finished line is drawn there.
    host.crossSectionVisible = true;
    SendMouse(Panel(), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(30, 16));
    SendMouse(Panel(), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(30, 16));
    // Press, release, then a double-click at one point starts a line rather than a rectangle; the
    // move and release that follow finish it.
    SendMouse(Panel(), QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(30, 16));
    MoveTo(Panel(), QPoint(4, 2), Qt::LeftButton);
    SendMouse(Panel(), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(4, 2));
    const ImageData &image = window->ConstImage();
    // Press (15, 1), release (2, 8): the end points swap so x rises, y follows its point.
    EXPECT_TRUE(image.SelectionShown);
    EXPECT_EQ(SelectionOf(image), (ImageSelection{2, 8, 15, 1}));
    EXPECT_FALSE(image.SelectionIsLine); // cleared on release
    EXPECT_TRUE(window->LineSelectionShown());
    // The press, move and release produce exactly one draw, and it carries the swapped end points.
    ASSERT_EQ(host.crossSections.size(), 1u);
    EXPECT_EQ(host.crossSections[0].x0, 2);
    EXPECT_EQ(host.crossSections[0].y0, 8);
    EXPECT_EQ(host.crossSections[0].y1, 1);

    // A vertical line (press and release in one column) survives, unlike a rectangle.
    SendMouse(Panel(), QEvent::MouseButtonDblClick, Qt::LeftButton, QPoint(10, 2));
    MoveTo(Panel(), QPoint(10, 18), Qt::LeftButton);
    SendMouse(Panel(), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(10, 18));
    EXPECT_TRUE(image.SelectionShown);
    // Canvas x 10 at zoom 2 is column 5 at both ends of the line.
    EXPECT_EQ(image.SelX0, 5);
    EXPECT_EQ(image.SelX1, 5);

    // A rectangle afterwards is no line.
    Drag(Panel(), QPoint(2, 2), QPoint(20, 12));
    EXPECT_TRUE(image.SelectionShown);
    EXPECT_FALSE(window->LineSelectionShown());
}

TEST_F(ImageWindowTest, RubberBandIsADottedCyanLoopWhileDragging)
{
    Make(40, 20, [](int, int) { return 256 * 40; });
    window->SetZoom(2.0);
    window->RenderImage();
    QImage picture = GrabPanel(Panel());
    EXPECT_EQ(korvi::test::CountPixels(picture, Cyan), 0);

    SendMouse(Panel(), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(10, 6));
    picture = GrabPanel(Panel());
    EXPECT_EQ(korvi::test::CountPixels(picture, Cyan), 0) << "nothing before the pointer moves";

    MoveTo(Panel(), QPoint(50, 26), Qt::LeftButton);
    picture = GrabPanel(Panel());
    // Counts pure cyan pixels, ignoring alpha, along a row or column span that includes both ends.
    auto cyanInRow = [&](int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x <= x1; ++x)
            n += (picture.pixel(x, y) & 0xFFFFFFu) == 0x00FFFFu;
        return n;
    };
    auto cyanInColumn = [&](int x, int y0, int y1) {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            n += (picture.pixel(x, y) & 0xFFFFFFu) == 0x00FFFFu;
        return n;
    };
    // Stippled (factor 2, pattern 0xAAAA): every edge is dotted, never solid, never missing.
    for (const int n : {cyanInRow(6, 10, 50), cyanInRow(26, 10, 50)}) {
        // The top and bottom edges span x 10 to 50, 41 pixels; a dotted line lights about half of
        // them, hence 10 to 25.
        EXPECT_GE(n, 10);
        EXPECT_LE(n, 25);
    }
    for (const int n : {cyanInColumn(10, 6, 26), cyanInColumn(50, 6, 26)}) {
        // The sides span y 6 to 26, 21 pixels, and again about half are lit.
        EXPECT_GE(n, 4);
        EXPECT_LE(n, 13);
    }
    EXPECT_EQ(cyanInRow(16, 12, 48), 0) << "the inside is left as it was";
    EXPECT_TRUE(PixelIs(picture, 30, 16, IndexColour(256 * 40)));
    // The total equals both full rows plus the side columns without their corner rows 6 and 26, so
    // no cyan appears anywhere else.
    EXPECT_EQ(korvi::test::CountPixels(picture, Cyan), cyanInRow(6, 10, 50) + cyanInRow(26, 10, 50) +
                                                           cyanInColumn(10, 7, 25) + cyanInColumn(50, 7, 25));

    // Released: the selection stays outlined; a click removes it and its outline.
    SendMouse(Panel(), QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(50, 26));
    picture = GrabPanel(Panel());
    EXPECT_GT(korvi::test::CountPixels(picture, Cyan), 40);
    Drag(Panel(), QPoint(20, 20), QPoint(20, 20));
    picture = GrabPanel(Panel());
    EXPECT_EQ(korvi::test::CountPixels(picture, Cyan), 0);
}

TEST_F(ImageWindowTest, SelectionBecomesCaptureCoordinatesOnlyWhenAtLeastTwoByTwo)
{
    Make(20, 10, [](int, int) { return 256 * 40; });
    window->RenderImage();
    Settings &settings = CurrentSettings();
    // The imaging camera's four entries get marker values 11 to 14. Slot 1's XLO of 99 checks that
    // no other entry changes.
    settings.XLO[ImagingCamera] = 11;
    settings.XHI[ImagingCamera] = 12;
    settings.YLO[ImagingCamera] = 13;
    settings.YHI[ImagingCamera] = 14;
    settings.XLO[1] = 99;

    ImageData &image = window->Image();
    image.SelX0 = 4, image.SelX1 = 4, image.SelY0 = 1, image.SelY1 = 8; // 1 x 8
    // A 1 x 8 selection is too narrow, so neither the settings nor the host's spin edits change.
    window->SetCaptureCoordClick();
    EXPECT_EQ(settings.XLO[ImagingCamera], 11);
    EXPECT_EQ(settings.YHI[ImagingCamera], 14);
    EXPECT_TRUE(host.captureEdits.empty());

    image.SelX0 = 5, image.SelX1 = 6, image.SelY0 = 8, image.SelY1 = 7; // 2 x 2, rows reversed
    // Ctrl+C sent to the window triggers the same command as the menu item.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(window, &press);
    QApplication::sendEvent(window, &release);
    // The rows 8 and 7 come out ordered, as 7 to 8.
    EXPECT_EQ(settings.XLO[ImagingCamera], 5);
    EXPECT_EQ(settings.XHI[ImagingCamera], 6);
    EXPECT_EQ(settings.YLO[ImagingCamera], 7);
    EXPECT_EQ(settings.YHI[ImagingCamera], 8);
    EXPECT_EQ(settings.XLO[1], 99);
    ASSERT_EQ(host.captureEdits.size(), 1u);
    EXPECT_EQ(host.captureEdits[0], (std::vector<int>{5, 6, 7, 8}));
    EXPECT_EQ(SettingsBackup().XLO[ImagingCamera], 11); // the settings before the change

    // A stale selection larger than the image is clamped before it is used.
    image.SelX0 = -3, image.SelX1 = 500, image.SelY0 = 2, image.SelY1 = 70;
    window->SetCaptureCoordClick();
    // -3 clamps to 0, 500 to 19 (width - 1), and 70 to 9 (height - 1).
    EXPECT_EQ(settings.XLO[ImagingCamera], 0);
    EXPECT_EQ(settings.XHI[ImagingCamera], 19);
    EXPECT_EQ(settings.YHI[ImagingCamera], 9);
}

TEST_F(ImageWindowTest, DraggedSelectionBecomesTheCaptureSubFrame)
{
    Make(20, 10, [](int, int) { return 256 * 40; });
    window->SetZoom(2.0);
    window->RenderImage();
    // Canvas (13, 15) to (4, 4) at zoom 2: columns 6 and 2, rows (19 - 15) x 10 / 20 = 2 and
    // (19 - 4) x 10 / 20 = 7, counted from the bottom.
    Drag(Panel(), QPoint(13, 15), QPoint(4, 4));
    // The pop-up action is found by its object name and triggered, as a menu pick would trigger
    // it.
    QAction *item = window->PopupMenu()->findChild<QAction *>(QStringLiteral("SetCaptureCoordinates"));
    ASSERT_NE(item, nullptr);
    item->trigger();
    const Settings &settings = CurrentSettings();
    EXPECT_EQ(settings.XLO[ImagingCamera], 2);
    EXPECT_EQ(settings.XHI[ImagingCamera], 6);
    EXPECT_EQ(settings.YLO[ImagingCamera], 2);
    EXPECT_EQ(settings.YHI[ImagingCamera], 7);
    ASSERT_EQ(host.captureEdits.size(), 1u);
    // The host's spin edits get the same four values, in xLo, xHi, yLo, yHi order.
    EXPECT_EQ(host.captureEdits[0], (std::vector<int>{2, 6, 2, 7}));
}

TEST_F(ImageWindowTest, ZoomIsClampedAndSetsTheCanvas)
{
    Make(10, 8, [](int, int) { return 1000; });
    // The canvas is the image size times the zoom: 10 x 1.5 = 15 and 8 x 1.5 = 12.
    window->SetZoom(1.5);
    window->RenderImage();
    EXPECT_EQ(window->PanelWidth(), 15);
    EXPECT_EQ(window->PanelHeight(), 12);
    // 1.5 x 2 / 3 returns the zoom to 1, which brings the canvas width back to 10.
    window->SetZoom(window->Zoom() * 2.0 / 3.0);
    window->RenderImage();
    EXPECT_EQ(window->PanelWidth(), 10);

    // A zoom of 0 clamps up to MinimumZoom, where the whole 10 x 8 image maps to a single canvas
    // pixel.
    window->SetZoom(0.0);
    EXPECT_DOUBLE_EQ(window->Zoom(), MinimumZoom);
    window->RenderImage();
    EXPECT_EQ(window->PanelWidth(), 1);
    MoveTo(Panel(), QPoint(0, 0)); // the one canvas pixel shows the image's centre pixel
    EXPECT_EQ(host.statusTexts.back().toStdString(), "Frame 1: X=5, Y=4, Value: 1000");
    // NaN falls back to 1, not to either limit.
    window->SetZoom(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(window->Zoom(), 1.0);
    window->SetZoom(1e9);
    EXPECT_DOUBLE_EQ(window->Zoom(), MaximumZoom);
    // A negative zoom clamps up to the minimum, as 0 does.
    window->SetZoom(-2.0);
    EXPECT_DOUBLE_EQ(window->Zoom(), MinimumZoom);
}

TEST_F(ImageWindowTest, FitToWindowUsesTheLimitingSide)
{
    Make(100, 50, [](int, int) { return 1000; });
    window->FitToWindow();
    const QSize client = window->widget()->size();
    // The side that runs out first decides. Example: for a 640 x 400 client, 50 / 100 = 0.5 is not
    // above 400 / 640 = 0.625, so zoom = 640 / 100 = 6.4 and the canvas is 640 x 320.
    const double expected = 50.0 / 100.0 > double(client.height()) / client.width() ? client.height() / 50.0
                                                                                    : client.width() / 100.0;
    EXPECT_FLOAT_EQ(window->Zoom(), static_cast<float>(expected));
    window->RenderImage();
    EXPECT_LE(window->PanelWidth(), client.width());
    EXPECT_LE(window->PanelHeight(), client.height());
}

TEST_F(ImageWindowTest, InAnMdiAreaFitMaximisesAndActivationReachesTheHost)
{
    QMdiArea area;
    area.resize(900, 700);
    ASSERT_TRUE(ShowAndWait(&area));
    // Each child fills its image with 5000, joins the area and is shown; the host counts
    // activations through ImageWindowActivated.
    auto make = [&](int width, int height) {
        auto *child = new TChild(&host, height, width);
        child->Image().Allocate(width, height, 1);
        child->Image().Rows.Fill(5000);
        area.addSubWindow(child);
        child->show();
        return child;
    };
    QPointer<TChild> first = make(100, 50);
    QPointer<TChild> second = make(40, 60);
    area.setActiveSubWindow(first);
    // Activation arrives through events, so the test polls the host's count rather than reading it
    // at once.
    ASSERT_TRUE(WaitUntil([&] { return host.activations >= 1; }));
    const int before = host.activations;
    area.setActiveSubWindow(second);
    ASSERT_TRUE(WaitUntil([&] { return host.activations > before; }));

    // One call, as the host makes it: the zoom comes from the maximised client area at once.
    second->FitToWindow();
    EXPECT_TRUE(second->isMaximized());
    const QSize client = second->widget()->size();
    EXPECT_GT(client.width(), 640);
    // 60 / 40 against the client's height / width: the taller side limits.
    const double expected = 60.0 / 40.0 > double(client.height()) / client.width() ? client.height() / 60.0
                                                                                   : client.width() / 40.0;
    EXPECT_FLOAT_EQ(second->Zoom(), static_cast<float>(expected));
    second->RenderImage();
    EXPECT_LE(second->PanelHeight(), client.height());
    // The fitted canvas lies inside the client, so neither scroll bar shows.
    EXPECT_FALSE(second->HorizontalScrollBar()->isVisible());
    EXPECT_FALSE(second->VerticalScrollBar()->isVisible());
    delete first.data();
    delete second.data();
}

TEST_F(ImageWindowTest, FittedPictureOfAnotherAspectLeavesTheWorkspaceBackgroundBelowIt)
{
    QMdiArea area;
    const QRgb workspace = qRgb(30, 60, 90);
    // The band below the canvas is compared against this workspace colour.
    area.setBackground(QColor(workspace));
    area.resize(900, 700);
    ASSERT_TRUE(ShowAndWait(&area));
    // 300 x 100, wider than the client: fitted by width, the canvas ends well above the view's bottom.
    window = new TChild(&host, 100, 300);
    ImageData &image = window->Image();
    image.Allocate(300, 100, 1);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            image.Rows[y][x] = static_cast<std::uint16_t>(100 * x + y);
    SetIndexPalette(image.Palette);
    area.addSubWindow(window);
    window->show();
    window->FitToWindow();
    window->RenderImage();
    // Polled until layout has shown the panel and made it more than 300 rows tall.
    ASSERT_TRUE(WaitUntil([&] { return Panel()->isVisible() && Panel()->height() > 300; }));
    const int vw = Panel()->width();
    const int vh = Panel()->height();
    const int ch = window->PanelHeight();
    // Fitted by width, the canvas spans the panel exactly from side to side.
    ASSERT_EQ(window->PanelWidth(), vw);
    ASSERT_LT(ch, vh - 50);

    const QImage picture = GrabPanel(Panel());
    const double zoom = window->Zoom();
    // The canvas' lowest row shows image row 0; every pixel of the band below reads back as the
    // workspace's background.
    EXPECT_TRUE(PixelIs(picture, vw / 2, ch - 1, IndexColour(100 * int((vw / 2 + 0.5) / zoom))));
    const QRect band(0, ch, vw, vh - ch);
    int background = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            background += (picture.pixel(x, y) & 0xFFFFFFu) == (workspace & 0xFFFFFFu);
    EXPECT_EQ(background, band.width() * band.height());

    // The pointer over the centre of image pixel (120, 10) reads out that pixel, which is what the
    // view shows under it.
    const QPoint at(int((120 + 0.5) * zoom), ch - 1 - int((10 + 0.5) * zoom));
    EXPECT_TRUE(PixelIs(picture, at.x(), at.y(), IndexColour(100 * 120 + 10)));
    MoveTo(Panel(), at);
    ASSERT_FALSE(host.statusTexts.empty());
    EXPECT_EQ(host.statusTexts.back().toStdString(), "Frame 1: X=120, Y=10, Value: 12010");
    EXPECT_EQ(host.magnifierPoints.back(), std::make_pair(120, 10));
    // In the band the read-out says so.
    MoveTo(Panel(), QPoint(at.x(), ch + 20));
    EXPECT_NE(host.statusTexts.back().toStdString().find("Excluded pixel."), std::string::npos);
    // Deleted here, before the QMdiArea on the stack is destroyed; TearDown then finds the
    // QPointer null.
    delete window.data();
}

TEST_F(ImageWindowTest, AttachToWindowMenu)
{
    Make(4, 4, [](int, int) { return 1000; });
    // A zoom and a shown selection set beforehand reveal what attaching resets.
    window->Image().Zoom = 3.0f;
    window->Image().SelectionShown = true;
    window->AttachToWindowMenu();
    // Tag takes the image's TimeStamp, 1234.
    EXPECT_EQ(window->Tag(), 1234);
    EXPECT_EQ(window->windowTitle().toStdString(), "/data/night.1/m31.kvr");
    EXPECT_FLOAT_EQ(window->Zoom(), 1.0f);
    EXPECT_FALSE(window->ConstImage().SelectionShown);
    EXPECT_EQ(host.limitCalls, 1);
    ASSERT_EQ(host.menuItems.size(), 1u);
    // The menu caption is only the last part of the file name.
    EXPECT_EQ(host.menuItems[0].first.toStdString(), "m31.kvr");
    // The menu item's tag, 1239, is five above the window's Tag; the close test expects the same
    // 1239 to be removed.
    EXPECT_EQ(host.menuItems[0].second, 1239);
}

TEST_F(ImageWindowTest, PopupMenuCommands)
{
    Make(20, 10, [](int, int) { return 1000; });
    window->RenderImage();
    ImageData &image = window->Image();
    // The corners are reversed: x runs from 12 to 3 and y from 9 to 2.
    image.SelX0 = 12, image.SelY0 = 9, image.SelX1 = 3, image.SelY1 = 2;
    auto trigger = [&](const char *name) {
        QAction *action = window->PopupMenu()->findChild<QAction *>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    };
    // Eight items in this order. The captions keep their '&' accelerator marks, and the horizontal
    // item keeps its trailing space.
    const QList<QAction *> items = window->PopupMenu()->actions();
    const char *const captions[] = {"Set capture &coordinates",
                                    "&Trim to selected",
                                    "Show cross-section for selected",
                                    "Show horizontal cross-section ",
                                    "Show vertical cross-section",
                                    "Hide cross-sections",
                                    "Show focus data",
                                    "Show &stats for selected"};
    ASSERT_EQ(items.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(items[i]->text().toStdString(), captions[i]) << "item " << i;
    EXPECT_EQ(items[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    EXPECT_EQ(items[7]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));

    // The custom cross-section runs between the ordered selection corners (3, 2) and (12, 9).
    trigger("CrossSectionSelected");
    ASSERT_EQ(host.shownModes.size(), 1u);
    EXPECT_EQ(host.shownModes[0], CrossSectionMode::Custom);
    ASSERT_EQ(host.crossSections.size(), 1u);
    EXPECT_EQ(host.crossSections[0].x0, 3);
    EXPECT_EQ(host.crossSections[0].y0, 2);
    EXPECT_EQ(host.crossSections[0].x1, 12);
    EXPECT_EQ(host.crossSections[0].y1, 9);

    // From the menu, the horizontal line ends at (19, 0) and the vertical line at (0, 9), one less
    // than the width and height.
    trigger("CrossSectionHorizontal");
    EXPECT_EQ(host.shownModes.back(), CrossSectionMode::Horizontal);
    EXPECT_EQ(host.crossSections.back().x1, 19);
    EXPECT_EQ(host.crossSections.back().y1, 0);
    trigger("CrossSectionVertical");
    EXPECT_EQ(host.shownModes.back(), CrossSectionMode::Vertical);
    EXPECT_EQ(host.crossSections.back().x1, 0);
    EXPECT_EQ(host.crossSections.back().y1, 9);
    trigger("HideCrossSections");
    EXPECT_EQ(host.hideClicks, 1);
    trigger("ShowFocusData");
    EXPECT_EQ(host.focusClicks, 1);
    trigger("TrimToSelected");
    EXPECT_EQ(host.trimClicks, 1);
    // The host reads an ordered selection.
    EXPECT_EQ(image.SelX0, 3);
    EXPECT_EQ(image.SelY1, 9);
    trigger("ShowStatsForSelected");
    EXPECT_EQ(host.statsClicks, 1);
    // The keys reach the window from the panel, which has the focus after a click.
    QTest::keyClick(Panel(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(host.statsClicks, 2);

    // A right-button press opens the pop-up, which is then closed so no menu stays open.
    SendMouse(Panel(), QEvent::MouseButtonPress, Qt::RightButton, QPoint(5, 5));
    EXPECT_TRUE(WaitUntil([&] { return window->PopupMenu()->isVisible(); }));
    window->PopupMenu()->close();
}

TEST_F(ImageWindowTest, SaveViewBitmapWritesTheDisplayedPicture)
{
    korvi::test::TempDir dir;
    // Values of 256 x (10x + 100y) give indices whose high byte is 10x + 100y and whose low byte
    // is 0. Their colours are red 10x + 100y, green 255 minus that, and blue 0.
    Make(3, 2, [](int x, int y) { return 256 * (10 * x + 100 * y); });
    window->SetZoom(3.0);
    window->RenderImage();
    const std::string path = dir.file("view.bmp");
    // Zoom 3 does not affect the file, which holds one pixel per image pixel.
    ASSERT_TRUE(window->SaveViewBitmap(path));
    const std::string bytes = korvi::test::ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 54u);
    // Reads a 32-bit little-endian field, the byte order of BMP header fields.
    auto u32 = [&](int at) {
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(u32(18), 3u);                 // image width, not the zoomed canvas
    EXPECT_EQ(u32(22), 2u);                 // height, positive: rows stored bottom-up
    EXPECT_EQ(std::uint8_t(bytes[28]), 24); // bits per pixel
    // The pixel data's offset, read from the header field at byte 10.
    const std::uint32_t data = u32(10);
    const int stride = 12; // 3 x 3 bytes padded to 4
    // The file ends right after the two padded rows.
    ASSERT_EQ(bytes.size(), data + 2 * stride);
    for (int row = 0; row < 2; ++row) // the first stored row is the bottom of the picture: image row 0
        for (int x = 0; x < 3; ++x) {
            const QRgb c = IndexColour(256 * (10 * x + 100 * row));
            const std::size_t at = data + row * stride + 3 * x;
            // Each stored pixel is written blue, green, red.
            EXPECT_EQ(std::uint8_t(bytes[at]), qBlue(c));
            EXPECT_EQ(std::uint8_t(bytes[at + 1]), qGreen(c));
            EXPECT_EQ(std::uint8_t(bytes[at + 2]), qRed(c));
        }

    // A missing folder makes the save fail, and no file appears.
    EXPECT_FALSE(window->SaveViewBitmap(dir.file("missing-folder/view.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing-folder/view.bmp")));
}

TEST_F(ImageWindowTest, ClosingAnUnmodifiedWindowAsksNothing)
{
    Make(4, 4, [](int, int) { return 1000; });
    // Attached first, so the close has a menu item to remove.
    window->AttachToWindowMenu();
    ModalScript modals;
    window->close();
    // The closed window deletes itself, which turns the QPointer null.
    EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(host.saves.empty());
    // The removal uses the tag 1239 that AttachToWindowMenu gave the menu item.
    EXPECT_EQ(host.removedMenuItems, (std::vector<std::int64_t>{1239}));
}

TEST_F(ImageWindowTest, CloseModifiedAnswerYesSavesInTheOriginFormat)
{
    Make(4, 4, [](int, int) { return 1000; });
    window->AttachToWindowMenu();
    window->Image().Modified = true;
    window->Image().OriginFormat = FormatFits;
    ModalScript modals;
    // The prompt quotes the full file name.
    modals.ExpectMessage("Korvi", "Save changes to image /data/night.1/m31.kvr before closing?",
                         QMessageBox::Yes);
    window->close();
    EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
    ASSERT_EQ(host.saves.size(), 1u);
    EXPECT_EQ(host.saves[0].name, "/data/night.1/m31.kvr");
    // The image is saved under its own name, in the format it came from, FormatFits here.
    EXPECT_EQ(host.saves[0].format, FormatFits);
    EXPECT_EQ(host.removedMenuItems.size(), 1u);
}

TEST_F(ImageWindowTest, CloseModifiedWhoseSaveFailsKeepsTheWindowAndItsPixels)
{
    Make(4, 4, [](int, int) { return 1000; });
    window->AttachToWindowMenu();
    window->Image().Modified = true;
    host.saveSucceeds = false;
    {
        // The script is scoped to the close, so it ends before the later processEvents.
        ModalScript modals;
        modals.ExpectMessage("Korvi", "before closing?", QMessageBox::Yes);
        // close() returns false because the failed save cancels the close.
        EXPECT_FALSE(window->close());
    }
    QApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    // The image stays allocated and keeps its values.
    EXPECT_FALSE(window->ConstImage().Empty);
    EXPECT_EQ(window->ConstImage().Rows[0][0], 1000);
    // The menu item stays while the window lives, and the single failed save attempt was still
    // recorded.
    EXPECT_TRUE(host.removedMenuItems.empty());
    EXPECT_EQ(host.saves.size(), 1u);
}

TEST_F(ImageWindowTest, CloseModifiedBitmapSavesThisWindowsOwnView)
{
    // A BMP holds the displayed picture. Closing a window that is not the active one (Close All
    // starts with the last) must write its own picture, not the active window's.
    korvi::test::TempDir dir;
    Make(2, 1, [](int x, int) { return 256 * (10 + 100 * x); });
    window->RenderImage();
    window->Image().FileName = dir.file("own.bmp");
    window->Image().OriginFormat = FormatBmp;
    window->Image().Modified = true;
    // The window is made inactive, as it is when another window is in front.
    host.active = false;
    ModalScript modals;
    modals.ExpectMessage("Korvi", "before closing?", QMessageBox::Yes);
    window->close();
    EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(host.saves.empty()) << "the host's view save pictures the active window";
    // Read back, the bitmap holds this window's two pixels in their index colours.
    QImage saved(QString::fromStdString(dir.file("own.bmp")), "BMP");
    ASSERT_FALSE(saved.isNull());
    ASSERT_EQ(saved.size(), QSize(2, 1));
    EXPECT_TRUE(PixelIs(saved, 0, 0, IndexColour(256 * 10)));
    EXPECT_TRUE(PixelIs(saved, 1, 0, IndexColour(256 * 110)));
}

TEST_F(ImageWindowTest, CloseModifiedAnswerNoDiscards)
{
    Make(4, 4, [](int, int) { return 1000; });
    window->Image().Modified = true;
    ModalScript modals;
    modals.ExpectMessage("Korvi", "before closing?", QMessageBox::No);
    window->close();
    EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(host.saves.empty());
}

TEST_F(ImageWindowTest, CloseModifiedWithThePromptDisabledAsksNothing)
{
    Make(4, 4, [](int, int) { return 1000; });
    window->Image().Modified = true;
    // With the prompt disabled, a modified window closes without asking and without saving.
    CurrentSettings().DisableClosePrompt = true;
    ModalScript modals;
    window->close();
    EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(host.saves.empty());
}

TEST_F(ImageWindowTest, ControlsCarryTheirNames)
{
    Make(4, 4, [](int, int) { return 1000; });
    EXPECT_EQ(window->findChild<TOpenGLPanel *>(QStringLiteral("OpenGLPanel")), Panel());
    EXPECT_NE(window->findChild<QMenu *>(QStringLiteral("PopupMenu")), nullptr);
    // A window with a null host still builds, with the default title and a 640 x 406 size.
    TChild fresh(nullptr, 5, 5);
    EXPECT_EQ(fresh.windowTitle().toStdString(), "Korvi image");
    EXPECT_EQ(fresh.size(), QSize(640, 406));
    // The panel is double-buffered and draws to a bitmap rather than straight to the window, and
    // its buffers are swapped only on demand.
    EXPECT_TRUE(Panel()->PFDFlags().testFlag(f_PFD_DOUBLEBUFFER));
    EXPECT_TRUE(Panel()->PFDFlags().testFlag(f_PFD_DRAW_TO_BITMAP));
    EXPECT_FALSE(Panel()->PFDFlags().testFlag(f_PFD_DRAW_TO_WINDOW));
    EXPECT_EQ(Panel()->GLSwapBuffers, TOpenGLSwapBuffers::Manual);
}
