// The settings pages of the main window: settings to controls and back, the settings-file
// commands, the frame-size command, the checks made when Acquire takes the controls, and the
// handlers that write one field at once.
#include "camera_test_support.h"

#include "image_data.h"
#include "image_window.h"
#include "sensor_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>

using namespace korvi::test;

namespace
{

// A record whose every page-edited value differs from the controls' own defaults.
void FillDistinctValues(Settings &s)
{
    s.IntTime[0] = 12.5f;
    s.Delay[0] = 3.25f;
    s.NImage[0] = 7;
    s.NClear[0] = 4;
    s.DisplayImage = false;
    s.CCD1HasPriority = false;
    s.ThermalFrameFile[0] = "/data/dark frame.kvr";
    s.FlatFrameFile[0] = "/data/flat.fit";
    s.ThermalFrameApply[0] = true;
    s.FlatFrameApply[0] = true;
    s.AmpTurnoff[0] = false;
    s.EnableShutter = false;
    s.DisableClosePrompt = true;
    s.ICAutoSet = true;
    s.NewFrameOnCapture = true;
    s.ReadoutCoolingDisable[0] = true;
    s.FocusMode = true;
    s.IncrExt = false;
    s.InitExt[0] = 42;
    s.Desc[0] = "M42 test field";
    s.Filters[0] = "Ha 7nm";
    s.UseFiltDesc = false;
    s.SaveFile[0] = "/obs/m42";
    s.SaveFormat[0] = 3;
    s.ProcessedPostFix[0] = "_cal";
    s.SaveProcessed[0] = false;
    s.SaveRawImage = false;
    s.NCOL[0] = 797;
    s.NROW[0] = 520;
    s.XLO[0] = 10;
    s.XHI[0] = 700;
    s.YLO[0] = 20;
    s.YHI[0] = 500;
    s.YBIN[0] = 2;
    s.XBIN[0] = 3;
    s.FiltPos = 4;
    const char *names[] = {"", "L", "R", "G", "B", "Ha", "SII"};
    for (int k = 1; k <= 6; ++k)
        s.FilterName[k] = names[k];
    s.CCDTargetTemp[0] = -15;
    s.IntScale[0] = 2.5f;
    s.BiasLevel[0] = 1234;
    s.MaximumWindows = 20;
    s.LogDisplayScale = true;
    s.XSectionMode = 0;
}

// Overwrites every value that the controls carry, so only a faithful copy back restores them.
void Scramble(Settings &s)
{
    s.IntTime[0] = 99.0f;
    s.Delay[0] = 98.0f;
    s.NImage[0] = 1;
    s.NClear[0] = 0;
    s.DisplayImage = true;
    s.CCD1HasPriority = true;
    s.ThermalFrameFile[0] = "x";
    s.FlatFrameFile[0] = "y";
    s.ThermalFrameApply[0] = false;
    s.FlatFrameApply[0] = false;
    s.AmpTurnoff[0] = true;
    s.EnableShutter = true;
    s.DisableClosePrompt = false;
    s.ICAutoSet = false;
    s.NewFrameOnCapture = false;
    s.ReadoutCoolingDisable[0] = false;
    s.FocusMode = false;
    s.IncrExt = true;
    s.InitExt[0] = 1;
    s.Desc[0] = "";
    s.Filters[0] = "";
    s.UseFiltDesc = true;
    s.SaveFile[0] = "";
    s.SaveFormat[0] = 0;
    s.ProcessedPostFix[0] = "";
    s.SaveProcessed[0] = true;
    s.SaveRawImage = true;
    s.XLO[0] = 0;
    s.XHI[0] = 1;
    s.YLO[0] = 0;
    s.YHI[0] = 1;
    s.YBIN[0] = 1;
    s.XBIN[0] = 1;
    s.FiltPos = 1;
    for (int k = 1; k <= 6; ++k)
        s.FilterName[k] = "?";
    s.CCDTargetTemp[0] = 0;
    s.IntScale[0] = 7.0f;
    s.BiasLevel[0] = 0;
    s.MaximumWindows = 5;
    s.LogDisplayScale = false;
}

class SettingsPagesTest : public MainWindowTest
{
};

} // namespace

TEST_F(SettingsPagesTest, EveryPageRoundTripsThroughASettingsFileByteForByte)
{
    // The record is copied by value, so the distinct values reach the live record only through the
    // file that is loaded below.
    Settings written = CurrentSettings();
    FillDistinctValues(written);
    const std::string original = folder.file("original.txt");
    ASSERT_TRUE(written.SaveToFile(original));

    // The order matters: load the file, push it into the controls, scramble the record, then read
    // the controls back; only the fields the controls carry faithfully come out as they went in.
    Settings &current = CurrentSettings();
    ASSERT_TRUE(current.LoadFromFile(original));
    window->ApplySettingsToControls();
    Scramble(current);
    ASSERT_TRUE(window->ReadControlsIntoSettings());
    const std::string copy = folder.file("copy.txt");
    ASSERT_TRUE(current.SaveToFile(copy));

    // Comparing bytes rather than fields also catches formatting changes, such as a float that is
    // read back with fewer digits.
    EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(original));
}

TEST_F(SettingsPagesTest, ControlsShowTheRecordInTheirOwnFormats)
{
    Settings &s = CurrentSettings();
    FillDistinctValues(s);
    window->ApplySettingsToControls();

    // Times and the gain are shown with two decimals, so 12.5 appears as "12.50" and 3.25 stays
    // "3.25".
    EXPECT_EQ(window->IntTime->text(), "12.50");
    EXPECT_EQ(window->Delay->text(), "3.25");
    EXPECT_EQ(window->IntScale->text(), "2.50");
    // SaveFormat index 3 from FillDistinctValues is the entry the combo labels PNG.
    EXPECT_EQ(window->SaveFormat->currentText(), "PNG");
    // The highest indices stop at the sensor's last column and row.
    EXPECT_EQ(window->XHI->maximum(), 796);
    EXPECT_EQ(window->YHI->maximum(), 519);
    // The filter position ticks its button; the names reach the edits and the buttons.
    EXPECT_TRUE(window->FiltBtn[3]->isChecked());
    // Positions are 1-based and buttons are 0-based, so position 4 ticks FiltBtn[3] while
    // FiltName[4] and FiltBtn[4] carry FilterName[4], which is "Ha".
    EXPECT_EQ(window->FiltPos->value(), 4);
    EXPECT_EQ(window->FiltName[4]->text(), "Ha");
    EXPECT_EQ(window->FiltBtn[4]->text(), "Ha");
    EXPECT_EQ(window->CCDTargetTemp->value(), -15);
    // The controls carry the names the rest of the program looks them up by.
    for (const char *name : {"IntTime",
                             "Delay",
                             "NImage",
                             "NClear",
                             "DisplayImage_",
                             "CCD1HasPriority",
                             "IncrExt",
                             "InitExt",
                             "SaveFormat",
                             "XLO",
                             "XHI",
                             "YLO",
                             "YHI",
                             "YBIN",
                             "XBIN",
                             "IntScale",
                             "BiasLevel",
                             "BiasRange",
                             "PolyOrder",
                             "ThermalFrameApplyImg",
                             "FlatFrameApplyImg",
                             "Filt1Name",
                             "Filt6Btn",
                             "FiltPos",
                             "CCDTargetTemp",
                             "TempUDPeriod",
                             "CCD0Temp"})
        EXPECT_NE(window->findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
}

TEST_F(SettingsPagesTest, AFilterPositionOutsideTheWheelIsShownAsTheNearestOne)
{
    CurrentSettings().FiltPos = -2; // a hand-edited file
    window->ApplySettingsToControls();
    // A position below the wheel is raised to 1, which ticks the first button, FiltBtn[0].
    EXPECT_EQ(window->FiltPos->value(), 1);
    EXPECT_TRUE(window->FiltBtn[0]->isChecked());
    // 0 is the position stored after a step that was not acknowledged: it stays unknown.
    CurrentSettings().FiltPos = 0;
    window->ApplySettingsToControls();
    EXPECT_EQ(window->FiltPos->text(), "Unknown");
    for (QRadioButton *button : window->FiltBtn)
        EXPECT_FALSE(button->isChecked());
    // Showing "Unknown" writes no clamped position back into the record.
    EXPECT_EQ(CurrentSettings().FiltPos, 0);
    CurrentSettings().FiltPos = 9;
    window->ApplySettingsToControls();
    // A position past the wheel's six slots is lowered to 6, which ticks FiltBtn[5].
    EXPECT_EQ(window->FiltPos->value(), 6);
    EXPECT_TRUE(window->FiltBtn[5]->isChecked());
}

TEST_F(SettingsPagesTest, AStartNumberPastTheSpinsRangeSurvivesTheNextAcquire)
{
    // After a long night the next free frame number is 1203; pulling it back to 999 would make
    // the next run save over frames 999 to 1202.
    CurrentSettings().InitExt[0] = 1203;
    window->ApplySettingsToControls();
    // The spin's range must admit 1203; a clamp here would also be written back by the read below.
    EXPECT_EQ(window->InitExt->value(), 1203);
    ASSERT_TRUE(window->ReadControlsIntoSettings());
    EXPECT_EQ(CurrentSettings().InitExt[0], 1203);
}

TEST_F(SettingsPagesTest, FullFrameTakesTheSensorLessItsLastNineRows)
{
    Settings &s = CurrentSettings();
    s.NCOL[0] = 797;
    s.NROW[0] = 520;
    s.XLO[0] = 5;
    s.YLO[0] = 6;
    // The action writes the record and the spins together, so both are checked. From NCOL 797 and
    // NROW 520, XHI becomes 797 - 1 = 796 and YHI becomes 520 - 9 = 511, while XLO and YLO reset
    // from 5 and 6 to 0.
    window->FullFrameAcquire->trigger();
    EXPECT_EQ(s.XLO[0], 0);
    EXPECT_EQ(s.XHI[0], 796);
    EXPECT_EQ(s.YLO[0], 0);
    EXPECT_EQ(s.YHI[0], 511);
    EXPECT_EQ(window->XLO->value(), 0);
    EXPECT_EQ(window->XHI->value(), 796);
    EXPECT_EQ(window->YLO->value(), 0);
    EXPECT_EQ(window->YHI->value(), 511);
    // The action is also bound to Ctrl+F.
    EXPECT_EQ(window->FullFrameAcquire->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
}

TEST_F(SettingsPagesTest, TheSensorWindowMakesTheSubframePageTheWholeSensor)
{
    // The sensor window finds the main window through the global MainF, so the test only works if
    // it points at this fixture's window.
    ASSERT_EQ(MainF, window.get());
    Settings &s = CurrentSettings();
    s.XLO[0] = 5;
    s.YLO[0] = 6;
    s.XBIN[0] = 2;
    // Offsets 5 and 6 and a binning of 2 are put into the controls first, so the reset to the
    // whole sensor can be told apart from values that were already there.
    window->ApplySettingsToControls();
    TCCDSetF sensor;
    sensor.CCDType->setCurrentIndex(0);
    sensor.NCOL->setValue(797);
    sensor.NROW->setValue(520);
    // Pressing OK hands the new sensor size to the main window's subframe page.
    sensor.OKBtn->click();
    // The page takes the new sensor: its highest indices stop at the last column and row.
    EXPECT_EQ(window->XHI->maximum(), 796);
    EXPECT_EQ(window->YHI->maximum(), 519);
    EXPECT_EQ(window->XLO->value(), 0);
    EXPECT_EQ(window->YLO->value(), 0);
    EXPECT_EQ(window->XHI->value(), 796);
    EXPECT_EQ(window->YHI->value(), 519);
    // Binning is not part of the frame bounds and keeps its value of 2.
    EXPECT_EQ(window->XBIN->value(), 2);
    // What Acquire then takes is a frame inside the sensor.
    ASSERT_TRUE(window->ReadControlsIntoSettings());
    EXPECT_EQ(s.XLO[0], 0);
    EXPECT_EQ(s.XHI[0], 796);
    EXPECT_EQ(s.YLO[0], 0);
    EXPECT_EQ(s.YHI[0], 519);
}

TEST_F(SettingsPagesTest, TheImageWindowsSelectionReachesTheSpinEdits)
{
    CurrentSettings().NCOL[0] = 797;
    CurrentSettings().NROW[0] = 520;
    window->ApplySettingsToControls();
    // Arguments go in the order low column, high column, low row, high row. The sensor set above
    // gives maxima of 796 and 519, which admit 222 and 444.
    window->SetCaptureSpinEdits(11, 222, 33, 444);
    ASSERT_TRUE(window->ReadControlsIntoSettings());
    EXPECT_EQ(CurrentSettings().XLO[0], 11);
    EXPECT_EQ(CurrentSettings().XHI[0], 222);
    EXPECT_EQ(CurrentSettings().YLO[0], 33);
    EXPECT_EQ(CurrentSettings().YHI[0], 444);
}

TEST_F(SettingsPagesTest, TypedTimesAreTakenAsNumbers)
{
    // Surrounding spaces are ignored, and "0" is accepted as a delay.
    window->IntTime->setText(QStringLiteral(" 12.5 "));
    window->Delay->setText(QStringLiteral("0"));
    ASSERT_TRUE(window->ReadControlsIntoSettings());
    EXPECT_FLOAT_EQ(CurrentSettings().IntTime[0], 12.5f);
    EXPECT_FLOAT_EQ(CurrentSettings().Delay[0], 0.0f);
}

TEST_F(SettingsPagesTest, AGainThatIsNotANumberIsReportedAndChangesNothing)
{
    Settings &s = CurrentSettings();
    s.IntTime[0] = 4.0f;
    s.IntScale[0] = 3.0f;
    window->IntTime->setText(QStringLiteral("8"));
    window->IntScale->setText(QStringLiteral("bright"));
    // The message names the page, repeats the text as typed and gives the accepted range.
    const QString expects = QStringLiteral("Intensity: 'bright' is not a display gain from 0 to 1000000.");
    {
        ModalScript modals;
        modals.ExpectMessage(QStringLiteral("Korvi"), expects, QMessageBox::Ok);
        // A single bad field fails the whole read: the valid "8" in IntTime is not copied either,
        // which is checked below.
        EXPECT_FALSE(window->ReadControlsIntoSettings());
    }
    EXPECT_FLOAT_EQ(s.IntTime[0], 4.0f);
    EXPECT_FLOAT_EQ(s.IntScale[0], 3.0f);
    // Typed into the field, the letters are named when the typing ends, as Acquire names them;
    // the gain stays what it was.
    window->IntScale->clear();
    QTest::keyClicks(window->IntScale, QStringLiteral("bright"));
    {
        ModalScript modals;
        modals.ExpectMessage(QStringLiteral("Korvi"), expects, QMessageBox::Ok);
        QTest::keyClick(window->IntScale, Qt::Key_Return);
    }
    EXPECT_FLOAT_EQ(s.IntScale[0], 3.0f);
}

struct SubframeCase {
    const char *name;
    int xLo, xHi, yLo, yHi;
    // Only a fragment is stored, and ModalScript matches the dialog text against it.
    const char *message; // part of the message naming the field
};

// Lets gtest print a case by its name in failure output instead of as raw bytes.
void PrintTo(const SubframeCase &c, std::ostream *os)
{
    *os << c.name;
}

class SubframeRefusalTest : public MainWindowTest, public ::testing::WithParamInterface<SubframeCase>
{
};

TEST_P(SubframeRefusalTest, IsReportedByFieldAndNothingIsCopied)
{
    const SubframeCase &c = GetParam();
    Settings &s = CurrentSettings();
    s.NCOL[0] = 797;
    s.NROW[0] = 520;
    s.XLO[0] = 1;
    s.XHI[0] = 2;
    s.NImage[0] = 3;
    window->ApplySettingsToControls();
    // The spins are widened past the sensor's 796 and 519; without this, a spin would clamp 797 or
    // 520 and the beyond-sensor cases could never reach the check.
    window->XLO->setMaximum(20000);
    window->XHI->setMaximum(20000);
    window->YLO->setMaximum(20000);
    window->YHI->setMaximum(20000);
    window->XLO->setValue(c.xLo);
    window->XHI->setValue(c.xHi);
    window->YLO->setValue(c.yLo);
    window->YHI->setValue(c.yHi);
    // NImage is changed as well, to show that a refused subframe stops every field from being
    // copied, not just the bounds.
    window->NImage->setValue(9);
    {
        ModalScript modals;
        modals.ExpectMessage(QStringLiteral("Korvi"), QString::fromLatin1(c.message), QMessageBox::Ok);
        EXPECT_FALSE(window->ReadControlsIntoSettings());
    }
    EXPECT_EQ(s.XLO[0], 1);
    EXPECT_EQ(s.XHI[0], 2);
    EXPECT_EQ(s.NImage[0], 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubframeRefusalTest,
    ::testing::Values(
        SubframeCase{"ColumnsReversed", 500, 100, 0, 100, "Highest column index must not be below"},
        SubframeCase{"RowsReversed", 0, 100, 300, 200, "Highest row index must not be below"},
        SubframeCase{"ColumnsBeyondSensor", 0, 797, 0, 100, "Highest column index must be inside"},
        SubframeCase{"RowsBeyondSensor", 0, 100, 0, 520, "Highest row index must be inside"}),
    [](const ::testing::TestParamInfo<SubframeCase> &info) { return std::string(info.param.name); });

TEST_F(SettingsPagesTest, WithNoMaximumTickedTheSavedMaximumIsTen)
{
    // Unticking every menu item leaves no choice to read, which forces the fallback.
    for (QAction *item : window->MaximumFilesItems)
        item->setChecked(false);
    bool anyTicked = false;
    for (QAction *item : window->MaximumFilesItems)
        anyTicked = anyTicked || item->isChecked();
    // Guards against the items being exclusive, which would re-tick one of them.
    ASSERT_FALSE(anyTicked);
    // A stored value of 3 makes the fallback to 10 visible.
    CurrentSettings().MaximumWindows = 3;
    ASSERT_TRUE(window->ReadControlsIntoSettings());
    EXPECT_EQ(CurrentSettings().MaximumWindows, 10);
}

TEST_F(SettingsPagesTest, TheCalibrationPagesBoxesDecideTheSharedFields)
{
    window->ThermalFrameApplyImg->setChecked(true);
    window->ThermalFrameApply->setChecked(false);
    window->FlatFrameApplyImg->setChecked(false);
    window->FlatFrameApply->setChecked(true);
    ASSERT_TRUE(window->ReadControlsIntoSettings());
    // Both sides of each pair disagree, and the result follows the Img boxes: thermal is on
    // although ThermalFrameApply is off, and flat is off although FlatFrameApply is on.
    EXPECT_TRUE(CurrentSettings().ThermalFrameApply[0]);
    EXPECT_FALSE(CurrentSettings().FlatFrameApply[0]);
}

TEST_F(SettingsPagesTest, SaveSettingsWritesTheRecordAndCancelWritesNothing)
{
    Settings &s = CurrentSettings();
    s.Desc[0] = "written by the save command";
    // The target lies in the Settings folder under the test folder, which the folder snapshot
    // below also reads.
    const std::string target = folder.file("Settings/mine.txt");
    {
        ModalScript modals;
        // ModalScript answers the save dialog with this path and expects this dialog title.
        modals.ExpectSaveFile(QString::fromStdString(target), QStringLiteral("Save program settings"));
        window->SaveSettings->trigger();
    }
    const std::string expected = folder.file("expected.txt");
    // The expected bytes come from writing the same record directly, so the command must add or
    // drop nothing.
    ASSERT_TRUE(s.SaveToFile(expected));
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(expected));

    // Cancelling writes nothing: no file appears, and neither the file chosen before nor the
    // default settings take the record's new value.
    s.Desc[0] = "changed after the save";
    const auto settingsFolder = [&] {
        std::vector<std::pair<std::string, std::string>> files;
        // Directory iteration order is unspecified, so the entries are sorted before two listings
        // are compared.
        for (const auto &entry : std::filesystem::directory_iterator(folder.file("Settings")))
            files.emplace_back(entry.path().filename().string(), ReadFileBytes(entry.path().string()));
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = settingsFolder();
    {
        ModalScript modals;
        modals.ExpectFileDialogCancel(QStringLiteral("Save program settings"));
        window->SaveSettings->trigger();
    }
    // The same names and the same bytes before and after show that the cancelled save wrote
    // neither a new file nor an old one.
    EXPECT_EQ(settingsFolder(), before);
}

TEST_F(SettingsPagesTest, LoadSettingsReadsTheChosenFileIntoTheRecord)
{
    // Starting from a copy of the current record means only Desc and NImage differ, so those two
    // fields show the load took effect.
    Settings other = CurrentSettings();
    other.Desc[0] = "from another file";
    other.NImage[0] = 77;
    const std::string path = folder.file("Settings/other.txt");
    ASSERT_TRUE(other.SaveToFile(path));
    {
        ModalScript modals;
        modals.ExpectOpenFiles({QString::fromStdString(path)}, QStringLiteral("Load program settings"));
        window->LoadSettings->trigger();
    }
    EXPECT_EQ(CurrentSettings().Desc[0], "from another file");
    EXPECT_EQ(CurrentSettings().NImage[0], 77);
}

TEST_F(SettingsPagesTest, SaveAsDefaultWritesTheDefaultSettingsFile)
{
    CurrentSettings().Desc[0] = "default now";
    // No dialog is scripted, so the command writes straight to DefaultSettings.txt without asking.
    window->SaveSettingsDefault->trigger();
    Settings read;
    ASSERT_TRUE(read.LoadFromFile(folder.file("Settings/DefaultSettings.txt")));
    EXPECT_EQ(read.Desc[0], "default now");
}

TEST_F(SettingsPagesTest, DirectHandlersWriteTheirFieldAtOnce)
{
    Settings &s = CurrentSettings();
    s.FiltPos = 3;
    s.FilterName[3] = "Blue 3";
    // Unticking first means the click ticks the box, and the clicked handler then runs.
    window->UseFiltDesc->setChecked(false);
    window->UseFiltDesc->click();
    EXPECT_TRUE(s.UseFiltDesc);
    // With UseFiltDesc on, the Filters edit takes the name at the current position, FilterName[3].
    EXPECT_EQ(window->Filters->text(), "Blue 3");

    window->SaveFormat->setCurrentIndex(0);
    // Both the combo and the record start at 0, so a 1 afterwards can only come from the handler.
    s.SaveFormat[0] = 0;
    // activated is the user's choice in the list
    window->SaveFormat->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, so the signal is emitted here as the list would
    // emit it.
    emit window->SaveFormat->activated(1);
    EXPECT_EQ(s.SaveFormat[0], 1);

    window->BiasLevel->setValue(321);
    // The spin writes BiasLevel as soon as its value changes, with no Acquire needed.
    EXPECT_EQ(s.BiasLevel[0], 321);

    // Focus mode: ticking it also brings up the window that sets the focus monitor going.
    auto *focusEnable = new QWidget(window.get(), Qt::Window); // lives as long as the main window
    // The focus handler finds the window by this registered name.
    window->RegisterWindow("TFocusEnableF", focusEnable);
    window->FocusModeEnable->setChecked(false);
    window->FocusModeEnable->click();
    EXPECT_TRUE(s.FocusMode);
    EXPECT_TRUE(focusEnable->isVisible());
    // Hiding it first shows that unticking does not bring the window up again.
    focusEnable->hide();
    window->FocusModeEnable->click();
    EXPECT_FALSE(s.FocusMode);
    EXPECT_FALSE(focusEnable->isVisible());
}

TEST_F(SettingsPagesTest, GainAndBiasReachTheFirstImageWindow)
{
    TChild *child = window->CreateImageWindow(20, 30);
    child->Image().Allocate(30, 20, 1);
    child->show();
    // Activating the window makes it the first image window, the one the gain and bias controls
    // drive.
    window->MdiArea->setActiveSubWindow(child);
    ASSERT_EQ(window->FirstImageWindow(), child);

    window->IntScale->setFocus();
    // Clearing with setText and then typing sends the edits that a user's keystrokes would.
    window->IntScale->setText(QString());
    QTest::keyClicks(window->IntScale, QStringLiteral("10"));
    EXPECT_FLOAT_EQ(child->ConstImage().Gain, 10.0f);
    EXPECT_FLOAT_EQ(CurrentSettings().IntScale[0], 10.0f);
    // A text that is no positive number (yet) changes nothing: never a gain of 0.
    for (const char *typed : {"x", "0"}) {
        window->IntScale->setText(QString());
        QTest::keyClicks(window->IntScale, QString::fromLatin1(typed));
        EXPECT_FLOAT_EQ(child->ConstImage().Gain, 10.0f);
        EXPECT_FLOAT_EQ(CurrentSettings().IntScale[0], 10.0f);
    }

    // The track bar spans 10^0 .. 10^3.301 over 0..480: position 240 is 10^1.6505.
    window->IntTrackBar->setValue(240);
    // 10^1.6505 is about 44.72, shown with two decimals; the gain follows the text that the bar
    // wrote.
    EXPECT_EQ(window->IntScale->text(), "44.72");
    EXPECT_NEAR(child->ConstImage().Gain, 44.72f, 1e-4);

    window->BiasRange->setValue(48000);
    window->BiasTrackBar->setValue(10);
    // The bar spans 0..480 over BiasRange, so position 10 gives 10 x 48000 / 480 = 1000.
    EXPECT_EQ(window->BiasLevel->value(), 1000);
    EXPECT_FLOAT_EQ(child->ConstImage().DisplayOffset, 1000.0f);
}

TEST_F(SettingsPagesTest, TrackBarsFollowWhatIsTypedIntoTheirEdits)
{
    // Gives an edit the keyboard focus. Other tests' windows share the virtual screen, so the
    // main window is also made active in Qt's own book-keeping right before.
    auto focus = [this](QWidget *edit) {
        window->activateWindow();
        static_cast<void>(QTest::qWaitForWindowActive(window.get(), 1000));
        QApplication::setActiveWindow(window.get());
        edit->setFocus(Qt::OtherFocusReason);
        return edit->hasFocus();
    };

    ASSERT_TRUE(focus(window->IntScale));
    window->IntScale->selectAll();
    QTest::keyClicks(window->IntScale, QStringLiteral("100"));
    EXPECT_EQ(window->IntTrackBar->value(), 290); // trunc(2 x 480 x 0.30293850348379275)
    window->IntScale->selectAll();
    QTest::keyClicks(window->IntScale, QStringLiteral("1"));
    // log10(1) = 0, so a gain of 1 puts the bar at its lowest position.
    EXPECT_EQ(window->IntTrackBar->value(), 0);

    window->BiasRange->setValue(20000);
    ASSERT_TRUE(focus(window->BiasLevel));
    window->BiasLevel->setValue(5000);
    EXPECT_EQ(window->BiasTrackBar->value(), 120); // 5000 x 480 div 20000
    window->BiasLevel->setValue(0);
    // A level of 0 leaves the bar at 1, not 0.
    EXPECT_EQ(window->BiasTrackBar->value(), 1);
    // Without the focus (a value set by the program) the track bar stays.
    window->IntScale->setFocus(Qt::OtherFocusReason);
    window->BiasLevel->setValue(10000);
    EXPECT_EQ(window->BiasTrackBar->value(), 1);
}

TEST_F(SettingsPagesTest, ImageControlsFollowTheImageShown)
{
    TChild *child = window->CreateImageWindow(10, 10);
    ImageData &image = child->Image();
    image.Allocate(10, 10, 1);
    image.Gain = 3.14159f;
    image.DisplayOffset = 812.9f;
    image.DarkApplied = true;
    image.FlatApplied = false;
    window->UpdateImageControls(child);
    EXPECT_EQ(window->IntScale->text(), "3.14");
    // 812.9 is truncated to 812, not rounded.
    EXPECT_EQ(window->BiasLevel->value(), 812);
    // The image's DarkApplied flag drives the thermal box, and FlatApplied drives the flat box.
    EXPECT_TRUE(window->ThermalFrameApplyImg->isChecked());
    EXPECT_FALSE(window->FlatFrameApplyImg->isChecked());
    // Showing an image's values is not an edit of the window's gain.
    EXPECT_FLOAT_EQ(image.Gain, 3.14159f);

    image.Gain = -1.0f;
    image.DisplayOffset = -5.0f;
    window->UpdateImageControls(child);
    // Negative gain and offset are shown as 0; the gain then shows as a bare "0" rather than
    // "0.00".
    EXPECT_EQ(window->IntScale->text(), "0");
    EXPECT_EQ(window->BiasLevel->value(), 0);
}

namespace
{

// Answers the next file dialog with a name and the filter at 1-based `filterIndex`; returns the
// 1-based index of the filter the dialog opened with.
int ChooseInNextDialog(const std::function<void()> &open, const QString &name, int filterIndex)
{
    // -1 means no dialog has been answered yet; once set, it also stops the timer from answering a
    // later dialog.
    int shownIndex = -1;
    // open() blocks in the dialog's modal loop, so a timer firing every 5 ms within that loop is
    // what finds the dialog and answers it.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || shownIndex >= 0)
            return;
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        // The combo is looked up by object name; if it is not found, 0 is returned instead of an
        // index.
        shownIndex = types ? types->currentIndex() + 1 : 0;
        // QStringList::value returns an empty string for an out-of-range index, so a wrong
        // filterIndex selects no filter rather than crashing.
        dialog->selectNameFilter(dialog->nameFilters().value(filterIndex - 1));
        dialog->selectFile(name);
        // accept is queued so it runs after this slot returns, inside the dialog's own loop.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    answer.start(5);
    open();
    // Still -1 if no file dialog was seen before open() returned.
    return shownIndex;
}

} // namespace

TEST_F(SettingsPagesTest, ThePrefixDialogSetsTheFormatFromItsFilter)
{
    Settings &s = CurrentSettings();
    // Format 1 should make the dialog open on its second filter, which the return value of 2
    // checks.
    s.SaveFormat[0] = 1;
    window->ApplySettingsToControls();
    std::filesystem::create_directories(folder.file("frames"));
    const QString chosen = QString::fromStdString(folder.file("frames/m31"));

    // The dialog opens on the current format's filter; choosing PNG makes PNG the format.
    EXPECT_EQ(ChooseInNextDialog([&] { window->SaveBtn->click(); }, chosen, 4), 2);
    EXPECT_EQ(s.SaveFile[0], chosen.toStdString());
    EXPECT_EQ(window->SaveFile->text(), chosen);
    EXPECT_EQ(s.SaveFormat[0], 3);
    EXPECT_EQ(window->SaveFormat->currentIndex(), 3);
    // The directory is stored with a trailing separator.
    EXPECT_EQ(s.LastOpenDirectory[0], folder.file("frames/"));

    // "All image formats" names no format: the format stays PNG rather than becoming 4.
    const QString other = QString::fromStdString(folder.file("frames/m33"));
    // The dialog opened on filter 4, which shows that the previous choice took effect.
    EXPECT_EQ(ChooseInNextDialog([&] { window->SaveBtn->click(); }, other, 5), 4);
    EXPECT_EQ(s.SaveFile[0], other.toStdString());
    EXPECT_EQ(s.SaveFormat[0], 3);
    EXPECT_EQ(window->SaveFormat->currentIndex(), 3);

    // A relative prefix lies under the program's folder: the dialog opens there, and Save pressed
    // unchanged keeps that prefix, not one under the folder the program was started from.
    std::filesystem::create_directories(folder.file("Frames"));
    // Clearing the remembered directory leaves the relative prefix as the only source for where
    // the dialog opens.
    s.LastOpenDirectory[0].clear();
    window->SaveFile->setText(QStringLiteral("Frames/m42"));
    QString opened;
    QTimer answer;
    // This answer records the dialog's directory and accepts without selecting a file, as an
    // unchanged Save press would.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !opened.isEmpty())
            return;
        opened = dialog->directory().absolutePath();
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    answer.start(5);
    window->SaveBtn->click();
    // Comparing as paths rather than strings tolerates separator differences between the dialog
    // and std::filesystem.
    EXPECT_EQ(std::filesystem::path(opened.toStdString()), std::filesystem::path(folder.file("Frames")));
    EXPECT_EQ(std::filesystem::path(s.SaveFile[0]), std::filesystem::path(folder.file("Frames/m42")));
}

TEST_F(SettingsPagesTest, CalibrationFileButtonsFillTheirEditsAndDirectories)
{
    std::filesystem::create_directories(folder.file("darks"));
    const std::string dark = folder.file("darks/dark1.kvr");
    // The file must exist for the open dialog to accept it.
    WriteFileBytes(dark, "x");
    Settings &s = CurrentSettings();
    s.SaveFormat[0] = 0;
    // The dialog opens on filter 1 and is answered with filter 1 and the dark file.
    EXPECT_EQ(ChooseInNextDialog([&] { window->DarkFileBtn->click(); }, QString::fromStdString(dark), 1), 1);
    EXPECT_EQ(s.ThermalFrameFile[0], dark);
    EXPECT_EQ(window->ThermalFrameFile->text().toStdString(), dark);
    EXPECT_EQ(s.DarkFrameDirectory, folder.file("darks/"));

    // The calibration page's own button fills only its edit (and the directory).
    s.ThermalFrameFile[0] = "kept";
    // Clearing the directory means its value below can only have come from this second button.
    s.DarkFrameDirectory.clear();
    EXPECT_EQ(ChooseInNextDialog([&] { window->DarkFrameBtn->click(); }, QString::fromStdString(dark), 1), 1);
    EXPECT_EQ(window->ThermalFrameFileImg->text().toStdString(), dark);
    EXPECT_EQ(s.ThermalFrameFile[0], "kept");
    EXPECT_EQ(s.DarkFrameDirectory, folder.file("darks/"));
}

TEST_F(SettingsPagesTest, ProcessImageCorrectsTheFirstWindowAndUndoRestoresIt)
{
    // A flat frame whose pixels are twice its offset level halves every pixel.
    ImageData flat;
    ASSERT_TRUE(flat.Allocate(4, 3, 1));
    // Every flat pixel is 2000, against an offset level of 1000, which makes the correction factor
    // 2000 / 1000 = 2.
    std::fill(flat.FramePixels(0), flat.FramePixels(0) + flat.PixelCount(), std::uint16_t{2000});
    flat.OffsetLevel = 1000.0f;
    const std::string flatPath = folder.file("flat.kvr");
    ASSERT_TRUE(flat.SaveToFile(flatPath, 0));

    TChild *child = window->CreateImageWindow(3, 4);
    ImageData &image = child->Image();
    ASSERT_TRUE(image.Allocate(4, 3, 1));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.FrameRow(0, y)[x] = static_cast<std::uint16_t>(800 + 10 * x + y);
    image.TimeStamp = 123456;
    child->AttachToWindowMenu();
    child->show();
    window->MdiArea->setActiveSubWindow(child);
    ASSERT_EQ(window->FirstImageWindow(), child);

    window->FlatFrameFileImg->setText(QString::fromStdString(flatPath));
    window->FlatFrameApplyImg->setChecked(true);
    window->ThermalFrameApplyImg->setChecked(false);
    window->ProcessBtn->click();
    // The tag records which window the calibration Undo will restore.
    EXPECT_EQ(window->CalibrationUndoTag, child->Tag());
    EXPECT_TRUE(image.Modified);
    EXPECT_TRUE(image.FlatApplied);
    // After processing, the box shows the image's own FlatApplied flag.
    EXPECT_TRUE(window->FlatFrameApplyImg->isChecked()); // the image's flags are shown
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.FrameRow(0, y)[x], (800 + 10 * x + y) / 2) << x << "," << y;

    window->BitBtn1->click();
    // -1 means there is no calibration to undo.
    EXPECT_EQ(window->CalibrationUndoTag, -1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(child->ConstImage().FrameRow(0, y)[x], 800 + 10 * x + y);
    // A second Undo has nothing to restore.
    child->Image().FrameRow(0, 0)[0] = 7;
    window->BitBtn1->click();
    EXPECT_EQ(child->ConstImage().FrameRow(0, 0)[0], 7);
}

TEST_F(SettingsPagesTest, ProcessImageLeavesNothingForTheFilterUndoOfAnotherWindow)
{
    // Another window was snapshotted for the filter Undo; Process image then takes the shared
    // snapshot buffer for the first window. The filter Undo must not pour that image into the other.
    TChild *other = window->CreateImageWindow(2, 2);
    ASSERT_TRUE(other->Image().Allocate(2, 2, 1));
    std::fill(other->Image().FramePixels(0), other->Image().FramePixels(0) + 4, std::uint16_t{42});
    other->Image().TimeStamp = 1001;
    other->AttachToWindowMenu();
    other->show();
    TChild *child = window->CreateImageWindow(3, 4);
    ASSERT_TRUE(child->Image().Allocate(4, 3, 1));
    std::fill(child->Image().FramePixels(0), child->Image().FramePixels(0) + 12, std::uint16_t{900});
    child->Image().TimeStamp = 1002;
    child->AttachToWindowMenu();
    child->show();
    window->MdiArea->setActiveSubWindow(child);
    ASSERT_EQ(window->FirstImageWindow(), child);
    ASSERT_NE(other->Tag(), child->Tag());
    // This sets up by hand the state that a filter on the other window would leave: its tag and a
    // snapshot of its 2 x 2 image.
    window->UndoWindowTag = other->Tag();
    window->UndoImage.Assign(other->ConstImage());
    // With both boxes off, no correction is applied, but Process image still takes the snapshot
    // and sets its tag.
    window->ThermalFrameApplyImg->setChecked(false);
    window->FlatFrameApplyImg->setChecked(false);
    window->ProcessBtn->click();
    EXPECT_EQ(window->CalibrationUndoTag, child->Tag());

    window->UndoActionExecute();
    // The other window keeps its own 2 x 2 image with its value of 42, rather than receiving the
    // first window's 4 x 3 image.
    EXPECT_EQ(other->ConstImage().Width, 2);
    EXPECT_EQ(other->ConstImage().FrameRow(0, 1)[1], 42);
}
