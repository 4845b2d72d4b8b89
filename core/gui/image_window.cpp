/*
 * TChild is an MDI sub-window that shows one image. RenderImage maps the image's pixel rows
 * through a 65536-entry colour table into the image's RGBA buffer, skipping the work when a
 * RenderKey of its inputs is unchanged, and sets a virtual canvas of base size times zoom. The
 * OpenGL paint copies only the part of that canvas under the scroll bars into a picture and draws
 * it. Pointer handlers turn viewport pixels into canvas pixels to drive the rubber-band selection,
 * status read-out, cross-sections and the magnifier patch. RenderImage must run before a paint
 * shows anything, and closing may save, then frees the image.
 */
#include "image_window.h"

#include "gui_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenu>
#include <QOpenGLFunctions_1_1>
#include <QRegion>
#include <QSaveFile>
#include <QScrollBar>
#include <QStyle>

#include "file_names.h"
#include "image_window_host.h"
#include "opengl_panel.h"
#include "selection.h"
#include "settings.h"

namespace
{

// Scoped hourglass cursor.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Copying is deleted so each override cursor set is restored exactly once, by the object that
    // set it.
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

// Parameters come height first. They only seed the base size: the first RenderImage keeps them,
// and every later render replaces them with the image's own size.
TChild::TChild(ImageWindowHost *host, int height, int width, QWidget *parent)
    : QMdiSubWindow(parent), host_(host), baseWidth_(width), baseHeight_(height)
{
    setObjectName(QStringLiteral("Child"));
    setWindowTitle(QStringLiteral("Korvi image"));
    // The window is destroyed after an accepted close; closeEvent frees the image and removes the
    // menu item before that happens.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 406);

    auto *client = new QWidget;
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setAutoFillBackground(true);
    QPalette black = client->palette();
    black.setColor(QPalette::Window, Qt::black);
    client->setPalette(black);
    auto *grid = new QGridLayout(client);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    panel_ = new TOpenGLPanel(client);
    panel_->setObjectName(QStringLiteral("OpenGLPanel"));
    panel_->SetPFDFlags(f_PFD_DRAW_TO_BITMAP | f_PFD_SUPPORT_OPENGL | f_PFD_GENERIC_ACCELERATED |
                        f_PFD_DOUBLEBUFFER | f_PFD_SWAP_LAYER_BUFFERS);
    panel_->GLSwapBuffers = TOpenGLSwapBuffers::Manual;
    panel_->setFocusPolicy(Qt::ClickFocus);
    panel_->setCursor(Qt::CrossCursor);
    hScroll_ = new QScrollBar(Qt::Horizontal, client);
    hScroll_->setObjectName(QStringLiteral("HorzScrollBar"));
    vScroll_ = new QScrollBar(Qt::Vertical, client);
    vScroll_->setObjectName(QStringLiteral("VertScrollBar"));
    // Both bars start hidden; UpdateScrollBars shows each only when the canvas exceeds the client
    // in that direction. A hidden bar takes no grid space, so the panel fills the client.
    hScroll_->hide();
    vScroll_->hide();
    grid->addWidget(panel_, 0, 0);
    grid->addWidget(vScroll_, 0, 1);
    grid->addWidget(hScroll_, 1, 0);
    setWidget(client);
    // The client's size, not the sub-window's, decides the scroll ranges, so client resizes
    // (frame, layout changes) must recompute them too.
    client->installEventFilter(this);

    connect(panel_, &TOpenGLPanel::OnInit, this, &TChild::OpenGLPanelInit);
    connect(panel_, &TOpenGLPanel::OnPaint, this, &TChild::OpenGLPanelPaint);
    connect(panel_, &TOpenGLPanel::OnResize, this, &TChild::OpenGLPanelResize);
    connect(panel_, &TOpenGLPanel::MouseDown, this,
            [this](Qt::MouseButton b, int x, int y, Qt::KeyboardModifiers) { MouseDown(b, x, y); });
    connect(panel_, &TOpenGLPanel::MouseMove, this,
            [this](int x, int y, Qt::MouseButtons) { MouseMove(x, y); });
    connect(panel_, &TOpenGLPanel::MouseUp, this, &TChild::MouseUp);
    connect(panel_, &TOpenGLPanel::DblClick, this, &TChild::DblClick);
    // Wheel deltas are halved and subtracted: a dy of 120 moves the vertical bar up 60 canvas
    // pixels, and a dy of 1 truncates to 0. setValue clamps to the bar's range.
    connect(panel_, &TOpenGLPanel::Wheel, this, [this](int dx, int dy) {
        if (dy != 0)
            vScroll_->setValue(vScroll_->value() - dy / 2);
        if (dx != 0)
            hScroll_->setValue(hScroll_->value() - dx / 2);
    });
    // Any scroll repaints the panel; DrawImage then sees a different visible area and rebuilds the
    // visible picture.
    connect(hScroll_, &QScrollBar::valueChanged, panel_, qOverload<>(&QWidget::update));
    connect(vScroll_, &QScrollBar::valueChanged, panel_, qOverload<>(&QWidget::update));
    // Only the change from inactive to active notifies the host, not every state change of an
    // already active window.
    connect(this, &QMdiSubWindow::windowStateChanged, this,
            [this](Qt::WindowStates before, Qt::WindowStates now) {
                if (host_ && !(before & Qt::WindowActive) && (now & Qt::WindowActive))
                    host_->ImageWindowActivated(this);
            });

    BuildPopupMenu();
    // With the initial 1 x 1 canvas this hides both bars and sets empty ranges.
    UpdateScrollBars();
}

TChild::~TChild()
{
    korvi::gui::DetachHandlers(this);
}

// Every call bumps the content generation, even one only used for reading. The next RenderKey then
// differs and the display buffer is recomputed.
ImageData &TChild::Image()
{
    MarkImageChanged();
    return image_;
}

void TChild::BuildPopupMenu()
{
    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("PopupMenu"));
    // Builds one menu action and connects it to a handler; the optional shortcut is only shown,
    // with keyReleaseEvent doing the work.
    auto add = [this](const char *name, const QString &caption, void (TChild::*handler)(),
                      const QKeySequence &shortcut = {}) {
        QAction *action = popup_->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        // Shown in the menu; the keys themselves are handled on release (keyReleaseEvent).
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, handler);
    };
    add("SetCaptureCoordinates", QStringLiteral("Set capture &coordinates"), &TChild::SetCaptureCoordClick,
        QKeySequence(Qt::CTRL | Qt::Key_C));
    add("TrimToSelected", QStringLiteral("&Trim to selected"), &TChild::TrimToSelectedClick);
    add("CrossSectionSelected", QStringLiteral("Show cross-section for selected"),
        &TChild::CrossSectionSelectedClick);
    add("CrossSectionHorizontal", QStringLiteral("Show horizontal cross-section "),
        &TChild::CrossSectionHorizontalClick);
    add("CrossSectionVertical", QStringLiteral("Show vertical cross-section"),
        &TChild::CrossSectionVerticalClick);
    add("HideCrossSections", QStringLiteral("Hide cross-sections"), &TChild::HideCrossSectionsClick);
    add("ShowFocusData", QStringLiteral("Show focus data"), &TChild::ShowFocusDataClick);
    add("ShowStatsForSelected", QStringLiteral("Show &stats for selected"), &TChild::ShowStatsClick,
        QKeySequence(Qt::CTRL | Qt::Key_S));
}

// Resets the zoom to 1 and hides any selection. It takes the image's time stamp as the tag, and
// the host is asked to limit open windows before the new menu item is added. The item id tag_ + 5
// must match the one closeEvent removes.
void TChild::AttachToWindowMenu()
{
    image_.Zoom = 1.0f;
    image_.SelectionShown = false;
    tag_ = image_.TimeStamp;
    setWindowTitle(QString::fromStdString(image_.FileName));
    if (host_) {
        host_->LimitOpenWindows();
        host_->AddWindowMenuItem(this, QString::fromStdString(ExtractFileNamePart(image_.FileName)),
                                 tag_ + 5);
    }
}

void TChild::FitToWindow()
{
    // Maximising applies only inside an MDI area; a window shown alone keeps its size and only the
    // zoom is fitted.
    if (mdiArea())
        showMaximized();
    FitZoomToClient();
}

void TChild::FitZoomToClient()
{
    // Activating the layout first makes the client size reflect a maximise that has just happened.
    if (layout())
        layout()->activate();
    const QSize client = widget() ? widget()->size() : size();
    const double w = std::max(1, image_.Width);
    const double h = std::max(1, image_.Height);
    double zoom = 1.0;
    // The side that fills first sets the zoom. Image 1000 x 500 in client 800 x 600: 0.5 > 0.75 is
    // false, so zoom = 800/1000 = 0.8 and the canvas is 800 x 400. Image 500 x 1000: 2 > 0.75, so
    // zoom = 600/1000 = 0.6. An empty client keeps 1.0.
    if (client.width() > 0 && client.height() > 0)
        zoom = h / w > double(client.height()) / client.width() ? client.height() / h : client.width() / w;
    SetZoom(zoom);
    // Set after SetZoom, which clears it; reversing the order would leave the flag false.
    zoomFitted_ = true;
}

// Only stores the clamped zoom; the canvas size and scroll bars follow at the next RenderImage.
void TChild::SetZoom(double zoom)
{
    image_.Zoom = static_cast<float>(ClampZoom(zoom));
    zoomFitted_ = false;
}

const float *TChild::LogTable() const
{
    const float *table = host_ ? host_->LogScaleTable() : nullptr;
    // Falls back to the standard table when there is no host or the host offers none.
    return table ? table : StandardLogScaleTable();
}

void TChild::RenderImage()
{
    // The first render keeps the constructor's base size; every later one takes the image's
    // current size.
    if (!firstRender_) {
        baseWidth_ = image_.Width;
        baseHeight_ = image_.Height;
    }
    firstRender_ = false;

    const bool logScale = CurrentSettings().LogDisplayScale;
    const std::size_t pixels =
        static_cast<std::size_t>(image_.Width) * static_cast<std::size_t>(image_.Height);
    // Mapping runs only when the image is non-empty and the RGBA buffer holds 4 bytes and the row
    // store one value for every pixel. Otherwise rendered_ is cleared and painting shows black.
    if (!image_.Empty && pixels > 0 && image_.Rgba.size() >= pixels * 4 && image_.Rows.Size() >= pixels) {
        RenderKey key;
        key.gain = image_.Gain;
        key.displayOffset = image_.DisplayOffset;
        key.logScale = logScale;
        key.width = image_.Width;
        key.height = image_.Height;
        key.pixels = image_.Rows.Data();
        key.rgba = image_.Rgba.data();
        key.paletteTables = image_.Palette.ByteTable[0].data();
        key.contentGeneration = contentGeneration_;
        // Recomputes when nothing was rendered yet, when gain, offset, log scale, size, buffer
        // addresses or content generation changed, or when the palette is flagged dirty.
        if (!rendered_ || !(key == lastRender_) || image_.Palette.Dirty != 0) {
            // The colour table is built fresh on each recompute and maps every pixel value to one
            // packed RGBA value.
            std::vector<std::uint32_t> colours(65536);
            BuildDisplayColourTable(image_.Gain, image_.DisplayOffset, logScale, LogTable(),
                                    image_.Palette.ByteTable[0].data(), image_.Palette.ByteTable[1].data(),
                                    image_.Palette.ByteTable[2].data(), colours.data());
            MapPixelsToRgba(image_.Rows.Data(), pixels, colours.data(), image_.Rgba.data());
            image_.Palette.Dirty = 0;
            lastRender_ = key;
            rendered_ = true;
            ++renderCount_;
        }
    } else {
        rendered_ = false; // nothing to show until pixels arrive
    }

    // The zoom is clamped again because image_.Zoom may have been set without SetZoom.
    const double zoom = ClampZoom(image_.Zoom);
    // The canvas is trunc(base x zoom), at least 1. Base 1000 at zoom 0.8 gives 800; base 3 at
    // zoom 0.1 gives 0, raised to 1.
    canvasWidth_ = std::max(1, static_cast<int>(std::max(1, baseWidth_) * zoom));
    canvasHeight_ = std::max(1, static_cast<int>(std::max(1, baseHeight_) * zoom));
    UpdateScrollBars();
    // A render may change pixels or canvas size, so the visible picture is rebuilt on the next
    // paint. A pending cursor patch is dropped so it is not read from a stale layout.
    visibleCurrent_ = false;
    cursorPatchPending_ = false;
    panel_->update();
}

// One bar's space can make the other necessary, so the need is checked twice. Client 500 x 400,
// extent 16, canvas 495 x 500: first only V is needed, leaving w = 484. Then 495 > 484 adds H, and
// h = 384. The ranges become 11 and 116. If neither bar is needed at first, neither is needed at
// all. If one is, the second pass can only add the other.
void TChild::UpdateScrollBars()
{
    QWidget *client = widget();
    if (!client)
        return;
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int w = client->width();
    int h = client->height();
    bool needH = canvasWidth_ > w;
    bool needV = canvasHeight_ > h;
    if (needH)
        h -= extent;
    if (needV)
        w -= extent;
    needH = canvasWidth_ > w;
    needV = canvasHeight_ > h;
    w = client->width() - (needV ? extent : 0);
    h = client->height() - (needH ? extent : 0);
    // Narrowing a range may clamp a bar's value; blocking signals keeps that from issuing extra
    // repaints here.
    const QSignalBlocker blockH(hScroll_), blockV(vScroll_);
    hScroll_->setRange(0, std::max(0, canvasWidth_ - w));
    hScroll_->setPageStep(std::max(1, w));
    hScroll_->setSingleStep(16);
    vScroll_->setRange(0, std::max(0, canvasHeight_ - h));
    vScroll_->setPageStep(std::max(1, h));
    vScroll_->setSingleStep(16);
    hScroll_->setVisible(needH);
    vScroll_->setVisible(needV);
}

bool TChild::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::Resize)
        UpdateScrollBars();
    return QMdiSubWindow::eventFilter(watched, event);
}

void TChild::resizeEvent(QResizeEvent *event)
{
    QMdiSubWindow::resizeEvent(event);
    UpdateScrollBars();
}

// Canvas coordinates are viewport coordinates shifted by the scroll offset, with y growing
// downward like the widget.
int TChild::CanvasX(int viewX) const
{
    return viewX + hScroll_->value();
}

int TChild::CanvasY(int viewY) const
{
    return viewY + vScroll_->value();
}

void TChild::OpenGLPanelInit()
{
    QOpenGLFunctions_1_1 *gl = panel_->GL();
    gl->glLoadIdentity();
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // The first clear leaves the panel black before any image is drawn.
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ACCUM_BUFFER_BIT);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl->glShadeModel(GL_SMOOTH);
}

void TChild::OpenGLPanelResize(int, int)
{
    UpdateScrollBars();
}

void TChild::OpenGLPanelPaint()
{
    QOpenGLFunctions_1_1 *gl = panel_->GL();
    if (host_)
        host_->TakeRepaintRequest(); // every paint draws the whole picture anyway
    const int vw = panel_->width();
    const int vh = panel_->height();
    // Drawing is in widget pixels; the framebuffer may hold more device pixels per widget pixel.
    const double dpr = panel_->devicePixelRatioF();
    // The viewport is in device pixels, but the ortho projection is in widget pixels with y = 0 at
    // the bottom, so all later drawing uses widget units.
    gl->glViewport(0, 0, static_cast<int>(vw * dpr), static_cast<int>(vh * dpr));
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    gl->glOrtho(0, vw, 0, vh, -1, 1);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    // Without a rendered buffer the panel stays black; the flush still completes the frame.
    if (image_.Empty || !rendered_) {
        gl->glFlush();
        return;
    }
    // Order matters: the background fills the area around the canvas, the image is added onto the
    // black clear, and the rubber band goes on top. The patch is read last so the magnifier also
    // shows the outline.
    FillAroundCanvas();
    DrawImage();
    DrawRubberBand();
    gl->glFlush();
    if (cursorPatchPending_) {
        ReadCursorPatch();
        cursorPatchPending_ = false;
        if (host_)
            host_->RepaintMagnifier();
    }
}

void TChild::FillAroundCanvas()
{
    // Where the canvas does not reach (a picture fitted to a window of another aspect, or zoomed
    // out) the view shows the background of the workspace the window lies in (the window's own
    // outside one), so the picture's dark edges stay apart from the empty part of the view. Only
    // that part is cleared: the picture is blended onto black.
    const QRect view(0, 0, panel_->width(), panel_->height());
    // The canvas placed in view coordinates: its origin moves left and up by the scroll values.
    const QRect canvas(-hScroll_->value(), -vScroll_->value(), canvasWidth_, canvasHeight_);
    if (canvas.contains(view))
        return;
    QOpenGLFunctions_1_1 *gl = panel_->GL();
    const QColor background = mdiArea() ? mdiArea()->background().color() : palette().color(QPalette::Window);
    const double dpr = panel_->devicePixelRatioF();
    gl->glEnable(GL_SCISSOR_TEST);
    gl->glClearColor(float(background.redF()), float(background.greenF()), float(background.blueF()), 1.0f);
    // Each band of the view outside the canvas is cleared on its own. View 800 x 600 with canvas
    // 800 x 400 gives one band (0, 400, 800, 200). Its y0 = (600 - 400 - 200) x dpr = 0 and y1 =
    // 200 x dpr: the bottom strip of the framebuffer.
    for (const QRect &band : QRegion(view).subtracted(QRegion(canvas))) {
        // Scissor boxes count from the framebuffer's lower-left corner, in device pixels.
        const int x0 = qRound(band.left() * dpr);
        const int x1 = qRound((band.left() + band.width()) * dpr);
        const int y0 = qRound((view.height() - band.top() - band.height()) * dpr);
        const int y1 = qRound((view.height() - band.top()) * dpr);
        gl->glScissor(x0, y0, x1 - x0, y1 - y0);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    gl->glDisable(GL_SCISSOR_TEST);
    // Black is restored as the clear colour because the next paint's first clear relies on it.
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

void TChild::DrawImage()
{
    QOpenGLFunctions_1_1 *gl = panel_->GL();
    const int width = image_.Width;
    const int height = image_.Height;
    // Drawing is skipped unless the RGBA buffer covers the whole image, because
    // BuildVisiblePicture reads every row of it.
    if (width <= 0 || height <= 0 ||
        image_.Rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return;
    // The part of the canvas in the view, in canvas pixels.
    const int vw = panel_->width();
    const int vh = panel_->height();
    const int sx = hScroll_->value();
    const int sy = vScroll_->value();
    // The canvas part under the view, in canvas pixels. The view can be larger than the canvas
    // when zoomed out.
    const QRect shown = QRect(0, 0, canvasWidth_, canvasHeight_).intersected(QRect(sx, sy, vw, vh));
    if (shown.isEmpty())
        return;
    // The visible picture is rebuilt after a render (visibleCurrent_ cleared) or when a scroll or
    // resize changes the shown rectangle.
    if (!visibleCurrent_ || visibleArea_ != shown)
        BuildVisiblePicture(shown);
    // The picture holds one pixel per canvas pixel: drawn unzoomed at a whole-pixel position, no
    // renderer can shift a pixel edge (a zoomed glDrawPixels rounds its raster position on some).
    const double dpr = panel_->devicePixelRatioF();
    gl->glRasterPos2i(0, 0);
    // Moves the raster position (in framebuffer pixels) without drawing; it may go below zero
    // where glRasterPos may not.
    gl->glBitmap(0, 0, 0, 0, float((shown.left() - sx) * dpr), float((vh - (shown.bottom() + 1 - sy)) * dpr),
                 nullptr);
    // Each canvas pixel covers dpr framebuffer pixels, matching the device-pixel viewport.
    gl->glPixelZoom(float(dpr), float(dpr));
    gl->glEnable(GL_BLEND);
    // With SRC_ALPHA, ONE the picture is added onto the black clear; the band around the canvas is
    // outside the drawn area.
    gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    gl->glDrawPixels(shown.width(), shown.height(), GL_RGBA, GL_UNSIGNED_BYTE, visible_.data());
    gl->glDisable(GL_BLEND);
    // Pixel zoom is reset so later pixel operations in this context are not scaled.
    gl->glPixelZoom(1.0f, 1.0f);
}

void TChild::BuildVisiblePicture(const QRect &shown)
{
    // Canvas pixel (x, y) shows the image pixel the pointer read-out names there (ImageXOf,
    // ImageYOf); rows bottom-up, as glDrawPixels takes them.
    std::vector<int> columns(shown.width());
    // The image column for each canvas column is the same for every row, so it is computed once.
    // Clamping keeps rounding at the canvas edge inside the image.
    for (int j = 0; j < shown.width(); ++j)
        columns[j] = std::clamp(ImageXOf(shown.left() + j, image_.Width, canvasWidth_), 0, image_.Width - 1);
    visible_.resize(std::size_t(shown.width()) * std::size_t(shown.height()) * 4);
    const std::size_t stride = std::size_t(image_.Width) * 4;
    std::uint8_t *target = visible_.data();
    // Rows are stored from the bottom of the shown part upward, the order glDrawPixels expects.
    for (int y = shown.bottom(); y >= shown.top(); --y) {
        const int row = std::clamp(ImageYOf(y, image_.Height, canvasHeight_), 0, image_.Height - 1);
        const std::uint8_t *line = image_.Rgba.data() + std::size_t(row) * stride;
        for (const int column : columns) {
            std::memcpy(target, line + std::size_t(column) * 4, 4);
            target += 4;
        }
    }
    // The stored rectangle is what DrawImage compares against to decide whether a rebuild is
    // needed.
    visibleArea_ = shown;
    visibleCurrent_ = true;
}

// During a drag it outlines press to current point; nothing is drawn before the first move.
// Otherwise it outlines the stored selection in canvas pixels.
void TChild::DrawRubberBand()
{
    double ax, ay, bx, by;
    bool line;
    if (dragging_) {
        if (notYetMoved_)
            return;
        ax = pressX_;
        ay = pressY_;
        bx = dragX_;
        by = dragY_;
        line = image_.SelectionIsLine;
    } else if (image_.SelectionShown && image_.Width > 0 && image_.Height > 0) {
        // The selection stays outlined until it is removed: a line between pixel centres, a
        // rectangle along the outer edges of its pixels.
        line = lastSelectionWasLine_;
        const ImageSelection s = ClampedSelection(image_, line);
        const double sx = double(canvasWidth_) / image_.Width;
        const double sy = double(canvasHeight_) / image_.Height;
        // Image row 0 lies at the canvas bottom, hence canvasHeight_ minus the scaled y.
        if (line) {
            ax = (s.x0 + 0.5) * sx;
            bx = (s.x1 + 0.5) * sx;
            ay = canvasHeight_ - (s.y0 + 0.5) * sy;
            by = canvasHeight_ - (s.y1 + 0.5) * sy;
        } else {
            // With image width 100 on a 200-pixel canvas (sx = 2), columns 10..19 give ax = 20 and
            // bx = 39: the outer canvas pixels of the selection.
            ax = s.x0 * sx;
            bx = (s.x1 + 1) * sx - 1;
            ay = canvasHeight_ - 1 - s.y0 * sy;
            by = canvasHeight_ - (s.y1 + 1) * sy;
        }
    } else {
        return;
    }
    QOpenGLFunctions_1_1 *gl = panel_->GL();
    const int vh = panel_->height();
    const double sx = hScroll_->value();
    const double sy = vScroll_->value();
    auto vertex = [&](double x, double y) {
        // Converts canvas to view coordinates, flips y for the bottom-up projection, and offsets
        // 0.5 so lines fall on pixel centres.
        gl->glVertex2f(float(x - sx + 0.5), float(vh - (y - sy) - 0.5));
    };
    // Each stipple bit repeats twice; 0xAAAA alternates on and off, giving a dashed cyan outline.
    gl->glLineStipple(2, 0xAAAA);
    gl->glEnable(GL_LINE_STIPPLE);
    gl->glColor3f(0.0f, 1.0f, 1.0f);
    if (line) {
        gl->glBegin(GL_LINES);
        vertex(ax, ay);
        vertex(bx, by);
    } else {
        gl->glBegin(GL_LINE_LOOP);
        vertex(ax, ay);
        vertex(bx, ay);
        vertex(bx, by);
        vertex(ax, by);
    }
    gl->glEnd();
    gl->glDisable(GL_LINE_STIPPLE);
}

void TChild::ReadCursorPatch()
{
    const int vw = panel_->width();
    const int vh = panel_->height();
    const int x = patchX_;
    const int y = patchY_;
    // The patch is read only when the 32 x 12 block, from x - 15 across and from 5 pixels below
    // the pointer, lies inside the view. Otherwise the previous patch is kept.
    if (x - 15 > 0 && vh - y - 5 > 0 && x + 17 < vw && y > 7) {
        QOpenGLFunctions_1_1 *gl = panel_->GL();
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        const double dpr = panel_->devicePixelRatioF();
        // The start is scaled by dpr but the size is fixed in framebuffer pixels, so at dpr 2 the
        // patch covers half the widget area.
        gl->glReadPixels(static_cast<int>((x - 15) * dpr), static_cast<int>((vh - y - 5) * dpr),
                         CursorPatchWidth, CursorPatchHeight, GL_RGBA, GL_UNSIGNED_BYTE, cursorPatch_.data());
    }
}

void TChild::MouseDown(Qt::MouseButton button, int x, int y)
{
    // A left press starts a drag with press and current point equal and shows the selection. Any
    // other button opens the pop-up menu at the pointer.
    if (button == Qt::LeftButton) {
        panel_->setCursor(Qt::CrossCursor);
        dragging_ = true;
        notYetMoved_ = true;
        pressX_ = dragX_ = CanvasX(x);
        pressY_ = dragY_ = CanvasY(y);
        image_.SelectionShown = true;
        panel_->update();
        return;
    }
    popup_->popup(panel_->mapToGlobal(QPoint(x, y)));
}

void TChild::DblClick()
{
    // The next drag draws a line. MouseUp clears the flag again, so it holds for one selection
    // only.
    image_.SelectionIsLine = true;
}

void TChild::MouseMove(int viewX, int viewY)
{
    panel_->setCursor(Qt::CrossCursor);
    // An inactive window only reports that it is inactive: no read-out, drag update, cross-section
    // or magnifier change.
    if (host_ && !host_->IsActiveImageWindow(this)) {
        host_->ShowStatusText(QStringLiteral("Inactive window."));
        return;
    }
    const int cx = CanvasX(viewX);
    const int cy = CanvasY(viewY);
    // The read-out converts canvas pixels into image coordinates (r.x, r.y), which the
    // cross-sections and magnifier use.
    const PointerReadout r = ReadPointer(image_, cx, cy, canvasWidth_, canvasHeight_);
    if (host_)
        host_->ShowStatusText(QString::fromStdString(r.text));
    if (dragging_) {
        dragX_ = cx;
        dragY_ = cy;
        notYetMoved_ = false;
    }
    if (host_) {
        const CrossSectionMode mode = host_->CrossSectionItem();
        // Horizontal and vertical cross-sections follow the pointer's image row or column as it
        // moves.
        if (mode == CrossSectionMode::Horizontal)
            host_->DrawCrossSection(this, 0, r.y, image_.Width, r.y);
        else if (mode == CrossSectionMode::Vertical)
            host_->DrawCrossSection(this, r.x, 0, r.x, image_.Height);
        host_->SetMagnifierPoint(r.x, r.y);
    }
    patchX_ = viewX;
    patchY_ = viewY;
    // The patch is read after the next paint has drawn the frame, not here, so it matches what is
    // shown.
    cursorPatchPending_ = true;
    panel_->update();
}

void TChild::MouseUp(Qt::MouseButton button, int viewX, int viewY)
{
    // Only a left release that ends a drag started here counts; stray releases are ignored.
    if (button != Qt::LeftButton || !dragging_)
        return;
    panel_->setCursor(Qt::CrossCursor);
    const int x = CanvasX(viewX);
    const int y = CanvasY(viewY);
    const SelectionResult result =
        FinishSelection(image_.Width, image_.Height, pressX_, pressY_, x, y, canvasWidth_, canvasHeight_,
                        ClampZoom(image_.Zoom), image_.SelectionIsLine);
    if (!result.shown) {
        image_.SelectionShown = false;
    } else {
        image_.SelectionShown = true;
        image_.SelX0 = result.selection.x0;
        image_.SelY0 = result.selection.y0;
        image_.SelX1 = result.selection.x1;
        image_.SelY1 = result.selection.y1;
        // The line flag is copied before it is cleared below, so the outline keeps drawing this
        // selection as a line.
        lastSelectionWasLine_ = image_.SelectionIsLine;
        // A finished line selection redraws the cross-section along it, but only while that view
        // is visible.
        if (image_.SelectionIsLine && host_ && host_->CrossSectionVisible())
            host_->DrawCrossSection(this, result.selection.x0, result.selection.y0, result.selection.x1,
                                    result.selection.y1);
    }
    dragging_ = false;
    image_.SelectionIsLine = false;
    panel_->update();
}

void TChild::SetCaptureCoordClick()
{
    const ImageSelection s = ClampedSelection(image_);
    // Settings are backed up before the region is written, so a rejected region can be undone.
    SettingsBackup() = CurrentSettings();
    Settings &settings = CurrentSettings();
    settings.XLO[ImagingCamera] = s.x0;
    settings.XHI[ImagingCamera] = s.x1;
    settings.YLO[ImagingCamera] = s.y0;
    settings.YHI[ImagingCamera] = s.y1;
    // The region must be at least 2 x 2 pixels. x0 = x1 = 5 gives width 1, and the backup is
    // restored, leaving the capture region unchanged.
    if (s.x1 - s.x0 + 1 >= 2 && s.y1 - s.y0 + 1 >= 2) {
        if (host_)
            host_->SetCaptureSpinEdits(s.x0, s.x1, s.y0, s.y1);
    } else {
        CurrentSettings() = SettingsBackup();
    }
}

void TChild::TrimToSelectedClick()
{
    // The selection is normalised before the host trims, because the host reads it from this
    // image.
    NormaliseSelection(image_);
    if (host_)
        host_->FastTrimClick();
}

void TChild::CrossSectionSelectedClick()
{
    if (!host_)
        return;
    host_->ShowCrossSection(CrossSectionMode::Custom);
    // Uses the shown selection's shape, so a line selection gives a cross-section along the line.
    const ImageSelection s = ClampedSelection(image_, lastSelectionWasLine_);
    host_->DrawCrossSection(this, s.x0, s.y0, s.x1, s.y1);
}

void TChild::CrossSectionHorizontalClick()
{
    if (!host_)
        return;
    host_->ShowCrossSection(CrossSectionMode::Horizontal);
    // Starts the horizontal cross-section on image row 0 across the full width; later pointer
    // moves replace it.
    host_->DrawCrossSection(this, 0, 0, image_.Width - 1, 0);
}

void TChild::CrossSectionVerticalClick()
{
    if (!host_)
        return;
    host_->ShowCrossSection(CrossSectionMode::Vertical);
    host_->DrawCrossSection(this, 0, 0, 0, image_.Height - 1);
}

void TChild::HideCrossSectionsClick()
{
    if (host_)
        host_->XSectionHideClick();
}

void TChild::ShowFocusDataClick()
{
    if (host_)
        host_->ShowFocusData();
}

void TChild::ShowStatsClick()
{
    NormaliseSelection(image_);
    if (host_)
        host_->StatsFormShowExecute();
}

void TChild::keyReleaseEvent(QKeyEvent *event)
{
    // The menu shortcuts are display only, so Ctrl+C and Ctrl+S are acted on here when the key is
    // released.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_C) {
            SetCaptureCoordClick();
            return;
        }
        if (event->key() == Qt::Key_S) {
            ShowStatsClick();
            return;
        }
    }
    QMdiSubWindow::keyReleaseEvent(event);
}

bool TChild::SaveViewBitmap(const std::string &fileName)
{
    WaitCursor wait;
    // Rendering first makes the saved picture match the current levels and palette; it fails when
    // there is nothing rendered.
    RenderImage();
    if (image_.Empty || !rendered_)
        return false;
    const int width = image_.Width;
    const int height = image_.Height;
    QImage picture(width, height, QImage::Format_RGB888);
    if (picture.isNull())
        return false;
    // Row 0 of the image is the bottom row of the picture.
    for (int row = 0; row < height; ++row) {
        const std::uint8_t *source = image_.Rgba.data() + static_cast<std::size_t>(row) * width * 4;
        uchar *target = picture.scanLine(height - 1 - row);
        for (int x = 0; x < width; ++x) {
            target[3 * x] = source[4 * x];
            target[3 * x + 1] = source[4 * x + 1];
            target[3 * x + 2] = source[4 * x + 2];
        }
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit; cancelWriting
    // discards a failed write.
    QSaveFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!picture.save(&file, "BMP")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void TChild::closeEvent(QCloseEvent *event)
{
    // The prompt appears only for modified images and when the settings allow it; answering No
    // closes without saving.
    if (image_.Modified && !CurrentSettings().DisableClosePrompt) {
        // An image that has no file yet (a frame of a continuous run, a new result) is named by the
        // user in the save dialog.
        const bool unnamed = image_.FileName.empty();
        const QString question =
            unnamed
                ? QStringLiteral("Save changes to image before closing? It has not been saved to a file yet.")
                : QStringLiteral("Save changes to image %1 before closing?")
                      .arg(QString::fromStdString(image_.FileName));
        if (korvi::gui::ShowMessage(question, QStringLiteral("Korvi"), MessageButtons::YesNo,
                                    MessageIcon::Question) == MessageAnswer::Yes) {
            bool saved = false;
            if (unnamed) {
                saved = host_ && host_->SaveImageAs(this);
            } else if (image_.OriginFormat == FormatBmp) {
                // A BMP file holds a picture of the view. The host's view save pictures the active
                // window, which need not be this one (Close All closes the last window first), and
                // would put another image into this file: save this window's own view.
                saved = SaveViewBitmap(image_.FileName);
            } else {
                saved = host_ ? host_->SaveImageInFormat(image_.FileName, image_, image_.OriginFormat)
                              : image_.SaveToFile(image_.FileName, image_.OriginFormat);
            }
            if (!saved) {
                // The user asked for the changes to be kept (or cancelled the save dialog): the
                // window stays open with them.
                event->ignore();
                return;
            }
        }
    }
    // The base handler may still refuse the close, so the image is freed only when the event ends
    // up accepted.
    QMdiSubWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    image_.Free();
    rendered_ = false;
    // Removes the menu item under the same tag_ + 5 id AttachToWindowMenu added.
    if (host_)
        host_->RemoveWindowMenuItem(tag_ + 5);
}
