/*
 * Measures statistics and a histogram over a rectangle of one image and draws that histogram into
 * a fixed-size picture. The caller names the image and its holder with SetSource. Each time the
 * window is shown, FormShow picks the image's selection if it has one, else the whole image, and
 * RecomputeBtnClick fills the labels, sets the histogram limits to the measured minimum and
 * maximum, and draws. The scroll bar, log checkbox, Redraw button and mouse moves only redraw or
 * read from the stored histogram_ and result_; nothing is measured again until a recompute. When
 * the holder is destroyed, SourceImage returns null and the next FormShow closes the window.
 */
#include "statistics_window.h"

#include "file_names.h"
#include "gui_runtime.h"
#include "histogram_picture.h"
#include "image_data.h"
#include "image_window.h"
#include "main_window.h"
#include "settings.h"
#include "text_format.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The destructor clears this pointer only when it points at the instance being destroyed.
TStatsForm *StatsForm = nullptr;

namespace
{

// The window's own caption; its title adds the name of the image it acts on.
QString WindowCaption()
{
    return QStringLiteral("Image statistics");
}

constexpr int PictureWidth = 400;
constexpr int PictureHeight = 200;

// The Spin, Button and Label helpers each create a control parented to `parent` and give it the
// given object name.
QSpinBox *Spin(QWidget *parent, const char *name, int minimum, int maximum)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(minimum, maximum);
    return spin;
}

QPushButton *Button(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QLabel *Label(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Formats `value` with FormatFloat's picture string, using the decimal separator the GUI runtime
// reports.
QString PictureText(const char *picture, double value)
{
    return QString::fromStdString(FormatFloat(picture, value, korvi::gui::DecimalSeparator()));
}

} // namespace

// The histogram has 65536 entries, one for each value the 0..65535 limit and cursor spins can
// name. This lets CursorPosChange index it with any spin value without a bounds check.
TStatsForm::TStatsForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::Dialog | Qt::WindowStaysOnTopHint), histogram_(65536)
{
    setObjectName(QStringLiteral("StatsForm"));
    setWindowTitle(WindowCaption());

    auto *area = new QGroupBox(QStringLiteral("Sampled image area"), this);
    // The area spins count pixels from 1. The end of the constructor adds 1 to the settings'
    // capture area to match.
    XLo = Spin(area, "XLo", 1, 16000);
    YLo = Spin(area, "YLo", 1, 16000);
    XHi = Spin(area, "XHi", 1, 16000);
    YHi = Spin(area, "YHi", 1, 16000);
    FullImageBtn = Button(area, "FullImageBtn", QStringLiteral("Full image"));
    SelectionBtn = Button(area, "SelectionBtn", QStringLiteral("Selection"));
    RecomputeBtn = Button(area, "RecomputeBtn", QStringLiteral("Recompute"));
    auto *areaForm = new QFormLayout;
    areaForm->addRow(QStringLiteral("Lower X pixel:"), XLo);
    areaForm->addRow(QStringLiteral("Lower Y pixel:"), YLo);
    areaForm->addRow(QStringLiteral("Upper X pixel:"), XHi);
    areaForm->addRow(QStringLiteral("Upper Y pixel:"), YHi);
    auto *areaButtons = new QHBoxLayout;
    areaButtons->addWidget(FullImageBtn);
    areaButtons->addWidget(SelectionBtn);
    areaButtons->addWidget(RecomputeBtn);
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->addLayout(areaForm);
    areaLayout->addLayout(areaButtons);

    auto *results = new QWidget(this);
    AverageLabel = Label(results, "AverageLabel", QStringLiteral("Average value:"));
    MaximumLabel = Label(results, "MaximumLabel", QStringLiteral("Maximum value:"));
    MinimumLabel = Label(results, "MinimumLabel", QStringLiteral("Minimum value:"));
    MedianLabel = Label(results, "MedianLabel", QStringLiteral("Median value:"));
    MaximalLabel = Label(results, "MaximalLabel", QStringLiteral("Maximal value:"));
    DeviationLabel = Label(results, "DeviationLabel", QStringLiteral("Standard deviation:"));
    auto *resultsLayout = new QVBoxLayout(results);
    for (QLabel *label :
         {AverageLabel, MaximumLabel, MinimumLabel, MedianLabel, MaximalLabel, DeviationLabel})
        resultsLayout->addWidget(label);

    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setFixedSize(PictureWidth, PictureHeight);
    Image->setMouseTracking(true);
    Image->installEventFilter(this);
    // The picture is the same size as the label, so HistogramMouseMove can map a label x position
    // with the same width that DrawHistogram spreads the values over.
    picture_ = QImage(PictureWidth, PictureHeight, QImage::Format_RGB32);
    picture_.fill(QColor::fromRgb(12632256));
    Image->setPixmap(QPixmap::fromImage(picture_));
    ScrollBar = new QScrollBar(Qt::Vertical, this);
    ScrollBar->setObjectName(QStringLiteral("ScrollBar"));
    // The scroll bar acts as a vertical zoom: DrawHistogram multiplies its scale by 101 - value. A
    // value of 100 gives a factor of 1, and the initial 60 gives 41.
    ScrollBar->setRange(0, 100);
    ScrollBar->setValue(60);
    ScrollBar->setFixedHeight(PictureHeight);

    auto *settings = new QGroupBox(QStringLiteral("Histogram Settings"), this);
    HistMin = Spin(settings, "HistMin", 0, 65535);
    HistMax = Spin(settings, "HistMax", 0, 65535);
    CursorPos = Spin(settings, "CursorPos", 0, 65535);
    LogScale = new QCheckBox(QStringLiteral("Logarithmic scale"), settings);
    LogScale->setObjectName(QStringLiteral("LogScale"));
    auto *settingsForm = new QFormLayout(settings);
    settingsForm->addRow(QStringLiteral("Lower limit:"), HistMin);
    settingsForm->addRow(QStringLiteral("Upper limit:"), HistMax);
    settingsForm->addRow(QStringLiteral("Cursor at:"), CursorPos);
    settingsForm->addRow(LogScale);

    RedrawBtn = Button(this, "RedrawBtn", QStringLiteral("Redraw"));
    SaveBtn = Button(this, "SaveBtn", QStringLiteral("Save to file..."));
    OKBtn = Button(this, "OKBtn", QStringLiteral("OK"));
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    StatusPanel = Label(StatusBar, "StatusPanel0", QString());
    StatusBar->addWidget(StatusPanel, 1);

    auto *top = new QHBoxLayout;
    top->addWidget(area);
    top->addWidget(results);
    auto *pictureRow = new QHBoxLayout;
    pictureRow->addWidget(Image);
    pictureRow->addWidget(ScrollBar);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(RedrawBtn);
    buttons->addWidget(SaveBtn);
    buttons->addWidget(OKBtn);
    buttons->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(settings);
    bottom->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(pictureRow);
    layout->addLayout(bottom);
    layout->addWidget(StatusBar);

    using korvi::gui::Guarded;
    connect(RecomputeBtn, &QPushButton::clicked, this, Guarded([this](bool) { RecomputeBtnClick(); }));
    connect(FullImageBtn, &QPushButton::clicked, this, Guarded([this](bool) { FullImageBtnClick(); }));
    connect(SelectionBtn, &QPushButton::clicked, this, Guarded([this](bool) { SelectionBtnClick(); }));
    connect(RedrawBtn, &QPushButton::clicked, this, Guarded([this](bool) { DrawHistogram(); }));
    connect(ScrollBar, &QScrollBar::valueChanged, this, Guarded([this](int) { DrawHistogram(); }));
    connect(LogScale, &QCheckBox::clicked, this, Guarded([this](bool) { LogScaleClick(); }));
    // CursorPos changes both when it is typed into and when HistogramMouseMove sets it, so the
    // status panel follows the mouse.
    connect(CursorPos, &QSpinBox::valueChanged, this, Guarded([this](int value) { CursorPosChange(value); }));
    connect(SaveBtn, &QPushButton::clicked, this, Guarded([this](bool) { SaveBtnClick(); }));
    connect(OKBtn, &QPushButton::clicked, this, [this] { close(); });

    // The imaging camera's capture area, in the spins' numbering.
    const Settings &s = CurrentSettings();
    // The settings store a 0-based capture area, so XLO 0 becomes spin value 1.
    XLo->setValue(s.XLO[0] + 1);
    XHi->setValue(s.XHI[0] + 1);
    YLo->setValue(s.YLO[0] + 1);
    YHi->setValue(s.YHI[0] + 1);
}

TStatsForm::~TStatsForm()
{
    // A newer instance that the global now points at is left in place.
    if (StatsForm == this)
        StatsForm = nullptr;
    korvi::gui::DetachHandlers(this);
}

void TStatsForm::SetSource(const ImageData *image, QObject *holder)
{
    source_ = image;
    holder_ = holder;
    // A holder that has since been destroyed leaves holder_ null. This flag tells that case apart
    // from an image given with no holder.
    hasHolder_ = holder != nullptr;
    // A holder that goes takes its numbers with it: the window, shown again, finds no image and
    // closes.
    disconnect(holderGone_);
    if (holder)
        holderGone_ = connect(
            holder, &QObject::destroyed, this,
            [this] {
                if (isVisible())
                    korvi::gui::RunGuarded([this] { FormShow(); });
            },
            Qt::QueuedConnection);
    // The title shows SourceName. The holder is passed on only when it is an image window;
    // otherwise the cast yields null.
    KeepTargetInTitle(
        this, WindowCaption(), [this] { return SourceName(); }, qobject_cast<TChild *>(holder));
}

QString TStatsForm::SourceName() const
{
    // The name is chosen in order: the file part of an image window's title, then fixed names for
    // guider and composite holders, then the image's own file name. It is empty when there is no
    // usable image.
    const ImageData *image = SourceImage();
    if (!image || image->Empty)
        return {};
    if (const auto *window = qobject_cast<const TChild *>(holder_.data()))
        return QString::fromStdString(ExtractFileNamePart(window->windowTitle().toStdString()));
    if (holder_ && holder_->inherits("TGuiderF"))
        return QStringLiteral("Guider image");
    if (holder_ && holder_->inherits("TCompositeF"))
        return QStringLiteral("Composite layer");
    return QString::fromStdString(ExtractFileNamePart(image->FileName));
}

const ImageData *TStatsForm::SourceImage() const
{
    if (hasHolder_ && !holder_)
        return nullptr; // the window that held the image has closed
    return source_;
}

void TStatsForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is centred on its own screen, or on the primary screen when it has none. It is
    // then measured anew on every show.
    if (const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    korvi::gui::RunGuarded([this] { FormShow(); });
}

void TStatsForm::closeEvent(QCloseEvent *event)
{
    // Closing only sets the main window's RepaintRequest flag; the source and results are kept.
    FormClose();
    QWidget::closeEvent(event);
}

void TStatsForm::FormClose()
{
    if (MainF)
        MainF->RepaintRequest = true;
}

bool TStatsForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only the histogram label is watched. Mouse tracking was turned on in the constructor, so
    // moves arrive without a button held. The event still goes on to the base filter.
    if (watched == Image) {
        if (event->type() == QEvent::Enter)
            Image->setCursor(Qt::CrossCursor);
        else if (event->type() == QEvent::MouseMove)
            korvi::gui::RunGuarded(
                [&] { HistogramMouseMove(static_cast<QMouseEvent *>(event)->position().toPoint().x()); });
    }
    return QWidget::eventFilter(watched, event);
}

void TStatsForm::SetCorners(const StatisticsCorners &corners)
{
    XLo->setValue(corners.XLo);
    XHi->setValue(corners.XHi);
    YLo->setValue(corners.YLo);
    YHi->setValue(corners.YHi);
}

StatisticsCorners TStatsForm::Corners() const
{
    return {XLo->value(), XHi->value(), YLo->value(), YHi->value()};
}

void TStatsForm::FormShow()
{
    const ImageData *image = SourceImage();
    // With no image, or an empty one, the window closes rather than showing stale numbers.
    if (!image || image->Empty) {
        close();
        return;
    }
    // Any nonzero selection coordinate counts as a selection.
    if (image->SelX0 != 0 || image->SelY0 != 0 || image->SelX1 != 0 || image->SelY1 != 0) {
        SetCorners(SelectionCorners(*image));
        RecomputeBtnClick();
    } else {
        FullImageBtnClick();
    }
}

void TStatsForm::FullImageBtnClick()
{
    // With no image the corners are left as they are; RecomputeBtnClick then returns at once.
    if (const ImageData *image = SourceImage())
        SetCorners(FullImageCorners(*image));
    RecomputeBtnClick();
}

void TStatsForm::SelectionBtnClick()
{
    if (const ImageData *image = SourceImage())
        SetCorners(SelectionCorners(*image));
    RecomputeBtnClick();
}

void TStatsForm::RecomputeBtnClick()
{
    const ImageData *image = SourceImage();
    if (!image || image->Empty)
        return;
    // ComputeCornerStatistics writes the counts into histogram_ through the pointer and returns
    // the summary. The median label truncates toward zero, and the "Maximal value" label shows the
    // mode.
    result_ = ComputeCornerStatistics(*image, Corners(), histogram_.data());
    AverageLabel->setText(QStringLiteral("Average value: ") + PictureText("#####0.0", result_.Mean));
    MaximumLabel->setText(QStringLiteral("Maximum value: ") + QString::number(result_.Maximum));
    MinimumLabel->setText(QStringLiteral("Minimum value: ") + QString::number(result_.Minimum));
    MedianLabel->setText(QStringLiteral("Median value: ") +
                         QString::number(static_cast<long long>(std::trunc(result_.Median))));
    MaximalLabel->setText(QStringLiteral("Maximal value: ") + QString::number(result_.Mode));
    DeviationLabel->setText(QStringLiteral("Standard deviation: ") +
                            PictureText("#####0.0", result_.StandardDeviation));
    // The limit spins have no change handler, so the explicit DrawHistogram below is what redraws.
    // Setting the scroll bar to 100 afterwards draws a second time, at factor 1, if its value
    // changed.
    HistMin->setValue(result_.Minimum);
    HistMax->setValue(result_.Maximum);
    DrawHistogram();
    ScrollBar->setValue(100);
}

void TStatsForm::DrawHistogram()
{
    const int low = HistMin->value(), high = HistMax->value();
    const int width = picture_.width(), height = picture_.height();
    HistogramDrawing drawing;
    // The count at the mode, the tallest bar, sets the height scale. It is 0 when the mode lies
    // outside the histogram.
    const double top = result_.Mode >= 0 && result_.Mode < 65536 ? histogram_[result_.Mode] : 0.0;
    const bool logarithmic = LogScale->isChecked();
    // For example, with height 200 and top 999: the linear scale is 200/1100, about 0.18, so the
    // tallest bar is about 181 pixels at factor 1. The log scale is 200/30, about 6.67, so that
    // bar is 20 pixels, and a scroll value of 91 (factor 10) makes it full height. When top is 0
    // the log scale divides by zero.
    double scale = logarithmic ? height / (10.0 * std::log10(top + 1.0)) : height / ((top + 1.0) * 1.1);
    scale *= 101 - ScrollBar->value();
    // A range narrower than one value, or a scale that is not finite, leaves drawing at its
    // default members.
    if (high - low >= 1 && std::isfinite(scale)) {
        drawing.origin = low;
        drawing.first = low;
        drawing.last = high;
        // xScale is pixels per value. With width 400, low 0 and high 4000 it is 0.1, and lines is
        // set because 4001 values exceed 400 pixels.
        drawing.xScale = static_cast<double>(width) / (high - low);
        drawing.lines = high - low + 1 > width;
    }
    ::DrawHistogram(picture_, QColor::fromRgb(12632256), drawing, [&](int v) {
        // Each value's bar height uses the same linear or log form as the scale and is truncated
        // to whole pixels.
        const double count = histogram_[v];
        return static_cast<int>(std::trunc(logarithmic ? std::log10(count + 1.0) * scale : count * scale));
    });
    Image->setPixmap(QPixmap::fromImage(picture_));
}

void TStatsForm::LogScaleClick()
{
    // Switching scale resets the zoom to factor 1, because the two scales differ greatly. If the
    // value changed, the scroll bar's handler has already drawn once.
    ScrollBar->setValue(100);
    DrawHistogram();
}

void TStatsForm::HistogramMouseMove(int x)
{
    const int low = HistMin->value(), high = HistMax->value();
    // For example, with low 100, high 500 and label width 400, x = 200 gives 100 + 200*400/400 =
    // 300. The product is taken in long long, and the result is clamped to the spin's range.
    const long long value = low + static_cast<long long>(x) * (high - low) / Image->width();
    CursorPos->setValue(static_cast<int>(std::clamp<long long>(value, 0, 65535)));
}

void TStatsForm::CursorPosChange(int value)
{
    // The value is at most 65535, so it always indexes within histogram_.
    StatusPanel->setText(QStringLiteral("Pixel value: ") + QString::number(value) +
                         QStringLiteral(", Number of instances: ") + QString::number(histogram_[value]));
}

void TStatsForm::SaveBtnClick()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("StatsSaveDialog"));
    korvi::gui::PrepareFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setWindowTitle(QStringLiteral("Save histogram "));
    dialog.setNameFilter(QStringLiteral("Comma delimited text (*.csv)"));
    // The dialog starts in the first entry of the settings' last-open directories.
    dialog.setDirectory(QString::fromStdString(CurrentSettings().LastOpenDirectory[0]));
    dialog.selectFile(QStringLiteral("Image_stats.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The selected path goes through StatisticsFileName before being written. The file receives
    // the last results, the current corner spins and the histogram.
    const std::string name = StatisticsFileName(dialog.selectedFiles().front().toStdString());
    WriteStatisticsFile(name, result_, Corners(), histogram_.data());
}
