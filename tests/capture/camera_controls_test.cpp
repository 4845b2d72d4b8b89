// The camera controls of the main window against the simulated controller: the bytes each
// control sends, the filter wheel's way round, the periodic temperature read-out, standby, the
// shutter, the USB read test and a link fault answered in the USB error box.
#include "camera_test_support.h"

#include "image_data.h"
#include "image_window.h"
#include "korvicom.h"
#include "time_scale.h"
#include "usb_error_handler.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <thread>

using namespace korvi::test;

namespace
{

// Adds nothing to MainWindowTest; it only gives the single-scenario tests below a suite name of
// their own, apart from the parameterised suites.
class CameraControlsTest : public MainWindowTest
{
};

// One control scenario: press drives the window, and sent lists every byte string the controller
// must receive from that press, in order; an empty list means the press must write nothing at all.
struct ButtonCase {
    const char *name;
    std::function<void(TMainF &)> press;
    std::vector<Bytes> sent;
};

// Test names and failure texts show the case's name, not its bytes (which hold addresses).
void PrintTo(const ButtonCase &c, std::ostream *os)
{
    *os << c.name;
}

// gtest builds a new fixture object for each ButtonCase, so each press runs on a window of its
// own.
class CameraButtonTest : public MainWindowTest, public ::testing::WithParamInterface<ButtonCase>
{
};

std::vector<ButtonCase> ButtonCases()
{
    // The step buttons send a fixed three-step move: the second byte is the direction and the
    // third the count, matching the wheel cases below (01 forward, 00 backward).
    return {
        {"SendTargetTemperature",
         [](TMainF &w) {
             // The target goes out as 10 × degrees + 630, low byte first: 430 is 0x01AE, hence AE
             // then 01 after the two leading bytes.
             w.CCDTargetTemp->setValue(-20);
             w.SendTargetTempBtn->click();
         },
         {MakeBytes({0x1E, 0x00, 0xAE, 0x01})}}, // 10 x -20 + 630 = 430
        {"SendTargetTemperatureAboveZero",
         [](TMainF &w) {
             // A positive target uses the same offset: 10 × 5 + 630 = 680 = 0x02A8, sent as A8 02.
             w.CCDTargetTemp->setValue(5);
             w.SendTargetTempBtn->click();
         },
         {MakeBytes({0x1E, 0x00, 0xA8, 0x02})}}, // 680
        {"CoolerOnThenOff",
         [](TMainF &w) {
             // One button toggles the cooler: the first click sends 21 00 and powers it, the
             // second sends 22 00 and unpowers it.
             w.TEPowerUpBtn->click();
             w.TEPowerUpBtn->click();
         },
         {MakeBytes({0x21, 0x00}), MakeBytes({0x22, 0x00})}},
        {"ReadTemperature", [](TMainF &w) { w.CCDReadTempBtn->click(); }, {MakeBytes({0x1F, 0x00})}},
        {"ReadBattery", [](TMainF &w) { w.ReadBatteryBtn->click(); }, {MakeBytes({0x2A, 0x00})}},
        {"StandbyAndBack",
         [](TMainF &w) {
             // Standby also toggles on one button: entering sends the single byte 29 and returning
             // sends 28, neither followed by the 00 the cooler commands carry.
             w.StandbyBtn->click();
             w.StandbyBtn->click();
         },
         {MakeBytes({0x29}), MakeBytes({0x28})}},
        {"ShutterOpenThenClose",
         [](TMainF &w) {
             // The shutter control is an action, so it is triggered rather than clicked; opening
             // sends 32 and closing 33.
             w.ShutterStateToggle->trigger();
             w.ShutterStateToggle->trigger();
         },
         {MakeBytes({0x32}), MakeBytes({0x33})}},
        {"StepForward", [](TMainF &w) { w.SCWBtn->click(); }, {MakeBytes({0x34, 0x01, 0x03, 0x00})}},
        {"StepBackward", [](TMainF &w) { w.SCCWBtn->click(); }, {MakeBytes({0x34, 0x00, 0x03, 0x00})}},
        {"TargetSpinSendsNothing", [](TMainF &w) { w.CCDTargetTemp->setValue(-30); }, {}},
        {"FilterPositionSpinSendsNothing", [](TMainF &w) { w.FiltPos->setValue(5); }, {}},
    };
}

} // namespace

// The whole write log is compared with the list, so a missing, extra or reordered command fails as
// well as a wrong byte.
TEST_P(CameraButtonTest, SendsExactlyItsCommand)
{
    GetParam().press(*window);
    EXPECT_EQ(Written(), GetParam().sent);
}

// Each case becomes Controls/CameraButtonTest.SendsExactlyItsCommand/<name>; gtest needs these
// names unique and made only of letters, digits and underscores, which every case name here is.
INSTANTIATE_TEST_SUITE_P(Controls, CameraButtonTest, ::testing::ValuesIn(ButtonCases()),
                         [](const ::testing::TestParamInfo<ButtonCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(CameraControlsTest, TargetAndPositionSpinsWriteTheirFieldsAtOnce)
{
    // Setting the spin writes entry 0 of the settings array at once, with no separate apply step.
    window->CCDTargetTemp->setValue(-33);
    EXPECT_EQ(CurrentSettings().CCDTargetTemp[0], -33);
    window->FiltPos->setValue(5);
    EXPECT_EQ(CurrentSettings().FiltPos, 5);
    // The position spin tells the program where the wheel stands; choosing that filter then sends
    // nothing.
    window->FiltBtn[4]->click();
    // FiltBtn is zero-based, so FiltBtn[4] is filter 5, the position just set: zero steps are
    // needed and nothing is written.
    EXPECT_TRUE(Written().empty());
}

TEST_F(CameraControlsTest, CoolerButtonFollowsItsState)
{
    // The caption names what the next click does, so it offers "Power on" while the cooler is off.
    EXPECT_EQ(window->TEPowerUpBtn->text(), "Power on CCD TE cooler");
    window->TEPowerUpBtn->click();
    EXPECT_TRUE(CurrentSettings().CoolerPowerOn[0]);
    // GetSnapshot reads the simulated controller, so the state is checked at the device as well as
    // in the settings.
    EXPECT_TRUE(korvi::sim::GetSnapshot().cameras[0].cooler.powered);
    EXPECT_EQ(window->TEPowerUpBtn->text(), "Power off CCD TE cooler");
    window->TEPowerUpBtn->click();
    EXPECT_FALSE(CurrentSettings().CoolerPowerOn[0]);
    EXPECT_FALSE(korvi::sim::GetSnapshot().cameras[0].cooler.powered);
    EXPECT_EQ(window->TEPowerUpBtn->text(), "Power on CCD TE cooler");
}

TEST_F(CameraControlsTest, TemperatureAndVoltageReadOuts)
{
    // A stopped clock: the cooler cannot drift between setting and reading.
    korvi::sim::Config config = korvi::sim::DefaultConfig();
    config.manualClock = true;
    korvi::sim::Reset(config);
    korvi::sim::SetCoolerTemperature(0, -12.34);
    window->CCDReadTempBtn->click();
    // The reading is shown with one decimal: -12.34 becomes -12.3, and the 11.99 volts below round
    // up to 12.0.
    EXPECT_EQ(window->CCD0Temp->text(), QStringLiteral("Imaging camera CCD temperature: -12.3 \u00B0C"));
    korvi::sim::SetBatteryVolts(11.99);
    window->ReadBatteryBtn->click();
    // Both read-outs share the CCD0Temp label, so the voltage text replaces the temperature text.
    EXPECT_EQ(window->CCD0Temp->text(), QStringLiteral("DC supply voltage: 12.0 V"));

    // A silent controller: each read is reported as a link error and shows no number (not the
    // -64.0 and 0.0 that no reply would read as).
    korvi::sim::Faults silent;
    silent.noReply = true;
    // With noReply set, each click below gets no answer and must raise the USB error box once,
    // answered with Ok.
    korvi::sim::SetFaults(silent);
    {
        ModalScript modals;
        modals.ExpectMessage(QStringLiteral("Korvi USB device error"), QStringLiteral("Device IO error."),
                             QMessageBox::Ok);
        window->CCDReadTempBtn->click();
        EXPECT_EQ(modals.Pending(), 0);
    }
    // After a failed read the label keeps its prefix and says "not read" where the number would
    // stand.
    EXPECT_EQ(window->CCD0Temp->text(), QStringLiteral("Imaging camera CCD temperature: not read"));
    {
        ModalScript modals;
        modals.ExpectMessage(QStringLiteral("Korvi USB device error"), QStringLiteral("Device IO error."),
                             QMessageBox::Ok);
        window->ReadBatteryBtn->click();
        EXPECT_EQ(modals.Pending(), 0);
    }
    EXPECT_EQ(window->CCD0Temp->text(), QStringLiteral("DC supply voltage: not read"));
    // Removes the silent-controller fault set above.
    korvi::sim::ClearFaults();
}

TEST_F(CameraControlsTest, ReadOutTimerFollowsTheBoxAndThePeriod)
{
    // Seconds of program time: 1 s is 1000 ms, shortened like every wait by the time scale.
    window->TempUDPeriod->setValue(1);
    // The interval in ms is lround(seconds × 1000 × TimeScale()); with a scale of 0.5, the 7 below
    // would give 3500.
    EXPECT_EQ(window->TempUDTimer->interval(), std::lround(1000 * korvi::TimeScale()));
    window->TempUDPeriod->setValue(7);
    EXPECT_EQ(window->TempUDTimer->interval(), std::lround(7000 * korvi::TimeScale()));
    // Changing the period alone does not start the timer; only ticking TempUpdate does, and
    // unticking it stops the timer and clears the setting again.
    EXPECT_FALSE(window->TempUDTimer->isActive());
    window->TempUpdate->click();
    EXPECT_TRUE(window->TempUDTimer->isActive());
    EXPECT_TRUE(CurrentSettings().TempUpdate);
    window->TempUpdate->click();
    EXPECT_FALSE(window->TempUDTimer->isActive());
    EXPECT_FALSE(CurrentSettings().TempUpdate);
}

TEST_F(CameraControlsTest, StandbyWhileIdleAsksNothing)
{
    window->StandbyBtn->click();
    EXPECT_TRUE(window->Standby);
    // The simulator's standby flag changes only when the command arrives, so it confirms the byte
    // reached the controller.
    EXPECT_TRUE(korvi::sim::GetSnapshot().standby);
    // Like the cooler button, the caption names the next action.
    EXPECT_EQ(window->StandbyBtn->text(), "Return system from standby mode");
    window->StandbyBtn->click();
    EXPECT_FALSE(window->Standby);
    EXPECT_FALSE(korvi::sim::GetSnapshot().standby);
    EXPECT_EQ(window->StandbyBtn->text(), "Place system in standby mode");
}

TEST_F(CameraControlsTest, LeavingStandbyNeverAsks)
{
    window->StandbyBtn->click();
    ASSERT_TRUE(window->Standby);
    // Forgets the byte that entered standby, so Written() holds only what leaving sends.
    korvi::sim::ClearCallLog();
    // The run is marked active only after standby was entered, so just the way out is checked with
    // a run in progress.
    window->Acquiring = true;
    // Any box would be answered No; an empty texts list shows that leaving standby showed none.
    BoxWatcher boxes([](QMessageBox *) { return QMessageBox::No; });
    window->StandbyBtn->click();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(window->Standby);
    EXPECT_TRUE(window->Acquiring);
    // Leaving standby writes the single byte 28 and leaves the run marked active.
    EXPECT_EQ(Written(), std::vector<Bytes>{MakeBytes({0x28})});
    // Puts the flag back so the window is left not acquiring.
    window->Acquiring = false;
}

TEST_F(CameraControlsTest, StandbyDuringAnAcquisitionAsksAndNoKeepsEverything)
{
    // Entering standby with a run marked active asks before powering down.
    window->Acquiring = true;
    {
        ModalScript modals;
        modals.ExpectMessage(
            QStringLiteral("Korvi"),
            QStringLiteral("Images being acquired will be lost.       Continue with controller powerdown?"),
            QMessageBox::No);
        // Answering No keeps the run and the window out of standby, and nothing is written to the
        // controller.
        window->StandbyBtn->click();
    }
    EXPECT_TRUE(window->Acquiring);
    EXPECT_FALSE(window->Standby);
    EXPECT_TRUE(Written().empty());
}

TEST_F(CameraControlsTest, StandbyDuringGuidingStopsBothRunsOnYes)
{
    std::atomic<bool> guiderAcquiring{true};
    // GuiderAcquiring points at the guide run's flag; answering Yes clears it through this pointer
    // as well as clearing Acquiring.
    window->GuiderAcquiring = &guiderAcquiring;
    window->Acquiring = true;
    {
        ModalScript modals;
        // The expected text is shorter than the full question in the previous scenario.
        modals.ExpectMessage(QStringLiteral("Korvi"), QStringLiteral("Images being acquired will be lost."),
                             QMessageBox::Yes);
        window->StandbyBtn->click();
    }
    EXPECT_FALSE(window->Acquiring);
    EXPECT_FALSE(guiderAcquiring);
    EXPECT_TRUE(window->Standby);
    // Only the standby byte is written: stopping both runs sends nothing to the controller.
    EXPECT_EQ(Written(), std::vector<Bytes>{MakeBytes({0x29})});
    // The atomic is local to this scope, so the window's pointer to it is cleared before it goes
    // out of scope.
    window->GuiderAcquiring = nullptr;
}

TEST_F(CameraControlsTest, ShutterToggleSwitchesItsImage)
{
    // The action's ImageIndex property holds 13 while the shutter is closed and 11 while it is
    // open, switched together with the state.
    EXPECT_EQ(window->ShutterStateToggle->property("ImageIndex").toInt(), 13);
    window->ShutterStateToggle->trigger();
    EXPECT_TRUE(window->ShutterOpen);
    EXPECT_TRUE(korvi::sim::GetSnapshot().shutterOpen);
    EXPECT_EQ(window->ShutterStateToggle->property("ImageIndex").toInt(), 11);
    window->ShutterStateToggle->trigger();
    EXPECT_FALSE(window->ShutterOpen);
    EXPECT_FALSE(korvi::sim::GetSnapshot().shutterOpen);
    EXPECT_EQ(window->ShutterStateToggle->property("ImageIndex").toInt(), 13);
}

// One wheel move: the position held in the settings, the filter chosen, and the step command
// expected ({} when zero steps are needed).
struct WheelCase {
    int from, to;
    std::vector<Bytes> sent;
};

void PrintTo(const WheelCase &c, std::ostream *os)
{
    *os << c.from << " to " << c.to;
}

class FilterWheelTest : public MainWindowTest, public ::testing::WithParamInterface<WheelCase>
{
};

TEST_P(FilterWheelTest, ButtonTakesTheShorterWayRound)
{
    const WheelCase &c = GetParam();
    // The start position goes into the settings and then onto the page via
    // ApplySettingsToControls; UseFiltDesc is off so only the position is under test.
    CurrentSettings().FiltPos = c.from;
    CurrentSettings().UseFiltDesc = false;
    window->ApplySettingsToControls();
    // Clears the log so Written() holds only what the button sends.
    korvi::sim::ClearCallLog();
    window->FiltBtn[c.to - 1]->click();
    EXPECT_EQ(Written(), c.sent);
    // After a move the settings, the position spin and the window's FilterPosition all hold the
    // target.
    EXPECT_EQ(CurrentSettings().FiltPos, c.to);
    EXPECT_EQ(window->FiltPos->value(), c.to);
    EXPECT_EQ(window->FilterPosition, c.to);
}

// 5 → 1 is two steps forward (through 6) against four back; 5 → 2 and 1 → 4 are three steps either
// way, and the tie goes backward; 1 → 6 is one step backward across the wrap.
INSTANTIATE_TEST_SUITE_P(Moves, FilterWheelTest,
                         ::testing::Values(WheelCase{5, 1, {MakeBytes({0x34, 0x01, 0x02, 0x00})}},
                                           WheelCase{5, 2, {MakeBytes({0x34, 0x00, 0x03, 0x00})}},
                                           WheelCase{1, 4, {MakeBytes({0x34, 0x00, 0x03, 0x00})}},
                                           WheelCase{2, 3, {MakeBytes({0x34, 0x01, 0x01, 0x00})}},
                                           WheelCase{1, 6, {MakeBytes({0x34, 0x00, 0x01, 0x00})}},
                                           WheelCase{4, 4, {}}),
                         [](const ::testing::TestParamInfo<WheelCase> &info) {
                             // Gives names such as From5To1; every position here is positive, so
                             // no sign needs spelling out.
                             return "From" + std::to_string(info.param.from) + "To" +
                                    std::to_string(info.param.to);
                         });

TEST_F(CameraControlsTest, TheWheelTurnsAsFarAsTheProgramThinks)
{
    // The shipped settings and a fresh wheel agree on where it stands, so the first choice of a
    // night names the filter the wheel turns to in the frames' filters text.
    ASSERT_EQ(CurrentSettings().FiltPos, korvi::sim::GetSnapshot().filterPosition);
    ASSERT_TRUE(CurrentSettings().UseFiltDesc);
    // The targets run both ways and across the wrap from 6 to 1, each starting where the last move
    // ended, so a miscount would carry into every later check.
    for (int target : {3, 4, 6, 2, 5, 1}) {
        window->FiltBtn[target - 1]->click();
        EXPECT_EQ(korvi::sim::GetSnapshot().filterPosition, target);
        // FilterName is indexed by position 1–6, so it takes target directly while FiltBtn takes
        // target − 1.
        EXPECT_EQ(window->Filters->text().toStdString(), CurrentSettings().FilterName[target]);
    }
}

TEST_F(CameraControlsTest, SelectFilterTakesTheFilterNameWhenAsked)
{
    Settings &s = CurrentSettings();
    s.FiltPos = 2;
    s.UseFiltDesc = true;
    s.FilterName[6] = "O-III 5nm";
    // Called directly rather than through a button; it returns true once the wheel has reached the
    // filter.
    EXPECT_TRUE(window->SelectFilter(6));
    EXPECT_EQ(s.FiltPos, 6);
    // With UseFiltDesc set, the frames' filters text takes the stored name of the filter reached.
    EXPECT_EQ(window->Filters->text(), "O-III 5nm");
}

TEST_F(CameraControlsTest, AStoredPositionOutsideTheWheelIsClampedBeforeStepping)
{
    Settings &s = CurrentSettings();
    s.UseFiltDesc = false;
    s.FiltPos = -1; // a hand-edited file
    EXPECT_TRUE(window->SelectFilter(3));
    // -1 is clamped to 1 before planning, and 1 → 3 is two steps forward (01 02).
    EXPECT_EQ(Written(), std::vector<Bytes>{MakeBytes({0x34, 0x01, 0x02, 0x00})}); // 1 -> 3
    EXPECT_EQ(s.FiltPos, 3);

    korvi::sim::ClearCallLog();
    // 11 clamps to 6, and 6 → 5 is one step backward (00 01).
    s.FiltPos = 11;
    EXPECT_TRUE(window->SelectFilter(5));
    EXPECT_EQ(Written(), std::vector<Bytes>{MakeBytes({0x34, 0x00, 0x01, 0x00})}); // 6 -> 5
}

TEST_F(CameraControlsTest, ATargetOutsideTheWheelNeverReachesIt)
{
    CurrentSettings().FiltPos = 3;
    // Positions 0 and 7 lie outside 1–6: SelectFilter returns false, writes nothing and leaves
    // FiltPos at 3.
    EXPECT_FALSE(window->SelectFilter(0));
    EXPECT_FALSE(window->SelectFilter(7));
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(CurrentSettings().FiltPos, 3);
}

// A step the wheel does not acknowledge is a device fault, and nobody knows where the wheel
// stands: a controller that lost only its answer has turned it (the simulated one has). The
// position reads "Unknown", no filter is chosen, the frames' filters text says so, and no step is
// sent until the observer sets the position; then the wheel turns where the program thinks. A
// refused answer is taken the same way (the link's result cannot tell the two apart).
TEST_F(CameraControlsTest, AStepWithoutAcknowledgementLeavesThePositionUnknownUntilItIsSet)
{
    Settings &s = CurrentSettings();
    ASSERT_TRUE(s.UseFiltDesc);
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "no acknowledgement");
        // Both passes must start at 2: the first from the shipped settings, the second because the
        // first ends by choosing filter 2.
        ASSERT_EQ(s.FiltPos, 2);
        korvi::sim::Faults faults;
        faults.noAcknowledge = !refused;
        // The first pass withholds the acknowledgement; the second sends acknowledgement byte 2,
        // which the wheel code must take as a refusal.
        faults.acknowledgeByte = refused ? 2 : 1;
        korvi::sim::SetFaults(faults);
        {
            ModalScript modals;
            modals.ExpectMessage(QStringLiteral("Korvi"),
                                 QStringLiteral("Device fault. Could not operate filter rotator."),
                                 QMessageBox::Ok);
            // Filter 5 from 2 is three steps either way; the simulated wheel ends at 5 although
            // its answer fails.
            window->FiltBtn[4]->click();
        }
        korvi::sim::ClearFaults();
        EXPECT_EQ(korvi::sim::GetSnapshot().filterPosition, 5);
        // The unknown position is held as 0; unlike the -1 and 11 clamped in the earlier scenario,
        // it is never stepped from.
        EXPECT_EQ(s.FiltPos, 0);
        EXPECT_EQ(window->FiltPos->text(), "Unknown");
        for (QRadioButton *button : window->FiltBtn)
            EXPECT_FALSE(button->isChecked()) << button->objectName().toStdString();
        EXPECT_EQ(window->Filters->text(), "Unknown");
        // Acquire copies the page into the record (and the frames take the filters text from it).
        ASSERT_TRUE(window->ReadControlsIntoSettings());
        EXPECT_EQ(s.FiltPos, 0);
        EXPECT_EQ(s.Filters[0], "Unknown");

        // A choice now would be a guess: nothing is sent, and the observer is told what to do.
        korvi::sim::ClearCallLog();
        {
            ModalScript modals;
            modals.ExpectMessage(QStringLiteral("Korvi"),
                                 QStringLiteral("The filter wheel's position is unknown: a step was not "
                                                "acknowledged. Set \"Current filter position\" to the "
                                                "filter in the light path, then choose the filter again."),
                                 QMessageBox::Ok);
            // Any choice while the position is unknown shows this message and sends nothing.
            window->FiltBtn[0]->click();
        }
        EXPECT_TRUE(Written().empty());
        EXPECT_EQ(s.FiltPos, 0);

        // The observer sets where the wheel stands; the next choice turns it where it should.
        window->FiltPos->setValue(5);
        EXPECT_EQ(s.FiltPos, 5);
        EXPECT_EQ(window->Filters->text(), "H-Beta");
        // 5 → 2 is three steps either way and goes backward; the wheel ends at 2, where the next
        // pass starts.
        window->FiltBtn[1]->click();
        EXPECT_EQ(korvi::sim::GetSnapshot().filterPosition, 2);
        EXPECT_EQ(s.FiltPos, 2);
        EXPECT_TRUE(window->FiltBtn[1]->isChecked());
        EXPECT_EQ(window->Filters->text(), "Green");
    }
}

TEST_F(CameraControlsTest, FilterNamesFollowTheirEdits)
{
    // FiltName is zero-based like FiltBtn, so edit box 2 names filter 3, and that filter's radio
    // button caption follows the edit.
    window->FiltName[2]->setText(QStringLiteral("Luminance"));
    EXPECT_EQ(CurrentSettings().FilterName[3], "Luminance");
    EXPECT_EQ(window->FiltBtn[2]->text(), "Luminance");
}

TEST_F(CameraControlsTest, UsbReadTestShowsThePatternAndTheRate)
{
    // The read test is reached through the Diagnostics1 menu, found by its object name.
    auto *diagnostics = window->findChild<QMenu *>(QStringLiteral("Diagnostics1"));
    ASSERT_NE(diagnostics, nullptr);
    EXPECT_TRUE(diagnostics->actions().contains(window->USBreadtest1));
    // The Window menu's size is taken before the run so the end can show no entry was added.
    const qsizetype windowMenuItems = window->WindowMenu->actions().size();
    const int before = static_cast<int>(window->ImageWindows().size());
    window->USBreadtest1->trigger();
    ASSERT_EQ(static_cast<int>(window->ImageWindows().size()), before + 1);
    EXPECT_EQ(Written().front(), MakeBytes({0x0A, 0x00, 0x00, 0x04, 0x00, 0x04}));
    // 2097152 bytes is the 1024 × 1024 image at 2 bytes per pixel; a successful rate report goes
    // to status panel 1.
    EXPECT_TRUE(window->StatusText(1).startsWith(QStringLiteral("2097152 bytes read in ")))
        << window->StatusText(1).toStdString();
    EXPECT_TRUE(window->StatusText(1).endsWith(QStringLiteral(" kB/s).")));
    TChild *child = window->FirstImageWindow();
    ASSERT_NE(child, nullptr);
    const ImageData &image = child->ConstImage();
    ASSERT_EQ(image.Width, 1024);
    ASSERT_EQ(image.Height, 1024);
    EXPECT_EQ(image.Description, "USB read test (intensity = x + y)");
    for (int y : {0, 1, 500, 1023})
        for (int x : {0, 7, 1023})
            EXPECT_EQ(image.FrameRow(0, y)[x], x + y) << x << "," << y;
    EXPECT_FALSE(image.Date.empty());
    // The window's levels are computed and shown on the display page.
    EXPECT_GT(image.Gain, 0.0f);
    // IntScale shows the gain with two decimals, and BiasLevel gets the display offset truncated
    // to int.
    EXPECT_EQ(window->IntScale->text(), QString::number(image.Gain, 'f', 2));
    EXPECT_EQ(window->BiasLevel->value(), static_cast<int>(image.DisplayOffset));
    // A diagnostic window, not a file: the Window menu gets no entry for it.
    EXPECT_EQ(window->WindowMenu->actions().size(), windowMenuItems);
}

TEST_F(CameraControlsTest, UsbReadTestThatRunsIntoTheTimeLimitReportsATimeoutAndStillShowsTheWindow)
{
    // The controller stops after 1000 bytes: the read waits out its time-out, well past 10 s.
    korvi::sim::Faults faults;
    // frameBytes makes the simulated controller stop sending after 1000 bytes.
    faults.frameBytes = 1000;
    korvi::sim::SetFaults(faults);
    // Panel 1 is emptied first, so a rate left by an earlier run cannot satisfy the check below.
    window->SetStatusText(1, QString());
    const int before = static_cast<int>(window->ImageWindows().size());
    {
        // Any box shown during the run is answered Ok.
        BoxWatcher boxes([](QMessageBox *) { return QMessageBox::Ok; });
        window->USBreadtest1->trigger();
    }
    // A timeout is reported in panel 2 with no rate, as DescribeUsbReadTest does for ten seconds
    // or more.
    EXPECT_EQ(window->StatusText(2), "USB timeout.");
    EXPECT_FALSE(window->StatusText(1).contains(QStringLiteral("kB/s")));
    ASSERT_EQ(static_cast<int>(window->ImageWindows().size()), before + 1);
    // The window holds what did arrive: the first 500 words of the pattern.
    const ImageData &image = window->FirstImageWindow()->ConstImage();
    // 1000 bytes are 500 two-byte words, all in row 0, where the pattern x + y reduces to x.
    for (int x : {0, 1, 250, 499})
        EXPECT_EQ(image.FrameRow(0, 0)[x], x) << x;
}

TEST_F(CameraControlsTest, UsbReadTestWithNothingTransferredIsAFailure)
{
    korvi::sim::Faults faults;
    // noDevice makes the transfer fail from the start.
    faults.noDevice = true;
    korvi::sim::SetFaults(faults);
    window->SetStatusText(1, QString());
    {
        BoxWatcher boxes([](QMessageBox *) { return QMessageBox::Ok; });
        window->USBreadtest1->trigger();
        // The link failure shows the USB error box first, before any report.
        ASSERT_FALSE(boxes.captions.empty());
        EXPECT_EQ(boxes.captions.front(), "Korvi USB device error");
    }
    // The same text the report helper gives when no time was measured.
    EXPECT_EQ(window->StatusText(2), "USB read test failed: no data was transferred.");
    EXPECT_FALSE(window->StatusText(1).contains(QStringLiteral("kB/s")));
    // The window is still shown.
    EXPECT_NE(window->FirstImageWindow(), nullptr);
}

TEST_F(CameraControlsTest, ALinkFaultAnsweredWithCancelStopsTheWorkerThreads)
{
    // scriptStop is left unregistered, so it checks that only registered flags are set.
    std::atomic<bool> acquisitionStop{false}, guideStop{false}, scriptStop{false};
    WorkerStopRegistration acquisition(WorkerThreadKind::Acquisition, &acquisitionStop);
    WorkerStopRegistration guide(WorkerThreadKind::Guide, &guideStop);
    korvi::sim::Faults faults;
    // Scripts one failure of FT_Write with FT_IO_ERROR, which the target temperature send below
    // runs into.
    faults.failures.push_back({"FT_Write", 1, FT_IO_ERROR, false});
    korvi::sim::SetFaults(faults);
    // Starts true so the check fails if the watcher never runs.
    bool busyCursorDuringBox = true;
    {
        BoxWatcher boxes([&](QMessageBox *) {
            // Sampled while the box is open: an override cursor at that moment would mean the busy
            // cursor was left up.
            busyCursorDuringBox = QGuiApplication::overrideCursor() != nullptr;
            return QMessageBox::Cancel;
        });
        window->SendTargetTempBtn->click();
        ASSERT_EQ(boxes.captions.size(), 1u);
        EXPECT_EQ(boxes.captions.front(), "Korvi USB device error");
        // The box text is the error text for the failing status.
        EXPECT_EQ(boxes.texts.front(), QString::fromUtf8(_FT_Error(FT_IO_ERROR)));
    }
    // The busy cursor of the camera call is lifted while the box waits, and gone afterwards.
    EXPECT_FALSE(busyCursorDuringBox);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(acquisitionStop);
    EXPECT_TRUE(guideStop);
    EXPECT_FALSE(scriptStop); // never registered: no script thread exists
}

TEST_F(CameraControlsTest, ALinkFaultAnsweredWithOkStopsNothing)
{
    std::atomic<bool> acquisitionStop{false};
    WorkerStopRegistration acquisition(WorkerThreadKind::Acquisition, &acquisitionStop);
    korvi::sim::Faults faults;
    faults.failures.push_back({"FT_Write", 1, FT_IO_ERROR, false});
    korvi::sim::SetFaults(faults);
    {
        ModalScript modals;
        modals.ExpectMessage(QStringLiteral("Korvi USB device error"), QString(), QMessageBox::Ok);
        window->CCDReadTempBtn->click();
    }
    // Only Cancel stops workers; Ok leaves the registered flag unset.
    EXPECT_FALSE(acquisitionStop);
}

TEST_F(CameraControlsTest, TheReadOutTimerRestsWhileItsErrorBoxIsOpen)
{
    window->TempUDPeriod->setValue(1);
    korvi::sim::Faults faults;
    faults.noDevice = true;
    korvi::sim::SetFaults(faults);
    std::vector<bool> timerActiveDuringBox;
    BoxWatcher boxes([&](QMessageBox *) {
        timerActiveDuringBox.push_back(window->TempUDTimer->isActive());
        // The user gives up on periodic read-outs while the box is open.
        window->TempUpdate->setChecked(false);
        CurrentSettings().TempUpdate = false;
        return QMessageBox::Ok;
    });
    window->TempUpdate->click();
    // A 1 ms interval makes the first tick come at once instead of after the scaled second.
    window->TempUDTimer->setInterval(1);
    ASSERT_TRUE(
        WaitUntil([&] { return !timerActiveDuringBox.empty() && !window->TempUDTimer->isActive(); }, 10000));
    // Exactly one box, and the timer was not running while it was open.
    EXPECT_EQ(timerActiveDuringBox, std::vector<bool>{false});
    // Unticked while the box was open: the timer is not started again, no further box comes.
    QTest::qWait(100);
    EXPECT_EQ(boxes.captions.size(), 1u);
    EXPECT_FALSE(window->TempUDTimer->isActive());
}

TEST(UsbErrorHandlerTest, ABoxFromAWorkerThreadIsShownByTheGuiThread)
{
    std::atomic<bool> acquisitionStop{false}, scriptStop{false};
    WorkerStopRegistration acquisition(WorkerThreadKind::Acquisition, &acquisitionStop);
    WorkerStopRegistration script(WorkerThreadKind::Script, &scriptStop);
    QThread *boxThread = nullptr;
    BoxWatcher boxes([&](QMessageBox *box) {
        // The QThread that owns the box object.
        boxThread = box->thread();
        return QMessageBox::Cancel;
    });
    std::atomic<bool> done{false};
    // UsbErrorHandler runs on a plain std::thread and returns only after its box is answered.
    std::thread worker([&] {
        UsbErrorHandler(FT_IO_ERROR);
        done = true;
    });
    // The GUI thread waits here rather than in join, because the worker waits for a box that only
    // the GUI thread shows.
    const bool finished = WaitUntil([&] { return done.load(); }, 10000);
    // Joined before the ASSERT, since a joinable std::thread destroyed by an early return calls
    // std::terminate.
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(boxThread, QApplication::instance()->thread());
    ASSERT_EQ(boxes.captions.size(), 1u);
    EXPECT_EQ(boxes.captions.front(), "Korvi USB device error");
    EXPECT_EQ(boxes.texts.front(), QString::fromUtf8(_FT_Error(FT_IO_ERROR)));
    // Cancel sets every registered flag, here the acquisition and the script ones.
    EXPECT_TRUE(acquisitionStop);
    EXPECT_TRUE(scriptStop);
}

TEST(UsbErrorHandlerTest, AFinishedThreadIsNoLongerAskedToStop)
{
    std::atomic<bool> first{false}, second{false};
    {
        // The registration ends with its scope, so the flag is no longer listed.
        WorkerStopRegistration registration(WorkerThreadKind::Guide, &first);
    }
    // RequestWorkerThreadsStop returns how many flags it set: none here.
    EXPECT_EQ(RequestWorkerThreadsStop(), 0);
    EXPECT_FALSE(first);
    RegisterWorkerStopRequest(WorkerThreadKind::Guide, &first);
    RegisterWorkerStopRequest(WorkerThreadKind::Guide, &second);  // a newer guide thread
    // Unregistering the old flag leaves the newer registration of the same kind in place.
    UnregisterWorkerStopRequest(WorkerThreadKind::Guide, &first); // the old one ends late
    // Exactly one flag is set, the newer one.
    EXPECT_EQ(RequestWorkerThreadsStop(), 1);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    UnregisterWorkerStopRequest(WorkerThreadKind::Guide, &second);
}

TEST_F(CameraControlsTest, SelectFilterFromAWorkerThreadUpdatesTheWindowOnTheGuiThread)
{
    Settings &s = CurrentSettings();
    s.FiltPos = 1;
    s.UseFiltDesc = true;
    s.FilterName[4] = "Clear";
    // -1 means no answer yet; the worker stores 1 for success and 0 for failure.
    std::atomic<int> result{-1};
    std::thread script([&] { result = window->SelectFilter(4) ? 1 : 0; });
    const bool finished = WaitUntil([&] { return result.load() >= 0; }, 10000);
    script.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result.load(), 1);
    // 1 → 4 is three steps either way, so the move goes backward (00 03).
    EXPECT_EQ(Written(), std::vector<Bytes>{MakeBytes({0x34, 0x00, 0x03, 0x00})});
    EXPECT_EQ(s.FiltPos, 4);
    EXPECT_EQ(window->Filters->text(), "Clear");
    // The page follows the wheel, so Acquire's copy of the controls keeps the position.
    EXPECT_EQ(window->FiltPos->value(), 4);
    // FiltBtn[3] is filter 4.
    EXPECT_TRUE(window->FiltBtn[3]->isChecked());
    ASSERT_TRUE(window->ReadControlsIntoSettings());
    EXPECT_EQ(s.FiltPos, 4);

    // A refused step from the worker shows the fault box (on the GUI thread), and the page says
    // the position is not known.
    korvi::sim::Faults faults;
    // Acknowledgement byte 2 is the refused answer, as in the earlier two-pass scenario.
    faults.acknowledgeByte = 2;
    korvi::sim::SetFaults(faults);
    BoxWatcher boxes([](QMessageBox *) { return QMessageBox::Ok; });
    result = -1;
    std::thread refused([&] { result = window->SelectFilter(6) ? 1 : 0; });
    const bool answered = WaitUntil([&] { return result.load() >= 0; }, 10000);
    refused.join();
    ASSERT_TRUE(answered);
    // The refused step makes SelectFilter return false and leaves the position unknown.
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(s.FiltPos, 0);
    EXPECT_EQ(window->FiltPos->text(), "Unknown");
    EXPECT_EQ(window->Filters->text(), "Unknown");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts.front(), "Device fault. Could not operate filter rotator.");
}
