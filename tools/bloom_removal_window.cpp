/*
 * A tool window that removes blooming from an image. It builds spin boxes and check boxes for the
 * threshold, readout direction, streak removal, smear removal and noise level, plus Preview, Apply
 * and Undo buttons. When shown, it resolves the processing target, remembers it and keeps that
 * image's name in the title. Apply and Preview resolve the target again if none was remembered.
 * Apply collects the widget values into BloomOptions and runs the removal through the target as an
 * Operation that can replay itself. The Undo button's enabled state follows the main window's
 * UndoChanged signal.
 */
#include "bloom_removal_window.h"

#include "edit_target.h"
#include "gui_runtime.h"
#include "main_window.h"
#include "ui_hooks.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{
// The window's own caption; its title adds the name of the image it acts on.
QString WindowCaption()
{
    return QStringLiteral("Remove blooming blemishes");
}
} // namespace

// Global handle to the open window. The destructor clears it only while it still points at that
// instance.
TBloomRemovalF *BloomRemovalF = nullptr;

TBloomRemovalF::TBloomRemovalF(QWidget *parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("BloomRemovalF"));
    setWindowTitle(WindowCaption());
    // Creates a spin box with range 0 to maximum and writes it into the member through the
    // reference, so each field is set as it is added to the form.
    auto spin = [this](QSpinBox *&s, const char *name, int maximum, int step, int value) {
        s = new QSpinBox(this);
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(0, maximum);
        s->setSingleStep(step);
        s->setValue(value);
        return s;
    };
    auto check = [this](QCheckBox *&c, const char *name, const QString &caption, bool on) {
        c = new QCheckBox(caption, this);
        c->setObjectName(QString::fromLatin1(name));
        c->setChecked(on);
        return c;
    };
    auto *form = new QFormLayout;
    // The range 0 to 65535 fits the std::uint16_t cast in Options, so the default of 50000
    // survives the cast unchanged.
    form->addRow(QStringLiteral("Threshold (ADU):"), spin(Threshold, "Threshold", 65535, 1000, 50000));
    form->addRow(check(TopToBottom, "TopToBottom",
                       QStringLiteral("CCD vertical readout is from top to bottom"), true));
    form->addRow(check(RemoveXferStreaks, "RemoveXferStreaks",
                       QStringLiteral("Remove charge transfer inefficiency streaks"), true));
    form->addRow(QStringLiteral("Threshold for streak (N sigma) :"),
                 spin(StreakThreshold, "StreakThreshold", 10000, 1, 3));
    form->addRow(check(ReadoutSmearRemove, "ReadoutSmearRemove",
                       QStringLiteral("Remove shutterless readout smear"), false));
    form->addRow(QStringLiteral("Noise level to use in model (ADU):"),
                 spin(NoiseLevel, "NoiseLevel", 10000, 1, 15));
    auto *buttons = new QHBoxLayout;
    // The slots, object names and captions pair up by index, and the loop's count of 3 must match
    // both arrays.
    const std::pair<QPushButton **, const char *> made[] = {
        {&PreviewBtn, "PreviewBtn"}, {&ApplyBtn, "ApplyBtn"}, {&UndoBtn, "UndoBtn"}};
    const QString captions[] = {QStringLiteral("Preview"), QStringLiteral("Apply"), QStringLiteral("Undo")};
    for (int i = 0; i < 3; ++i) {
        *made[i].first = new QPushButton(captions[i], this);
        (*made[i].first)->setObjectName(QString::fromLatin1(made[i].second));
        buttons->addWidget(*made[i].first);
    }
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    using korvi::gui::Guarded;
    connect(PreviewBtn, &QPushButton::clicked, this, Guarded([this] { PreviewBtnClick(); }));
    connect(ApplyBtn, &QPushButton::clicked, this, Guarded([this] { ApplyBtnClick(); }));
    connect(UndoBtn, &QPushButton::clicked, this, Guarded([this] { UndoBtnClick(); }));
    // With no main window, Undo stays disabled for good, because of the setEnabled(false) below.
    if (MainF)
        connect(MainF, &TMainF::UndoChanged, this,
                [this] { UndoBtn->setEnabled(CanUndoLastOperation("TBloomRemovalF")); });
    UndoBtn->setEnabled(false);
}

TBloomRemovalF::~TBloomRemovalF()
{
    if (BloomRemovalF == this)
        BloomRemovalF = nullptr;
    korvi::gui::DetachHandlers(this);
}

void TBloomRemovalF::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    korvi::gui::RunGuarded([this] { FormShow(); });
}

void TBloomRemovalF::FormShow()
{
    // The remembered target is what Apply and Preview later pass to CommandTarget.
    shown_ = ShownTarget(ProcessingTarget::Resolve());
    KeepTargetInTitle(this, WindowCaption(), shown_);
}

void TBloomRemovalF::closeEvent(QCloseEvent *event)
{
    korvi::gui::RunGuarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}

BloomOptions TBloomRemovalF::Options() const
{
    BloomOptions options;
    options.threshold = static_cast<std::uint16_t>(Threshold->value());
    // The flag is inverted. The default checked state (top-to-bottom readout) gives flip false.
    options.flip = !TopToBottom->isChecked();
    options.removeStreaks = RemoveXferStreaks->isChecked();
    // Integer spin values become floats, so a streak threshold of 3 becomes 3.0f.
    options.streakThreshold = static_cast<float>(StreakThreshold->value());
    options.removeSmear = ReadoutSmearRemove->isChecked();
    options.noise = static_cast<float>(NoiseLevel->value());
    return options;
}

void TBloomRemovalF::ApplyBtnClick()
{
    if (!shown_)
        FormShow(); // shown before any image was open: the image there is now
    if (const ProcessingTarget target = CommandTarget(shown_, nullptr))
        ApplyOptions(target, Options());
}

void TBloomRemovalF::ApplyOptions(const ProcessingTarget &target, const BloomOptions &options)
{
    // The replay closure holds a QPointer, so a replay after the window is destroyed does nothing
    // instead of calling into a dead object.
    const QPointer<TBloomRemovalF> self(this);
    // The name "TBloomRemovalF" is the same tag that the Undo handling checks. The closure keeps
    // its own copy of options, so a replay uses the settings of the original Apply rather than the
    // widgets' current values.
    const Operation operation{OperationCode, "TBloomRemovalF",
                              [self, options](const ProcessingTarget &again) {
                                  if (self)
                                      self->ApplyOptions(again, options);
                              }};
    // The busy cursor lasts until this function returns, covering the whole Apply.
    const BusyCursor busy;
    // A frame the removal refuses ("too small") is reported and leaves Undo and Modified alone.
    target.Apply(operation, [&](ImageData &image) { RemoveBlooming(image, options); });
}

void TBloomRemovalF::PreviewBtnClick()
{
    if (!shown_)
        FormShow();
    if (const ProcessingTarget target = CommandTarget(shown_, nullptr))
        PreviewOperation(target, [this] { ApplyBtnClick(); });
}

void TBloomRemovalF::UndoBtnClick()
{
    // The check stops this window from undoing an operation that does not carry this window's tag.
    if (CanUndoLastOperation("TBloomRemovalF"))
        UndoLastOperation();
}

void TBloomRemovalF::FormClose()
{
    // Closing asks the main window to repaint.
    if (MainF)
        MainF->RepaintRequest = true;
}
