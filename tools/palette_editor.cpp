/*
 * A floating window for editing one palette through Bezier curves, one curve per colour channel.
 * On show it fixes which palette it edits (active image, guider image, composite layer or a
 * default palette) and assigns that palette into its own Palette, with a backup. The curve view
 * paints the screen points held in Curves and passes mouse events back to the editor, which edits
 * the curves through PaletteCurves. After an edit it copies the screen points back, rebuilds the
 * lookup tables and repaints an OpenGL strip drawn through Palette's float tables. Preview and OK
 * write Palette into the target and refresh its owner, and Reset goes back to the backup.
 */
#include "palette_editor.h"

#include "color_index_view.h"
#include "composite/cf_settings.h"
#include "composite/composite_editor.h"
#include "edit_target.h"
#include "gui_runtime.h"
#include "guiding/guider_window.h"
#include "image_window.h"
#include "main_window.h"
#include "opengl_panel.h"
#include "settings.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QOpenGLFunctions_1_1>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

// The open palette editor, if any. The destructor clears it only while it still names that
// instance.
TPaletteSet *PaletteSet = nullptr;

namespace
{

// The window's own caption; its title adds the name of the image it acts on.
QString WindowCaption()
{
    return QStringLiteral("Palette Settings");
}

// The curve view: paints what the editor's curve model holds and hands mouse events to the editor.
class CurveView : public QWidget
{
public:
    // The view is fixed at the editor's curve size. The screen points in Curves and the mouse
    // positions passed to the editor share this widget's pixel coordinates.
    explicit CurveView(TPaletteSet *editor) : QWidget(editor), editor_(editor)
    {
        setObjectName(QStringLiteral("BImage"));
        setFixedSize(TPaletteSet::CurveWidth, TPaletteSet::CurveHeight);
        setCursor(Qt::CrossCursor);
        // Without tracking, move events arrive only while a button is held, and BImageMouseMove
        // also ignores any drag that is not with the left button.
        setMouseTracking(false);
    }
    // The channel whose anchors and handles are drawn. DrawCurve sets it, and all three curves are
    // painted whatever it is.
    int shownChannel = 0;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override
    {
        // The global position is only used to open the point's popup menu where the click
        // happened.
        editor_->BImageMouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y(),
                                 e->globalPosition().toPoint());
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        editor_->BImageMouseMove(e->position().toPoint().x(), e->position().toPoint().y(), e->buttons());
    }
    void mouseReleaseEvent(QMouseEvent *) override { editor_->BImageMouseUp(); }
    void mouseDoubleClickEvent(QMouseEvent *) override { editor_->BImageDblClick(); }

private:
    TPaletteSet *editor_;
};

// Each channel is a chain of cubic segments: point 0 starts it, and segment s uses points 3s+1 and
// 3s+2 as handles and 3s+3 as its end anchor. A channel with SegmentCount 2 therefore uses points
// 0 to 6, with anchors at 0, 3 and 6.
void CurveView::paintEvent(QPaintEvent *)
{
    const PaletteCurves &curves = editor_->Curves;
    const PPalette &palette = editor_->Palette;
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor colours[] = {QColor(255, 0, 0), QColor(0, 128, 0), QColor(0, 0, 255)};
    // In grey-scale mode green and blue copy red, so only the red curve is drawn.
    const int curvesShown = curves.GreyScale ? 1 : PaletteChannels;
    for (int c = 0; c < curvesShown; ++c) {
        QPainterPath path(QPointF(curves.ScreenX[0][c], curves.ScreenY[0][c]));
        for (int s = 0; s < palette.SegmentCount[c]; ++s) {
            const int a = 3 * s;
            // Points are read as ScreenX[point][channel], so the first index is the point and the
            // second the channel.
            path.cubicTo(curves.ScreenX[a + 1][c], curves.ScreenY[a + 1][c], curves.ScreenX[a + 2][c],
                         curves.ScreenY[a + 2][c], curves.ScreenX[a + 3][c], curves.ScreenY[a + 3][c]);
        }
        p.setPen(colours[c]);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    // The points of the shown channel: white squares at anchors, white dots at handles, grey
    // lines from each anchor to its handles.
    const int c = shownChannel;
    auto at = [&](int i) { return QPoint(curves.ScreenX[i][c], curves.ScreenY[i][c]); };
    const QColor grey(0x80, 0x80, 0x80);
    p.setBrush(Qt::white);
    p.setPen(Qt::white);
    // Point 0 is never the end of a segment, so its anchor square is drawn here once. A QRect from
    // corner to corner spans 5 by 5 pixels.
    p.drawRect(QRect(at(0) - QPoint(2, 2), at(0) + QPoint(2, 2)));
    for (int s = 0; s < palette.SegmentCount[c]; ++s) {
        const int a = 3 * s;
        p.setPen(grey);
        // Each handle is joined to the anchor it belongs to: the first handle to the segment's
        // start and the second to its end.
        p.drawLine(at(a), at(a + 1));
        p.drawLine(at(a + 2), at(a + 3));
        p.setPen(Qt::white);
        p.drawEllipse(QRect(at(a + 1) - QPoint(1, 1), at(a + 1) + QPoint(1, 1)));
        p.drawEllipse(QRect(at(a + 2) - QPoint(1, 1), at(a + 2) + QPoint(1, 1)));
        p.drawRect(QRect(at(a + 3) - QPoint(2, 2), at(a + 3) + QPoint(2, 2)));
    }
}

// Returns a heap-allocated dialog the caller owns; both callers hold it in a unique_ptr. Open mode
// accepts only an existing file and save mode any name. Qt adds ".pal" when the typed name has no
// suffix.
QFileDialog *PaletteDialog(QWidget *parent, const char *name, const QString &title, const QString &file,
                           const QStringList &filters, QFileDialog::AcceptMode mode)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    korvi::gui::PrepareFileDialog(*dialog);
    dialog->setWindowTitle(title);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("pal"));
    dialog->setNameFilters(filters);
    dialog->selectFile(file);
    if (MainF)
        dialog->setDirectory(QString::fromStdString(MainF->ProgramDirectory() + "Palettes/"));
    return dialog;
}

} // namespace

// Builds the menu, the channel buttons, the curve view, the preview panel and the point popup.
// Every user action is connected through Guarded. PointsToScreen runs last so the view has screen
// points before its first paint.
TPaletteSet::TPaletteSet(QWidget *parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("PaletteSet"));
    setWindowTitle(WindowCaption());
    // Sized for the preview's fixed width. OpenGLPanelPaint resizes it again to the panel's actual
    // width.
    PreviewRow.resize(PreviewWidth);
    preview_ = std::make_unique<ColorIndexView>();

    auto *menuBar = new QMenuBar(this);
    QMenu *file = menuBar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("MainMenu1"));
    Open1 = file->addAction(QStringLiteral("&Open..."));
    SaveAs1 = file->addAction(QStringLiteral("Save &As..."));
    file->addSeparator();
    Close1 = file->addAction(QStringLiteral("&Close"));
    Open1->setObjectName(QStringLiteral("Open1"));
    SaveAs1->setObjectName(QStringLiteral("SaveAs1"));
    Close1->setObjectName(QStringLiteral("Close1"));

    auto makeButton = [this](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    BRed = makeButton("BRed", QStringLiteral("Red Curve"));
    BGreen = makeButton("BGreen", QStringLiteral("Green Curve"));
    BBlue = makeButton("BBlue", QStringLiteral("Blue Curve"));
    const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue};
    QPushButton *channelButtons[] = {BRed, BGreen, BBlue};
    // The button captions take the same colours as the curve pens in CurveView: red, dark green
    // and blue.
    for (int c = 0; c < 3; ++c) {
        QFont f = channelButtons[c]->font();
        f.setBold(true);
        channelButtons[c]->setFont(f);
        QPalette pal = channelButtons[c]->palette();
        pal.setColor(QPalette::ButtonText, colours[c]);
        channelButtons[c]->setPalette(pal);
    }
    BImage = new CurveView(this);
    OpenGLPanel = new TOpenGLPanel(this);
    OpenGLPanel->setObjectName(QStringLiteral("OpenGLPanel"));
    OpenGLPanel->setFixedSize(PreviewWidth, PreviewHeight);
    GreyScale = new QCheckBox(QStringLiteral("grey-scale palette"), this);
    GreyScale->setObjectName(QStringLiteral("GreyScale"));
    auto *fileLabel = new QLabel(QStringLiteral("Palette file:"), this);
    fileLabel->setObjectName(QStringLiteral("Label1"));
    PaletteFile = new QLineEdit(this);
    PaletteFile->setObjectName(QStringLiteral("PaletteFile"));
    // Display only. It shows the last loaded palette file.
    PaletteFile->setEnabled(false);
    ResetBtn = makeButton("ResetBtn", QStringLiteral("Revert to original"));
    PreviewBtn = makeButton("PreviewBtn", QStringLiteral("Preview"));
    OkBtn = makeButton("OkBtn", QStringLiteral("OK"));

    auto *layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    auto *channels = new QHBoxLayout;
    for (QPushButton *b : channelButtons)
        channels->addWidget(b);
    layout->addLayout(channels);
    layout->addWidget(BImage, 0, Qt::AlignHCenter);
    layout->addWidget(OpenGLPanel, 0, Qt::AlignHCenter);
    layout->addWidget(GreyScale);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(PaletteFile, 1);
    layout->addLayout(fileRow);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ResetBtn);
    buttons->addWidget(PreviewBtn);
    buttons->addWidget(OkBtn);
    layout->addLayout(buttons);

    // The popup for a selected point, opened by BImageMouseDown when Curves.Press asks for it. Its
    // Symmetrize caption is reset before each showing.
    BezPopup = new QMenu(this);
    BezPopup->setObjectName(QStringLiteral("BezPopup"));
    Symmetrize1 = BezPopup->addAction(QStringLiteral("&Symmetrize"));
    DeletePoint1 = BezPopup->addAction(QStringLiteral("&Delete Point"));
    Symmetrize1->setObjectName(QStringLiteral("Symmetrize1"));
    DeletePoint1->setObjectName(QStringLiteral("DeletePoint1"));

    using korvi::gui::Guarded;
    connect(BRed, &QPushButton::clicked, this, Guarded([this] { ChannelClick(0); }));
    connect(BGreen, &QPushButton::clicked, this, Guarded([this] { ChannelClick(1); }));
    connect(BBlue, &QPushButton::clicked, this, Guarded([this] { ChannelClick(2); }));
    connect(GreyScale, &QCheckBox::clicked, this, Guarded([this] { GreyScaleClick(); }));
    connect(ResetBtn, &QPushButton::clicked, this, Guarded([this] { ResetBtnClick(); }));
    connect(PreviewBtn, &QPushButton::clicked, this, Guarded([this] { PreviewBtnClick(); }));
    connect(OkBtn, &QPushButton::clicked, this, Guarded([this] { OkBtnClick(); }));
    connect(Symmetrize1, &QAction::triggered, this, Guarded([this] { Symmetrize1Click(); }));
    connect(DeletePoint1, &QAction::triggered, this, Guarded([this] { DeletePoint1Click(); }));
    connect(Open1, &QAction::triggered, this, Guarded([this] { Open1Click(); }));
    connect(SaveAs1, &QAction::triggered, this, Guarded([this] { SaveAs1Click(); }));
    // Close goes through QWidget::close, so closeEvent and FormClose run just as for the title-bar
    // close.
    connect(Close1, &QAction::triggered, this, &QWidget::close);
    // The GL callbacks are connected without Guarded and run inside the panel's GL setup and
    // paint.
    connect(OpenGLPanel, &TOpenGLPanel::OnInit, this, [this] { OpenGLPanelInit(); });
    connect(OpenGLPanel, &TOpenGLPanel::OnPaint, this, [this] { OpenGLPanelPaint(); });
    PointsToScreen();
}

TPaletteSet::~TPaletteSet()
{
    if (PaletteSet == this)
        PaletteSet = nullptr;
    // Disconnects this window's handlers before its widgets are torn down.
    korvi::gui::DetachHandlers(this);
}

void TPaletteSet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // FormShow runs after the base show so the widgets are visible when the palette is read in.
    korvi::gui::RunGuarded([this] { FormShow(); });
}

void TPaletteSet::closeEvent(QCloseEvent *event)
{
    korvi::gui::RunGuarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}

// Fixes the target kind, the composite layer and, for the active image, the tag of the first image
// window when the window is shown. A later change of EditTarget does not move an open editor to
// another palette. A tag of -1 means no image window.
void TPaletteSet::TakeShownTarget()
{
    shownTarget_ = EditTarget;
    shownWindowTag_ = -1;
    shownLayer_ = CompositeEditorSettings().CurrentLayer;
    if (shownTarget_ == EditActiveImage)
        if (TChild *window = MainF ? MainF->FirstImageWindow() : nullptr)
            shownWindowTag_ = window->Tag();
    // The title names the image whose palette is edited (a default palette belongs to none).
    KeepTargetInTitle(
        this, WindowCaption(),
        [this]() -> QString {
            const bool image = shownTarget_ == EditGuiderImage || shownTarget_ == EditCompositeLayer ||
                               (shownTarget_ == EditActiveImage && shownWindowTag_ >= 0);
            return image ? TargetName(ProcessingTarget::ResolveFor(shownTarget_, nullptr, shownWindowTag_))
                         : QString();
        },
        ShownWindow());
}

TChild *TPaletteSet::ShownWindow() const
{
    // Looks the window up by tag each time instead of keeping a pointer. Returns null when no tag
    // was taken or there is no main window.
    return MainF && shownWindowTag_ >= 0 ? MainF->FindImageWindow(shownWindowTag_) : nullptr;
}

// Returns a pointer into the owner's own storage, or null when that owner is absent. Default
// palette slot 0 serves images and slot 1 the guider.
PPalette *TPaletteSet::TargetPalette()
{
    // The palette shown: the one read when the window was shown, or chosen again while open.
    switch (shownTarget_) {
    case EditActiveImage: {
        TChild *window = ShownWindow();
        return window ? &window->Image().Palette : nullptr;
    }
    case EditDefaultPalette:
        return &CurrentSettings().DefaultPalettes[0];
    case EditGuiderImage:
        return GuiderF ? &GuiderF->GuiderImage.Palette : nullptr;
    case EditGuiderPalette:
        return &CurrentSettings().DefaultPalettes[1];
    case EditCompositeLayer:
    case EditCompositePalette: {
        const int layer = shownLayer_;
        // A layer outside 0..CompositeLayers-1 yields null, so FormShow keeps the previous Palette
        // and ApplyToTarget does nothing.
        if (!CompositeF || layer < 0 || layer >= CompositeLayers)
            return nullptr; // the "All layers" bar has no palette
        return shownTarget_ == EditCompositeLayer ? &Composite().Layers[layer].Palette
                                                  : &CompositeEditorSettings().LayerPalettes[layer];
    }
    default:
        return nullptr;
    }
}

// The target must be taken before TargetPalette is asked for it. When no palette is found, Palette
// keeps whatever it held.
void TPaletteSet::FormShow()
{
    // The palette being edited is the target's, taken as the window opens and whenever its
    // command chooses it again while it is open.
    TakeShownTarget();
    if (PPalette *target = TargetPalette())
        Palette.Assign(*target);
    // The backup is what Reset returns to. Each Preview replaces it with the palette just written.
    PaletteBackup = Palette;
    if (Curves.GreyScale) // still on from before: this palette's green and blue are kept aside
        Curves.SetGreyScale(Palette, true);
    RepaintPreview();
    PointsToScreen();
    DrawCurve(0);
    DrawCurve(1);
    DrawCurve(2);
    PaletteFile->setText(QString::fromStdString(LoadedFileName));
    Curves.Channel = 0;
}

// Only asks the main window to repaint. The edited palette is written only by Preview, OK and
// Reset.
void TPaletteSet::FormClose()
{
    if (MainF)
        MainF->RepaintRequest = true;
}

// Records the channel in both the editor and the view. update() only schedules a repaint, so
// several calls in a row give one paint with the last channel.
void TPaletteSet::DrawCurve(int channel)
{
    shownChannel_ = channel;
    static_cast<CurveView *>(BImage)->shownChannel = channel;
    BImage->update();
}

void TPaletteSet::RepaintPreview()
{
    OpenGLPanel->update();
}

// Rebuilds only the table of the selected channel. Grey-scale edits call Palette.BuildTables for
// all three instead.
void TPaletteSet::BuildTables()
{
    const int c = Curves.Channel;
    Palette.BuildTables(c == 0, c == 1, c == 2);
}

void TPaletteSet::ChannelClick(int channel)
{
    Curves.Channel = channel;
    DrawCurve(channel);
}

// With grey-scale on, the channel buttons are disabled and editing is held to red (channel 0),
// which the other two follow.
void TPaletteSet::GreyScaleClick()
{
    const bool on = GreyScale->isChecked();
    // On, green and blue become copies of red; off, they come back as they were.
    Curves.SetGreyScale(Palette, on);
    for (QPushButton *b : {BRed, BGreen, BBlue})
        b->setEnabled(!on);
    if (on)
        Curves.Channel = 0;
    RepaintPreview();
    DrawCurve(Curves.Channel);
}

// The middle button acts as the right one. Press returns true when the popup should open. Its
// caption offers the opposite state: a symmetric anchor shows "Asymmetric".
void TPaletteSet::BImageMouseDown(Qt::MouseButton button, int x, int y, QPoint globalPos)
{
    const bool left = button == Qt::LeftButton;
    const bool right = button == Qt::RightButton || button == Qt::MiddleButton;
    // Cleared on every press, so only the release that follows a double click is skipped.
    doubleClicked_ = false;
    if (Curves.Press(Palette, x, y, left, right)) {
        const bool symmetric = PaletteCurves::AnchorSymmetric(Palette, Curves.Channel, Curves.SelectedPoint);
        Symmetrize1->setText(symmetric ? QStringLiteral("Asymmetric") : QStringLiteral("Symmetric"));
        BezPopup->popup(globalPos);
    }
}

void TPaletteSet::BImageMouseMove(int x, int y, Qt::MouseButtons buttons)
{
    // Drag returns false when it moved nothing. Then no tables are rebuilt and nothing is
    // repainted.
    if (!(buttons & Qt::LeftButton) || !Curves.Drag(Palette, x, y))
        return;
    ScreenToPoints();
    if (Curves.GreyScale) {
        Palette.BuildTables(true, true, true);
        DrawCurve(0);
    } else {
        BuildTables();
        DrawCurve(Curves.Channel);
    }
    RepaintPreview();
}

// Qt sends press, release, double-click and another release for a double click. The last release
// is skipped because BImageDblClick has already rebuilt whatever Insert changed.
void TPaletteSet::BImageMouseUp()
{
    Curves.Release();
    if (doubleClicked_)
        return;
    ScreenToPoints();
    BuildTables();
    RepaintPreview();
}

// Used after a point is inserted or deleted: the screen points are copied back into the palette
// before its tables are built, then both views repaint.
void TPaletteSet::RebuildAfterEdit(bool allThree)
{
    ScreenToPoints();
    if (allThree)
        Palette.BuildTables(true, true, true);
    else
        BuildTables();
    RepaintPreview();
    DrawCurve(Curves.Channel);
}

void TPaletteSet::BImageDblClick()
{
    doubleClicked_ = true;
    Curves.Release();
    // In grey-scale mode the three curves are one, so all three tables follow at once.
    if (Curves.Insert(Palette))
        RebuildAfterEdit(Curves.GreyScale);
}

// Only toggles the selected anchor's symmetry and redraws the curve. The palette tables and the
// preview are not rebuilt here.
void TPaletteSet::Symmetrize1Click()
{
    const bool set = Curves.ToggleSymmetry(Palette);
    Symmetrize1->setText(set ? QStringLiteral("Asymmetric") : QStringLiteral("Symmetric"));
    DrawCurve(Curves.Channel);
}

void TPaletteSet::DeletePoint1Click()
{
    if (Curves.DeleteSelected(Palette))
        RebuildAfterEdit(Curves.GreyScale);
}

// Grey-scale is applied again to the loaded palette when it is on, so green and blue follow the
// new red curve.
void TPaletteSet::LoadPalette(const std::string &path)
{
    Palette.LoadFromFile(path);
    PaletteFile->setText(QString::fromStdString(path));
    if (Curves.GreyScale)
        Curves.SetGreyScale(Palette, true);
    PointsToScreen();
    RepaintPreview();
    DrawCurve(Curves.Channel);
}

void TPaletteSet::Open1Click()
{
    // Grey-scale is switched off first through its own handler, so green and blue come back before
    // another palette replaces them.
    if (GreyScale->isChecked()) {
        GreyScale->setChecked(false);
        GreyScaleClick();
    }
    std::unique_ptr<QFileDialog> dialog(PaletteDialog(
        this, "LoadPalFile", QStringLiteral("Load Palette File"), QStringLiteral("BlackBody.pal"),
        {QStringLiteral("CCD palette files (*.pal)"), QStringLiteral("All files (*.*)")},
        QFileDialog::AcceptOpen));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    const std::string path = dialog->selectedFiles().front().toStdString();
    std::error_code ec;
    // A path that does not exist leaves the editor unchanged. The error_code overload reports
    // failure instead of throwing.
    if (!std::filesystem::exists(path, ec))
        return;
    // Kept so FormShow shows the file name again the next time the window opens.
    LoadedFileName = path;
    LoadPalette(path);
}

void TPaletteSet::SaveAs1Click()
{
    std::unique_ptr<QFileDialog> dialog(
        PaletteDialog(this, "SavePalette", QStringLiteral("Save Palette"), QStringLiteral("UserPalette.pal"),
                      {QStringLiteral("CCD palette files (*.pal)"), QStringLiteral("Text files (*.txt)")},
                      QFileDialog::AcceptSave));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    // Writes the editor's working palette, not the target's. The target changes only through
    // ApplyToTarget.
    Palette.SaveToFile(dialog->selectedFiles().front().toStdString());
}

// Writes Palette into the target chosen at show time, then refreshes whatever displays it. Nothing
// happens without a target palette or a main window.
void TPaletteSet::ApplyToTarget()
{
    PPalette *target = TargetPalette();
    if (!target || !MainF)
        return;
    target->Assign(Palette);
    switch (shownTarget_) {
    case EditActiveImage:
        if (TChild *window = ShownWindow()) {
            // The own format stores the palette: closing must ask before it is lost.
            window->Image().Modified = true;
            MainF->DrawPaletteBar(window->ConstImage().Palette);
            window->RenderImage();
        }
        break;
    case EditDefaultPalette:
        MainF->DrawDefaultPaletteBar();
        break;
    case EditGuiderImage:
        if (GuiderF) {
            // An empty guider image is not marked as changed, but its palette bar is still
            // redrawn.
            if (!GuiderF->GuiderImage.Empty)
                GuiderF->GuiderImage.Modified = true;
            GuiderF->UpdatePalBar();
            if (!GuiderF->GuiderImage.Empty)
                GuiderF->RefreshDisplay();
        }
        break;
    case EditGuiderPalette:
        if (GuiderF)
            GuiderF->UpdatePalBar();
        break;
    case EditCompositeLayer: {
        const int layer = shownLayer_;
        // The layer is marked as changed only if it is loaded. Its palette bar is redrawn only
        // when it is the layer in view, and the composite is always redrawn.
        if (Composite().LayerLoaded(layer))
            Composite().Layers[layer].Modified = true;
        if (layer == CompositeEditorSettings().View)
            CompositeF->DrawPaletteBar(layer);
        CompositeF->RedrawComposite();
        break;
    }
    case EditCompositePalette: {
        const int layer = shownLayer_;
        // A layer's stored palette setting redraws the bar only for a layer that is not loaded.
        if (!Composite().LayerLoaded(layer))
            CompositeF->DrawPaletteBar(layer);
        break;
    }
    default:
        break;
    }
}

// The backup becomes what was just applied, so Reset afterwards returns to the last previewed
// palette, not the one read at show.
void TPaletteSet::PreviewBtnClick()
{
    PaletteBackup = Palette;
    ApplyToTarget();
}

// OK applies exactly as Preview does, then closes; closeEvent requests the main repaint.
void TPaletteSet::OkBtnClick()
{
    PreviewBtnClick();
    close();
}

// Restores the backup, rebuilds all three tables and writes the result back to the target, undoing
// any preview since the last backup.
void TPaletteSet::ResetBtnClick()
{
    Palette.Assign(PaletteBackup);
    if (Curves.GreyScale)
        Curves.SetGreyScale(Palette, true);
    PointsToScreen();
    DrawCurve(0);
    DrawCurve(1);
    DrawCurve(2);
    Palette.BuildTables(true, true, true);
    RepaintPreview();
    ApplyToTarget();
}

void TPaletteSet::OpenGLPanelInit()
{
    QOpenGLFunctions_1_1 *gl = OpenGLPanel->GL();
    // Clears to opaque black with smooth shading, matching the black of the curve view.
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glShadeModel(GL_SMOOTH);
}

// Draws one ramp row of wp samples through the palette tables and stretches it over the panel's
// height.
void TPaletteSet::OpenGLPanelPaint()
{
    QOpenGLFunctions_1_1 *gl = OpenGLPanel->GL();
    const int wp = OpenGLPanel->width(), hq = OpenGLPanel->height();
    PreviewRow.resize(static_cast<std::size_t>(wp));
    for (int i = 0; i < wp; ++i)
        PreviewRow[i] = static_cast<std::uint16_t>(std::int64_t{i} * 65536 / wp);
    const double dpr = OpenGLPanel->devicePixelRatioF();
    // The viewport is in device pixels while the projection keeps logical pixels, so drawing code
    // works in widget coordinates.
    gl->glViewport(0, 0, static_cast<int>(wp * dpr), static_cast<int>(hq * dpr));
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    gl->glOrtho(0, wp, 0, hq, -1, 1);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    gl->glRasterPos2i(0, 0);
    preview_->SetMaps(Palette.FloatTable[0].data(), Palette.FloatTable[1].data(),
                      Palette.FloatTable[2].data());
    preview_->SetPixels(PreviewRow.data(), wp, 1);
    // Zooms the single row by the device ratio across and by the full device height down, filling
    // the panel.
    gl->glPixelZoom(static_cast<float>(dpr), static_cast<float>(hq * dpr));
    preview_->Draw(gl);
    gl->glFlush();
}
