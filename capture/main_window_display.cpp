// TMainF: zoom, repaint, display scale, palette bar and quick palettes, cross-section pane,
// cursor magnifier, undo of the last operation, the show commands and the handbook.
#include "main_window.h"

#include "edit_target.h"
#include "file_names.h"
#include "focus_monitor.h"
#include "gui_runtime.h"
#include "image_window.h"
#include "opengl_panel.h"
#include "processing_target.h"
#include "settings.h"
#include "statistics_window.h"

#include <QAction>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QOpenGLFunctions_1_1>
#include <QPainter>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// Zoom and repaint

void TMainF::ZoomInExecute()
{
    if (TChild *window = FirstImageWindow()) {
        // Each Zoom in multiplies the first image window's zoom by 1.5, and each Zoom out
        // multiplies it by 2/3, so one step each way returns to the same zoom up to rounding: 1.0
        // goes to 1.5 and back to 1.0.
        window->SetZoom(window->Zoom() * 1.5);
        window->RenderImage();
    }
}

void TMainF::ZoomOutExecute()
{
    if (TChild *window = FirstImageWindow()) {
        // Two Zoom out steps from 1.0 give 0.667 and then 0.444.
        window->SetZoom(window->Zoom() * 2.0 / 3.0);
        window->RenderImage();
    }
}

void TMainF::Zoom1Execute()
{
    if (TChild *window = FirstImageWindow()) {
        window->SetZoom(1.0);
        window->RenderImage();
    }
}

void TMainF::ZoomFitExecute()
{
    // Only the first image window is fitted; other open windows keep their zoom.
    TChild *window = FirstImageWindow();
    if (!window || window->Image().Empty)
        return;
    const ImageData &image = window->ConstImage();
    // The size of the window's inner widget is used when there is one, otherwise the frame's
    // contents rectangle.
    const QSize client = window->widget() ? window->widget()->size() : window->contentsRect().size();
    // A client area of zero width or height, such as a collapsed window, returns here before any
    // division.
    if (client.width() <= 0 || client.height() <= 0)
        return;
    // The ratios are compared as height over width, and the side whose ratio is relatively larger
    // limits the zoom. For an image 1000 wide and 500 high (0.5) in an 800×600 client (0.75),
    // width decides: 800/1000 = 0.8, and 500 × 0.8 = 400 fits in 600. For 500 wide and 1000 high
    // (2.0), height decides: 600/1000 = 0.6, and 300 fits in 800.
    const double imageRatio = double(image.Height) / double(image.Width);
    const double clientRatio = double(client.height()) / double(client.width());
    window->SetZoom(imageRatio > clientRatio ? double(client.height()) / image.Height
                                             : double(client.width()) / image.Width);
    window->RenderImage();
}

void TMainF::RefreshExecute()
{
    if (TChild *window = FirstImageWindow()) {
        window->RenderImage();
        // Refresh also drops the selection. FastTrimClick and the custom cross-section in
        // XSectionClick both need SelectionShown, so neither acts again until a new selection is
        // made.
        window->Image().SelectionShown = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Display scale

void TMainF::SetDisplayScale(bool logarithmic)
{
    (logarithmic ? LogScale1 : LinearScale1)->setChecked(true);
    (logarithmic ? LogScale2 : LinScale2)->setChecked(true);
    // The radio buttons of both groups are set before the early return, so they follow the
    // requested mode even when the setting already holds it. UpdateImageControls relies on this to
    // show an image's own scale.
    Settings &settings = CurrentSettings();
    if (settings.LogDisplayScale == logarithmic)
        return;
    settings.LogDisplayScale = logarithmic;
    if (TChild *window = FirstImageWindow()) {
        // Only the first image window takes the new scale; other windows keep the LogDisplay they
        // have.
        window->Image().LogDisplay = logarithmic;
        window->RenderImage();
    }
}

// ---------------------------------------------------------------------------------------------
// Palette bar and quick palettes

QImage TMainF::PaletteBarImage(const PPalette &palette, bool defaultBar) const
{
    // With a frame bitmap, the bar is a copy of it in RGB32 so scan lines can be written as QRgb.
    // Without one, the bar is a new image the size of PalBar.
    QImage bar = PaletteFrameBitmap.isNull() ? QImage(PalBar->size(), QImage::Format_RGB32)
                                             : PaletteFrameBitmap.convertToFormat(QImage::Format_RGB32);
    // A QImage made from a size alone holds undefined pixels, so the frameless bar is filled
    // first.
    if (PaletteFrameBitmap.isNull())
        bar.fill(Qt::black);
    const int height = bar.height();
    const int width = bar.width();
    // The colours go inside the frame's three-pixel border; value 0 at the bottom.
    const int border = 3;
    for (int r = 0; r < height; ++r) {
        // Image rows run top-down while r counts up from the bottom, so high values land at the
        // top. For height 100, r = 0..3 (y = 100..97) and r = 98..99 (y = 2..1) fall in the
        // border, and rows y = 3..96 are painted from r = 97 down to 4.
        const int y = height - r;
        if (y < border || y >= height - border)
            continue;
        // The two scales differ by one step. For height 100 and r = 50, the default bar asks for
        // 32767 and the other bar for 32768. The 64-bit product keeps r × 65536 in range for very
        // tall bars.
        const int value =
            defaultBar ? r * 65535 / height : static_cast<int>(std::int64_t(r) * 65536 / height);
        const std::uint32_t c = palette.ColorAt(value);
        // The palette colour word holds red in its lowest byte, then green, then blue.
        const QRgb rgb = qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        // The skip above keeps y inside 3..height−4, so scanLine never sees the out-of-range row y
        // = height.
        auto *line = reinterpret_cast<QRgb *>(bar.scanLine(y));
        for (int x = border; x < width - border; ++x)
            line[x] = rgb;
    }
    return bar;
}

void TMainF::DrawPaletteBar(const PPalette &palette)
{
    PalBar->setPixmap(QPixmap::fromImage(PaletteBarImage(palette, false)));
}

void TMainF::DrawDefaultPaletteBar()
{
    // The default bar always shows the first default palette.
    PalBar->setPixmap(QPixmap::fromImage(PaletteBarImage(CurrentSettings().DefaultPalettes[0], true)));
}

void TMainF::QuickPaletteClick(int index)
{
    // Index 0..3 picks one of the four palette files; any other index is ignored before anything
    // is loaded.
    static const char *const files[] = {"Greyscale.pal", "BlackBody2.pal", "Spectrum2.pal", "Spectrum.pal"};
    if (index < 0 || index > 3)
        return;
    Settings &settings = CurrentSettings();
    // The first default palette is replaced even when an image window is open. That window then
    // copies it, so both show the same colours.
    settings.DefaultPalettes[0].LoadFromFile(programDirectory_ + "Palettes/" + files[index]);
    TChild *window = FirstImageWindow();
    if (!window) {
        // With no image window, the bar shows the newly loaded default palette.
        DrawDefaultPaletteBar();
        return;
    }
    // Only the first image window receives the palette; it is rendered before its bar is drawn
    // from its own copy.
    window->Image().Palette.Assign(settings.DefaultPalettes[0]);
    window->RenderImage();
    DrawPaletteBar(window->ConstImage().Palette);
}

void TMainF::PaletteForCurrentImageClick()
{
    // The palette editor takes its copy of the target's palette when it is shown.
    EditTarget = FirstImageWindow() ? EditActiveImage : EditDefaultPalette;
    // EditTarget must be set before the editor is shown, because the editor reads its target then.
    ShowProgramWindow("TPaletteSet");
}

void TMainF::DefaultPaletteClick()
{
    EditTarget = EditDefaultPalette;
    ShowProgramWindow("TPaletteSet");
}

void TMainF::UpdateImageControls(TChild *window)
{
    if (!window)
        return;
    const ImageData &image = window->ConstImage();
    // Status panel 2 shows just the file-name part of the image's path.
    SetStatusText(2, QString::fromStdString(ExtractFileNamePart(image.FileName)));
    // The window's scale, palette bar and level controls are brought to this image in turn, so
    // switching windows shows each image's own settings.
    SetDisplayScale(image.LogDisplay);
    DrawPaletteBar(image.Palette);
    UpdatePageImageControls(window);
}

// ---------------------------------------------------------------------------------------------
// Cross-section pane

void TMainF::XSectionClick(CrossSectionMode mode)
{
    // Showing the pane comes first, so the custom plot below is drawn into a visible pane.
    ShowCrossSection(mode);
    // In Custom mode the plot is drawn at once, but only when the shown selection is a line;
    // otherwise the pane opens unchanged.
    if (mode == CrossSectionMode::Custom)
        if (TChild *window = FirstImageWindow();
            window && window->ConstImage().SelectionShown && window->ConstImage().SelectionIsLine) {
            const ImageData &image = window->ConstImage();
            DrawCrossSection(window, image.SelX0, image.SelY0, image.SelX1, image.SelY1);
        }
}

void TMainF::XSectionHideClick()
{
    ShowCrossSection(CrossSectionMode::None);
}

CrossSectionMode TMainF::CrossSectionItem() const
{
    // The checks run in this order and the first checked button wins; with only the hide button
    // checked the answer is None.
    if (XSectionHorizontal->isChecked())
        return CrossSectionMode::Horizontal;
    if (XSectionVertical->isChecked())
        return CrossSectionMode::Vertical;
    if (XSectionCustom->isChecked())
        return CrossSectionMode::Custom;
    return CrossSectionMode::None;
}

bool TMainF::CrossSectionVisible() const
{
    // isHidden is true only after an explicit hide, so the pane counts as visible even while a
    // parent widget is hidden.
    return !XSectionBox->isHidden();
}

void TMainF::ShowCrossSection(CrossSectionMode mode)
{
    Settings &settings = CurrentSettings();
    // XSectionMode stores the mode as a number: 1 horizontal, 2 vertical, 3 custom, 0 none.
    switch (mode) {
    case CrossSectionMode::Horizontal:
        XSectionHorizontal->setChecked(true);
        settings.XSectionMode = 1;
        break;
    case CrossSectionMode::Vertical:
        XSectionVertical->setChecked(true);
        settings.XSectionMode = 2;
        break;
    case CrossSectionMode::Custom:
        XSectionCustom->setChecked(true);
        settings.XSectionMode = 3;
        break;
    case CrossSectionMode::None:
        XSectionHide->setChecked(true);
        settings.XSectionMode = 0;
        XSectionBox->hide();
        // Hiding returns before the show below, so the None case is the only one that leaves the
        // pane hidden.
        return;
    }
    XSectionBox->show();
}

void TMainF::DrawCrossSection(TChild *window, int x0, int y0, int x1, int y1)
{
    if (!window || window->ConstImage().Empty)
        return;
    const ImageData &image = window->ConstImage();
    // Clamping both ends keeps every sampled pixel inside the image; a line drawn past an edge is
    // cut at that edge.
    x0 = std::clamp(x0, 0, image.Width - 1);
    x1 = std::clamp(x1, 0, image.Width - 1);
    y0 = std::clamp(y0, 0, image.Height - 1);
    y1 = std::clamp(y1, 0, image.Height - 1);
    const double dx = x1 - x0, dy = y1 - y0;
    // One point per pixel step plus the far end: a row or column of n pixels gives n points.
    const int count = static_cast<int>(std::sqrt(dx * dx + dy * dy)) + 1;
    // Sampling worked through: from (0,0) to (3,4) the length is 5, so 6 points are taken at t =
    // 0, 0.2 … 1, rounding to (0,0), (1,1), (1,2), (2,2), (2,3) and (3,4).
    crossSection_.assign(count, 0);
    for (int k = 0; k < count; ++k) {
        // Equal ends give count 1, and t is fixed at 0 to avoid dividing by count − 1 = 0.
        const double t = count == 1 ? 0.0 : double(k) / double(count - 1);
        const int x = static_cast<int>(std::lround(x0 + t * dx));
        const int y = static_cast<int>(std::lround(y0 + t * dy));
        // Samples always come from frame 0, even in a multi-frame image.
        crossSection_[k] = image.FrameRow(0, y)[x];
    }
    // Count is at least 1, so the range is never empty and the dereferences are valid.
    const auto [lo, hi] = std::minmax_element(crossSection_.begin(), crossSection_.end());
    const int minimum = *lo, maximum = *hi;

    // The plot is at least 200×100 pixels, whatever size the label has.
    const QSize size = XSectionImage->size().expandedTo(QSize(200, 100));
    QPixmap picture(size);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    const int left = 50, right = 10, top = 8, bottom = 18;
    // At the smallest size of 200×100, the plot area is 140 wide and 74 high.
    const int plotWidth = size.width() - left - right, plotHeight = size.height() - top - bottom;
    painter.setPen(Qt::darkGray);
    painter.drawRect(left, top, plotWidth, plotHeight);
    painter.setPen(Qt::green);
    // A span of at least 1 keeps a flat profile (minimum equals maximum) from dividing by zero;
    // such a line lies along the bottom edge.
    const double span = std::max(1, maximum - minimum);
    QPolygonF line;
    for (int k = 0; k < count; ++k) {
        const double px = left + (count == 1 ? 0.0 : double(k) * plotWidth / (count - 1));
        // With minimum 100, maximum 300 and plot height 74, a value of 200 lands at y = 8 + 74 −
        // 37 = 45, halfway up.
        const double py = top + plotHeight - (crossSection_[k] - minimum) * plotHeight / span;
        line << QPointF(px, py);
    }
    painter.drawPolyline(line);
    painter.setPen(Qt::white);
    // The maximum is labelled at the top of the plot and the minimum at its bottom.
    painter.drawText(2, top + 10, QString::number(maximum));
    painter.drawText(2, top + plotHeight, QString::number(minimum));
    painter.drawText(left, size.height() - 4, QStringLiteral("(%1, %2)").arg(x0).arg(y0));
    const QString end = QStringLiteral("(%1, %2)").arg(x1).arg(y1);
    // The end coordinates are right-aligned by subtracting their measured text width from the
    // plot's right edge.
    painter.drawText(left + plotWidth - painter.fontMetrics().horizontalAdvance(end), size.height() - 4, end);
    painter.end();
    XSectionImage->setPixmap(picture);
}

// ---------------------------------------------------------------------------------------------
// Cursor magnifier

void TMainF::SetMagnifierPoint(int x, int y)
{
    magnifierX_ = x;
    magnifierY_ = y;
    // repaint draws the status bar at once rather than queueing an update.
    statusBar()->repaint();
}

void TMainF::RepaintMagnifier()
{
    OpenGLPanel2->update();
}

void TMainF::OpenGLPanel2Init()
{
    QOpenGLFunctions_1_1 *gl = OpenGLPanel2->GL();
    // Without OpenGL functions the panel is left unset up, and the paint handler returns the same
    // way.
    if (!gl)
        return;
    gl->glLoadIdentity();
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    // An unpack alignment of 2 applies to the rows that glDrawPixels reads in OpenGLPanel2Paint.
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl->glShadeModel(GL_SMOOTH);
}

void TMainF::OpenGLPanel2Paint()
{
    QOpenGLFunctions_1_1 *gl = OpenGLPanel2->GL();
    if (!gl)
        return;
    // The clear comes before the window check, so the panel goes black when no image window is
    // open.
    gl->glClear(GL_COLOR_BUFFER_BIT);
    TChild *window = FirstImageWindow();
    if (!window)
        return;
    gl->glViewport(0, 0, 320, 120);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    // Identity projection and model-view matrices put raster position (−1, −1) at the lower-left
    // corner of the 320×120 viewport.
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    gl->glRasterPos2f(-1.0f, -1.0f);
    // A pixel zoom of 10 draws each patch pixel as a 10×10 block, so the patch fills
    // CursorPatchWidth×10 by CursorPatchHeight×10 screen pixels.
    gl->glPixelZoom(10.0f, 10.0f);
    gl->glDrawPixels(TChild::CursorPatchWidth, TChild::CursorPatchHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                     window->CursorPatch());
    // The zoom goes back to 1 so later pixel drawing in this context is not magnified.
    gl->glPixelZoom(1.0f, 1.0f);
    gl->glFlush();
}

// ---------------------------------------------------------------------------------------------
// Trim and commands that show other windows

void TMainF::FastTrimClick()
{
    TChild *window = FirstImageWindow();
    if (!window)
        return;
    const ImageData &image = window->ConstImage();
    // Trim needs a non-empty image with a shown selection; otherwise nothing happens.
    if (image.Empty || !image.SelectionShown)
        return;
    // The corners are sorted and clamped, so a selection dragged either way gives the same crop.
    // With SelX0 = 120, SelX1 = 20 and width 100, x0 = 20 and x1 = 99.
    const int x0 = std::clamp(std::min(image.SelX0, image.SelX1), 0, image.Width - 1);
    const int x1 = std::clamp(std::max(image.SelX0, image.SelX1), 0, image.Width - 1);
    const int y0 = std::clamp(std::min(image.SelY0, image.SelY1), 0, image.Height - 1);
    const int y1 = std::clamp(std::max(image.SelY0, image.SelY1), 0, image.Height - 1);
    // The crop takes its corners from the selection, which Redo has no way to repeat.
    const ProcessingTarget target = ProcessingTarget::ResolveFor(EditActiveImage, nullptr, window->Tag());
    target.Apply({7, ""},
                 [&](ImageData &result) {
                     // The selected rectangle of every frame becomes the image.
                     const int width = x1 - x0 + 1, height = y1 - y0 + 1, frames = result.Frames;
                     // Frames are stacked one above another: row y of frame f goes to row f ×
                     // height + y. Three frames cropped to 40×30 make a matrix 90 rows high.
                     UShortMatrix cropped(height * frames, width);
                     for (int f = 0; f < frames; ++f)
                         for (int y = 0; y < height; ++y)
                             std::copy_n(result.FrameRow(f, y0 + y) + x0, width, cropped[f * height + y]);
                     // The crop is copied out before Allocate resizes the image, because the
                     // source rows are read from the image itself.
                     result.Allocate(width, height, frames);
                     result.CopyPixelsFrom(cropped);
                     // The selection is hidden and reset to cover the whole new image.
                     result.SelectionShown = false;
                     result.SelX0 = result.SelY0 = 0;
                     result.SelX1 = width - 1;
                     result.SelY1 = height - 1;
                 },
                 {.autoLevels = false});
}

void TMainF::StatsFormShowExecute()
{
    // The statistics window is pointed at the first image before it is shown. With no image window
    // it gets null for both, and without a StatsForm only the show runs.
    if (StatsForm) {
        TChild *window = FirstImageWindow();
        StatsForm->SetSource(window ? &window->ConstImage() : nullptr, window);
    }
    ShowProgramWindow("TStatsForm");
}

void TMainF::ShowFocusData()
{
    ShowProgramWindow("TFocusMonitorF");
    // The window is shown before the lookup. MeasureFocus runs only when the lookup yields a
    // TFocusMonitorF.
    if (auto *monitor = qobject_cast<TFocusMonitorF *>(ProgramWindow("TFocusMonitorF")))
        monitor->MeasureFocus();
}

void TMainF::MainAcquisitionControlsClick()
{
    SettingsPanel->setVisible(MainAcquisitionControls->isChecked());
}

void TMainF::HandbookClick()
{
    const QString page = QString::fromStdString(programDirectory_ + "Help/menu.html");
    // A missing handbook file is reported with its path, and no browser is tried.
    if (!QFileInfo::exists(page)) {
        korvi::gui::ShowMessage(QStringLiteral("Could not open default browser: ") + page,
                                QStringLiteral("Korvi"));
        return;
    }
    // When the desktop opens the page, nothing more is done.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
        return;
    // No browser on this machine: the shipped handbook is shown in a window of the program's own.
    if (!HandbookBrowser) {
        // The browser is made once and reused on later clicks. As a child of the main window, it
        // is deleted along with it.
        HandbookBrowser = new QTextBrowser(this);
        HandbookBrowser->setObjectName(QStringLiteral("HandbookBrowser"));
        // The Qt::Window flag makes the child a separate top-level window instead of a widget
        // inside the main window.
        HandbookBrowser->setWindowFlag(Qt::Window);
        HandbookBrowser->setWindowTitle(QStringLiteral("Korvi handbook"));
        // Links are followed inside this browser rather than handed to the desktop.
        HandbookBrowser->setOpenExternalLinks(false);
        HandbookBrowser->resize(760, 640);
    }
    // The page is loaded again on every click, so a browser that was navigated elsewhere returns
    // to the menu page.
    HandbookBrowser->setSource(QUrl::fromLocalFile(page));
    korvi::gui::ShowInFront(HandbookBrowser, this);
}
