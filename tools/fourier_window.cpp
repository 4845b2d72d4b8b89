/*
 * Fourier filter window: when shown, it transforms the target image into filter_ and draws the
 * power spectrum as a log-scaled grey picture. Dragging from the picture centre draws a circle
 * whose radius sets the cutoff frequency. Apply filters the kept spectrum into the image using the
 * cutoff, the pass direction and the apodization width. If the spectrum no longer belongs to the
 * target's current pixels, the image is transformed again first. spectrumFor_ records which pixels
 * the spectrum came from and follows the result after a successful Apply. The mouse handlers share
 * dragging_, firstMove_, circleShown_ and radius_, and ShowPicture reads these to paint the circle
 * onto a copy of the spectrum picture.
 */
#include "fourier_window.h"

#include "edit_target.h"
#include "gui_runtime.h"
#include "image_data.h"
#include "image_window.h"
#include "main_window.h"
#include "processing_target.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Global pointer to the window; the destructor clears it only while it still points to that
// instance.
TFourierF *FourierF = nullptr;

namespace
{

// The window's own caption; its title adds the name of the image it acts on.
QString WindowCaption()
{
    return QStringLiteral("Fourier transform filter");
}

QSpinBox *Spin(QWidget *parent, const char *name, int minimum, int maximum, int value)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    return spin;
}

QPushButton *Button(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// The Fourier window works on the active image window or the current composite layer only.
ProcessingTarget ResolveFourierTarget(ImageData *targetImage)
{
    if (EditTarget != EditActiveImage && EditTarget != EditCompositeLayer)
        return {};
    return ProcessingTarget::Resolve(targetImage);
}

} // namespace

TFourierF::TFourierF(QWidget *parent) : QWidget(parent, Qt::Window | Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FourierF"));
    setWindowTitle(WindowCaption());

    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setFixedSize(PictureSize, PictureSize);
    Image->setToolTip(QStringLiteral("Click and drag to select spatial frequency cutoff"));
    Image->installEventFilter(this);
    spectrumPicture_ = QImage(PictureSize, PictureSize, QImage::Format_RGB32);
    spectrumPicture_.fill(Qt::black);
    // The circle is painted on displayed_, a copy of the spectrum picture, so moving it needs no
    // redraw of the spectrum.
    displayed_ = spectrumPicture_;
    Image->setPixmap(QPixmap::fromImage(displayed_));

    f_cut = Spin(this, "f_cut", 1, 16000, 1);
    HighPass = new QRadioButton(QStringLiteral("Pass all frequencies above cutoff (high pass)"), this);
    HighPass->setObjectName(QStringLiteral("HighPass"));
    HighPass->setChecked(true);
    LowPass = new QRadioButton(QStringLiteral("Pass all frequencies below cutoff (low pass)"), this);
    LowPass->setObjectName(QStringLiteral("LowPass"));
    // Apod's maximum is later tied to the cutoff by f_cutChange.
    Apod = Spin(this, "Apod", 1, 100000, 60);
    // Sets how many decades below the peak the grey scale reaches, from 3 to 16.
    MaxExp_ = Spin(this, "MaxExp_", 3, 16, 10);
    RedrawBtn = Button(this, "RedrawBtn", QStringLiteral("Redraw power spectrum"));
    PreviewBtn = Button(this, "PreviewBtn", QStringLiteral("Preview"));
    ApplyBtn = Button(this, "ApplyBtn", QStringLiteral("Apply"));
    UndoBtn = Button(this, "UndoBtn", QStringLiteral("Undo"));
    CloseBtn = Button(this, "CloseBtn", QStringLiteral("Close"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Spatial frequency cutoff:"), f_cut);
    form->addRow(HighPass);
    form->addRow(LowPass);
    form->addRow(QStringLiteral("Apodization width:"), Apod);
    form->addRow(QStringLiteral("Minimum exponent in base 10 log scale for display:"), MaxExp_);
    auto *buttons = new QVBoxLayout;
    for (QPushButton *button : {RedrawBtn, PreviewBtn, ApplyBtn, UndoBtn, CloseBtn})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto *side = new QVBoxLayout;
    side->addLayout(form);
    side->addLayout(buttons);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(Image);
    layout->addLayout(side);

    using korvi::gui::Guarded;
    connect(f_cut, &QSpinBox::valueChanged, this, Guarded([this](int value) { f_cutChange(value); }));
    connect(RedrawBtn, &QPushButton::clicked, this, Guarded([this](bool) { DrawPowerSpectrum(); }));
    connect(PreviewBtn, &QPushButton::clicked, this, Guarded([this](bool) { PreviewBtnClick(); }));
    connect(ApplyBtn, &QPushButton::clicked, this, Guarded([this](bool) { ApplyBtnClick(); }));
    connect(UndoBtn, &QPushButton::clicked, this, Guarded([this](bool) { UndoBtnClick(); }));
    if (MainF)
        connect(MainF, &TMainF::UndoChanged, this,
                [this] { UndoBtn->setEnabled(CanUndoLastOperation("TFourierF")); });
    UndoBtn->setEnabled(false);
    connect(CloseBtn, &QPushButton::clicked, this, [this] { close(); });
}

TFourierF::~TFourierF()
{
    if (FourierF == this)
        FourierF = nullptr;
    korvi::gui::DetachHandlers(this);
}

// Spectrum indices per picture pixel. For example, a transform of size 1024 shown on a 512-pixel
// picture gives 2.
double TFourierF::FrequencyScale() const
{
    return static_cast<double>(filter_.Size()) / PictureSize;
}

void TFourierF::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    korvi::gui::RunGuarded([this] { FormShow(); });
}

void TFourierF::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TFourierF::FormClose()
{
    // Resets the cutoff, the circle and the drag state, and drops the transform and its owner, so
    // the next showing starts from a new transform.
    radius_ = 0;
    f_cut->setValue(1);
    dragging_ = firstMove_ = circleShown_ = false;
    filter_.Clear();
    spectrumFor_.Clear();
    if (MainF)
        MainF->RepaintRequest = true;
}

bool TFourierF::TransformTarget(const ProcessingTarget &target)
{
    // The owner is cleared first, so a failed transform leaves no spectrum claiming the target.
    spectrumFor_.Clear();
    if (!filter_.Transform(target.Image()))
        return false;
    spectrumFor_.Take(target);
    return true;
}

bool TFourierF::SpectrumBelongsTo(const ProcessingTarget &target) const
{
    // The pixels taken at show (again after an Undo or a Preview), or the last result filtered
    // from them; anything else was changed by another operation and is transformed afresh.
    return !filter_.Empty() && spectrumFor_.Fits(target);
}

void TFourierF::FormShow()
{
    // The cutoff returns to 1 on every showing.
    f_cut->setValue(1);
    const ProcessingTarget target = ResolveFourierTarget(TargetImage);
    shown_ = ShownTarget(target);
    KeepTargetInTitle(this, WindowCaption(), shown_, TargetImage);
    // With no usable target, or a failed transform, the picture is black and no circle is shown.
    if (!target || !TransformTarget(target)) {
        filter_.Clear();
        spectrumPicture_.fill(Qt::black);
        radius_ = 0;
        circleShown_ = false;
        ShowPicture();
        return;
    }
    DrawPowerSpectrum();
}

void TFourierF::DrawPowerSpectrum()
{
    spectrumPicture_.fill(Qt::black);
    if (filter_.Empty()) {
        ShowPicture();
        return;
    }
    // w is the picture's side and h half of it; n is the transform size.
    const int w = PictureSize, h = PictureSize / 2, n = filter_.Size();
    // Powers are shown against the strongest frequency but the zero one: the zero frequency holds
    // the image's mean level, which outweighs every structure of a sky frame by ten decades and would
    // leave the whole picture black. It is shown white.
    double peak = 0.0;
    for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a)
            if (a != 0 || b != 0)
                peak = std::max(peak, filter_.Power(a, b));
    // This covers the case where only the zero frequency has power, or none does.
    if (!(peak > 0.0))
        peak = filter_.PeakPower();
    // q converts picture pixels to spectrum indices, and halfN is the middle index.
    const double q = FrequencyScale(), halfN = n / 2.0;
    const int exponent = MaxExp_->value();
    // floor replaces a zero power so that log10 stays finite, and it maps to grey 0.
    const double floor = std::pow(10.0, -exponent);
    const auto grey = [&](double column, double row) {
        // Indices are kept inside the N x N spectrum whatever the rounding of odd sizes.
        const int a = std::clamp(static_cast<int>(std::trunc(column)), 0, n - 1);
        const int b = std::clamp(static_cast<int>(std::trunc(row)), 0, n - 1);
        double p = peak > 0.0 ? filter_.Power(a, b) / peak : 0.0;
        if (p == 0.0)
            p = floor;
        // The grey level is (log10 p + e) * 255 / e, clamped to 0..255. A power equal to the peak
        // gives 255, and 10^-e gives 0. With e = 10, a power of 10^-5 gives 127.
        const int g = static_cast<int>(std::trunc((std::log10(p) + exponent) * 255.0 / exponent));
        const int v = std::clamp(g, 0, 255);
        return qRgb(v, v, v);
    };
    const auto set = [&](int x, int y, QRgb colour) {
        if (x >= 0 && x < w && y >= 0 && y < w)
            spectrumPicture_.setPixel(x, y, colour);
    };
    // Each (i, j) sets one pixel in each quadrant. When j is 0, the lower quadrants' y equals w,
    // one past the last row, and set discards that pixel.
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < h; ++j) {
            set(i, w - j, grey(halfN - i * q, halfN - j * q));
            set(i + h, h - j, grey(i * q, j * q));
            set(i, h - j, grey(halfN - i * q, j * q));
            set(i + h, w - j, grey(i * q, halfN - j * q));
        }
    ShowPicture();
}

void TFourierF::ShowPicture()
{
    displayed_ = spectrumPicture_;
    // The circle is drawn only while it is shown and its radius is positive.
    if (circleShown_ && radius_ > 0) {
        QPainter painter(&displayed_);
        // With a black pen, NOT source is all ones, so the XOR inverts the pixels beneath the
        // circle and it stays visible on any grey.
        painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
        painter.setPen(QPen(Qt::black, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPoint(PictureSize / 2, PictureSize / 2), radius_, radius_);
    }
    Image->setPixmap(QPixmap::fromImage(displayed_));
}

void TFourierF::f_cutChange(int value)
{
    // For example, a cutoff of 40 sets Apod's maximum to 40, and the spin box lowers an Apod value
    // of 60 to 40. The maximum never falls below Apod's minimum of 1.
    Apod->setMaximum(std::max(value, Apod->minimum())); // a larger width is lowered with it
}

bool TFourierF::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image) {
        const auto *mouse = dynamic_cast<QMouseEvent *>(event);
        // Only a left press, any move and a left release are consumed; all other events pass to
        // the base filter.
        if (mouse && mouse->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress) {
            const QPoint p = mouse->position().toPoint();
            korvi::gui::RunGuarded([&] { ImageMouseDown(p.x(), p.y()); });
            return true;
        }
        if (mouse && event->type() == QEvent::MouseMove) {
            const QPoint p = mouse->position().toPoint();
            korvi::gui::RunGuarded([&] { ImageMouseMove(p.x(), p.y()); });
            return true;
        }
        if (mouse && mouse->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonRelease) {
            korvi::gui::RunGuarded([&] { ImageMouseUp(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFourierF::ImageMouseDown(int, int)
{
    Image->setCursor(Qt::CrossCursor);
    // firstMove_ stays true from the press until the first move, so a press with no move since the
    // last one leaves the circle state as it was.
    if (!firstMove_)
        circleShown_ = false; // the circle drawn last is erased
    dragging_ = true;
    firstMove_ = true;
    ShowPicture();
}

void TFourierF::ImageMouseMove(int x, int y)
{
    if (!dragging_)
        return;
    // The radius is the truncated distance from the label centre. A point 30 right and 40 below
    // the centre gives 50, and with a FrequencyScale of 2 the cutoff becomes 100.
    const int cx = Image->width() / 2, cy = Image->height() / 2;
    radius_ = static_cast<int>(std::trunc(std::sqrt(double(x - cx) * (x - cx) + double(y - cy) * (y - cy))));
    circleShown_ = true;
    firstMove_ = false;
    ShowPicture();
    // Setting f_cut also triggers f_cutChange. The spin box raises a radius of 0 to the minimum
    // cutoff of 1.
    f_cut->setValue(static_cast<int>(std::trunc(radius_ * FrequencyScale())));
}

void TFourierF::ImageMouseUp()
{
    dragging_ = false;
}

ProcessingTarget TFourierF::ActingTarget()
{
    if (!shown_ && !TargetImage)
        FormShow(); // shown before any image was open: the image there is now
    return CommandTarget(shown_, TargetImage);
}

void TFourierF::ApplyBtnClick()
{
    const ProcessingTarget target = ActingTarget();
    if (!target)
        return;
    // The kept spectrum is filtered only into the image it was taken from; one changed since by
    // another operation is transformed first.
    if (!SpectrumBelongsTo(target)) {
        if (!TransformTarget(target))
            return;
        DrawPowerSpectrum();
    }
    // The values are read after any fresh transform, so they apply to the spectrum that is
    // filtered.
    const int cutoff = f_cut->value(), apodization = Apod->value();
    const bool highPass = HighPass->isChecked();
    // Not repeated by Redo: the spectrum belongs to the pixels it was taken from.
    if (target.Apply({100, "TFourierF"},
                     [&](ImageData &image) { filter_.Filter(image, cutoff, highPass, apodization); }))
        spectrumFor_.Follow(target);
}

void TFourierF::PreviewBtnClick()
{
    if (const ProcessingTarget target = ActingTarget())
        PreviewOperation(target, [this] { ApplyBtnClick(); });
}

void TFourierF::UndoBtnClick()
{
    if (CanUndoLastOperation("TFourierF"))
        UndoLastOperation();
}
