// Message boxes under a real window manager: each box that a stay-on-top window of the program
// raises (or that opens while one is shown), whichever window is active, must be the topmost window
// on the screen and lie wholly inside it, as X itself stacks and places the windows; so must a
// window the observer has just opened, with its title whole. The test program runs itself again on a
// private virtual screen (xvfb-run) with openbox managing it, so that the window manager's layers
// decide the stacking, and no other test's windows share the screen.
#include "camera_test_support.h"

#include "bloom_removal_window.h"
#include "composite/align_window.h"
#include "equalization_window.h"
#include "fourier_window.h"
#include "gui_runtime.h"
#include "guiding/guider_window.h"
#include "guiding/track_window.h"
#include "image_window.h"
#include "multi_process.h"
#include "palette_editor.h"
#include "problem_pixels.h"
#include "processing_dialog.h"
#include "program_windows.h"
#include "sky_model_window.h"
#include "stacking.h"
#include "statistics_window.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QToolButton>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvi::test;

namespace
{

constexpr const char *PrivateScreenVariable = "KORVI_BOX_TEST_PRIVATE_SCREEN";

// Where a box lies, read from the X server: its window manager frame (the child of the root
// window that holds it), whether any shown window is stacked above that frame, and the frame's
// rectangle on the screen.
struct BoxPlacement {
    bool managed = false; // a window manager framed the box
    bool topmost = false;
    bool inside = false;
    QRect frame;
    std::string above; // what covers it, for the failure message
};

class XServer
{
public:
    XServer() : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_) == 0)
            root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XServer() { xcb_disconnect(connection_); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool Connected() const { return root_ != 0; }

    // True once a window manager has announced itself on the root window.
    bool WindowManagerRunning()
    {
        const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool running = reply && xcb_get_property_value_length(reply) == 4;
        free(reply);
        return running;
    }

    // Where a window lies; `part` (screen coordinates) is the part of it that must not be covered,
    // the whole frame when empty.
    BoxPlacement Inspect(xcb_window_t client, QRect part = QRect())
    {
        BoxPlacement placement;
        xcb_window_t frame = client;
        for (;;) {
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, frame), nullptr);
            if (!tree)
                return placement;
            const xcb_window_t parent = tree->parent;
            free(tree);
            if (parent == root_ || parent == XCB_NONE)
                break;
            frame = parent;
        }
        placement.managed = frame != client;
        placement.frame = Area(frame);
        const QRect watched = part.isEmpty() ? placement.frame : part;
        placement.inside = !placement.frame.isEmpty() && Area(root_).contains(placement.frame);
        // The root's children come bottom to top: a shown window after the frame that overlaps it
        // covers it (the window manager's own small windows off the screen do not).
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
        if (!tree)
            return placement;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        int at = 0;
        while (at < count && children[at] != frame)
            ++at;
        bool found = at < count;
        for (int i = at + 1; found && i < count; ++i) {
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                               attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
            free(attributes);
            if (shown && placement.above.empty() && Area(children[i]).intersects(watched))
                placement.above = Describe(children[i]);
        }
        free(tree);
        placement.topmost = found && placement.above.empty();
        return placement;
    }

    // The frame (the child of the root window) that holds a client window.
    xcb_window_t Frame(xcb_window_t client)
    {
        xcb_window_t frame = client;
        for (;;) {
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, frame), nullptr);
            if (!tree)
                return frame;
            const xcb_window_t parent = tree->parent;
            free(tree);
            if (parent == root_ || parent == XCB_NONE)
                return frame;
            frame = parent;
        }
    }

    // The width of the text the window manager drew in a frame's title: the columns of the
    // frame's image, within its small windows that hold nothing else (the title label, the
    // buttons), that are not all of the window's first pixel's colour; the widest such run.
    int TitleTextWidth(xcb_window_t client)
    {
        const xcb_window_t frame = Frame(client);
        const QRect frameArea = Area(frame);
        xcb_get_image_reply_t *image =
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, frame, 0, 0,
                                              static_cast<uint16_t>(frameArea.width()),
                                              static_cast<uint16_t>(frameArea.height()), ~0u),
                                nullptr);
        if (!image)
            return 0;
        const auto *pixels = reinterpret_cast<const uint32_t *>(xcb_get_image_data(image));
        const int stride = xcb_get_image_data_length(image) / 4 / std::max(1, frameArea.height());
        int widest = 0;
        std::vector<std::pair<xcb_window_t, QPoint>> windows = {{frame, QPoint()}};
        for (size_t at = 0; at < windows.size(); ++at) {
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, windows[at].first), nullptr);
            if (!tree)
                continue;
            const QRect area =
                Area(windows[at].first).translated(at == 0 ? -frameArea.topLeft() : windows[at].second);
            const xcb_window_t *children = xcb_query_tree_children(tree);
            const bool leaf = xcb_query_tree_children_length(tree) == 0;
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                if (children[i] != client)
                    windows.push_back({children[i], area.topLeft()});
            free(tree);
            if (!leaf || area.height() > 40 || area.width() < 2 ||
                !QRect(QPoint(), frameArea.size()).contains(area))
                continue;
            // The background of each row is its most common colour (the title's background is
            // shaded from top to bottom).
            int first = area.right() + 1, last = area.left() - 1;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                std::map<uint32_t, int> counts;
                for (int x = area.left(); x <= area.right(); ++x)
                    ++counts[pixels[y * stride + x] & 0xffffff];
                const uint32_t background =
                    std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                        return a.second < b.second;
                    })->first;
                for (int x = area.left(); x <= area.right(); ++x)
                    if ((pixels[y * stride + x] & 0xffffff) != background) {
                        first = std::min(first, x);
                        last = std::max(last, x);
                    }
            }
            widest = std::max(widest, last - first + 1);
        }
        free(image);
        return widest;
    }

    // Asks the window manager to activate a window as a pager or a click on it would (an
    // application's own request may be refused as focus stealing).
    void Activate(xcb_window_t window)
    {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = Atom("_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2; // from a pager
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(connection_);
    }

private:
    // A window's rectangle with its border, in its parent's coordinates.
    QRect Area(xcb_window_t window)
    {
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        QRect area;
        if (geometry)
            area = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                         geometry->height + 2 * geometry->border_width);
        free(geometry);
        return area;
    }

    xcb_atom_t Atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    // The title of a frame's window (or of the first of its children that has one).
    std::string Describe(xcb_window_t window, int depth = 0)
    {
        xcb_get_property_reply_t *name = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 0, 256),
            nullptr);
        std::string text;
        if (name && xcb_get_property_value_length(name) > 0)
            text.assign(static_cast<const char *>(xcb_get_property_value(name)),
                        static_cast<size_t>(xcb_get_property_value_length(name)));
        free(name);
        if (!text.empty() || depth > 2)
            return text.empty() ? "an unnamed window" : "\"" + text + "\"";
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        if (tree) {
            const xcb_window_t *children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && text.empty(); ++i) {
                const std::string inner = Describe(children[i], depth + 1);
                if (inner != "an unnamed window")
                    text = inner;
            }
        }
        free(tree);
        return text.empty() ? "an unnamed window" : text;
    }

    xcb_connection_t *connection_;
    xcb_window_t root_ = 0;
};

// One box that appeared, where X had it when it was answered.
struct SeenBox {
    QString text;
    BoxPlacement placement;
};

// The folder for the files a case writes and the screens it keeps.
QString TestFolder()
{
    const char *tmp = std::getenv("KORVI_TEST_TMP");
    return QString::fromLocal8Bit(tmp ? tmp : "/tmp");
}

// A palette file that ends after its first line.
QString BrokenPaletteFile()
{
    const QString path = TestFolder() + QStringLiteral("/broken_palette.pal");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("1\n");
    return path;
}

// Answers each message box (or file dialog) once X shows it settled on top and inside the screen,
// or once it has had ample time to get there (one that never does is answered too, so the case
// ends): a box with the button its text asks for, a file dialog with the file its answer names,
// else with Cancel. A box that does not block (shown without a modal loop) is answered too.
class BoxInspector
{
public:
    struct Answer {
        QString textPart; // of a box's text, or of a file dialog's title
        QMessageBox::StandardButton button;
        std::function<QString()> file = {}; // the file a file dialog is answered with
    };
    BoxInspector(XServer &x, std::string name, std::vector<Answer> answers)
        : x_(x), name_(std::move(name)), answers_(std::move(answers))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(20);
    }
    std::vector<SeenBox> seen;

private:
    // The box or dialog waiting for an answer: the modal one, else a shown box that does not block.
    QDialog *Waiting() const
    {
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            return modal;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible() && box != answered_)
                return box;
        return nullptr;
    }

    void Poll()
    {
        QDialog *dialog = Waiting();
        if (!dialog || !dialog->isVisible() || dialog == answered_)
            return;
        if (dialog != current_) {
            current_ = dialog;
            shown_.start();
            settled_ = 0;
        }
        const BoxPlacement placement = x_.Inspect(static_cast<xcb_window_t>(dialog->winId()));
        // Settled: the same good answer over a quarter of a second, the window manager having
        // framed the box. The bound is generous for a loaded machine; a box that stays covered
        // costs a test that fails its time.
        settled_ = placement.managed && placement.topmost && placement.inside ? settled_ + 1 : 0;
        if (settled_ < 12 && shown_.elapsed() < 8000)
            return;
        answered_ = dialog;
        auto *box = qobject_cast<QMessageBox *>(dialog);
        const QString text = box ? box->text() : dialog->windowTitle();
        seen.push_back({text, placement});
        if (!placement.topmost || !placement.inside)
            SaveScreen();
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        std::function<QString()> file;
        for (const Answer &answer : answers_)
            if (text.contains(answer.textPart)) {
                button = answer.button;
                file = answer.file;
            }
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (QAbstractButton *press = box ? box->button(button) : nullptr) {
            QMetaObject::invokeMethod(press, "click", Qt::QueuedConnection);
        } else if (files && file) {
            const QFileInfo chosen(file());
            files->setDirectory(chosen.absolutePath());
            // The name field has the focus, where selectFile leaves the text as it was.
            if (auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(chosen.fileName());
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
        } else
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    }

    // The screen as the observer saw it, beside the other test files, for the failure report.
    void SaveScreen()
    {
        const QString name =
            TestFolder() +
            QStringLiteral("/covered_box_%1_%2.png").arg(QString::fromStdString(name_)).arg(seen.size());
        if (QGuiApplication::primaryScreen()->grabWindow(0).save(name))
            std::printf("The screen with the covered box: %s\n", qPrintable(name));
    }

    XServer &x_;
    std::string name_;
    std::vector<Answer> answers_;
    QTimer timer_;
    QPointer<QDialog> current_, answered_;
    QElapsedTimer shown_;
    int settled_ = 0;
};

// One box raised from a stay-on-top window: what brings the window up and raises the box, the
// boxes that must appear (a part of each text) and how each is answered.
struct BoxCase {
    const char *name;
    std::function<void(TMainF &)> raise;
    std::vector<BoxInspector::Answer> boxes;
};

void PrintTo(const BoxCase &c, std::ostream *os)
{
    *os << c.name;
}

// Raises and focuses the window as the observer's click on it would. The request is sent again
// while the window is not active: on a busy machine the window manager may not yet manage a window
// just shown when the first request comes, and drops it.
void Activate(QWidget *window)
{
    XServer x;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (QApplication::activeWindow() == window)
                return true;
            x.Activate(static_cast<xcb_window_t>(window->winId()));
            return WaitUntil([window] { return QApplication::activeWindow() == window; }, 1000);
        },
        30000));
}

// Shows the window over the middle of the main window, where the observer may well have put it,
// and makes it the active window.
void Show(QWidget *window, const TMainF &main)
{
    ASSERT_NE(window, nullptr);
    window->ensurePolished();
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize(); // the size showing would give it
    window->move(main.frameGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    ASSERT_TRUE(ShowAndWait(window));
    Activate(window);
}

// README's first guiding steps: the guider over the middle of the main window, the slew paddle
// beside it (shown by the guider's own command) used for a slew, the guider used again to find the
// star, and then the main window, where the observer works on. The window manager keeps a window
// transient for the main window just above the main window's other transients: the paddle, which
// the guider now covers.
void ShowPaddleBesideGuider(TMainF &main)
{
    Show(GuiderF, main);
    GuiderF->TrackPaddle->trigger();
    ASSERT_TRUE(WaitUntil([] { return TrackF && TrackF->isVisible(); }, 10000));
    TrackF->move(GuiderF->frameGeometry().topRight() + QPoint(10, 0));
    Activate(TrackF);
    Activate(GuiderF);
    Activate(&main);
}

// A box raised while a tool window is the active window, as that window's handlers raise theirs
// (through the core's message hook).
BoxCase ActiveToolWindowCase(const char *name, std::function<QWidget *()> window)
{
    return {name,
            [window](TMainF &main) {
                Show(window(), main);
                Ui().ShowMessage("Korvi", "A box of the active tool window.", MessageButtons::Ok);
            },
            {{"A box of the active tool window.", QMessageBox::Ok}}};
}

const std::vector<BoxCase> &Cases()
{
    static const std::vector<BoxCase> cases = {
        {"BatchDarkFrameWithoutOutputPrefix",
         [](TMainF &main) {
             Show(MultiProcessF, main);
             MultiProcessF->SelListBox->clear();
             MultiProcessF->SelListBox->addItem(QStringLiteral("dark1.kvr"));
             MultiProcessF->OutputPrefix->setText(QString());
             MultiProcessF->ThermalFrameBtn->click();
         },
         {{"Enter an output file prefix", QMessageBox::Ok}}},
        {"StackingReferenceImageNotFound",
         [](TMainF &main) {
             Show(StackMultipleF, main);
             StackMultipleF->Prefix->setText(QStringLiteral("/no/such/folder/frame_"));
             StackMultipleF->OpenRefImgBtn->click();
         },
         {{"No files were found named", QMessageBox::Ok}}},
        {"SaveChangesAtQuitWithTheStatisticsWindowOpen",
         [](TMainF &main) {
             TChild *child = main.CreateImageWindow(40, 60);
             child->Image().Allocate(60, 40, 1);
             child->show();
             child->AttachToWindowMenu();
             child->Image().Modified = true;
             CurrentSettings().DisableClosePrompt = false;
             main.StatsFormShow->trigger();
             Show(StatsForm, main);
             Activate(&main); // the observer quits from the main window
             main.close();
         },
         {{"Are you sure you want to leave Korvi?", QMessageBox::Ok},
          {"Save changes to image", QMessageBox::No}}},
        {"GuideBeforeCalibration",
         [](TMainF &main) {
             CurrentSettings().GuideRates = {}; // as shipped: never calibrated
             Show(GuiderF, main);
             GuiderF->GuideBtn->click();
         },
         {{"Guiding did not start: ", QMessageBox::Ok}}},
        {"MainWindowOpenDialogWithTheGuiderWindowOpen",
         [](TMainF &main) {
             Show(GuiderF, main);
             Activate(&main);
             main.Open->trigger();
         },
         {{"Open an image file", QMessageBox::Cancel}}},
        // Once the file dialog has closed, no window of the program is active when the box comes.
        {"PaletteFileThatCannotBeReadWhole",
         [](TMainF &main) {
             main.DefaultPaletteClick();
             Show(PaletteSet, main);
             PaletteSet->Open1->trigger();
         },
         {{"Load Palette File", QMessageBox::NoButton, BrokenPaletteFile},
          {"could not be read whole", QMessageBox::Ok}}},
        // The slew paddle beside the guider, both over the main window, where the observer works.
        {"IntegrationTimeRefusedWithTheTrackControlBesideTheGuider",
         [](TMainF &main) {
             ShowPaddleBesideGuider(main);
             main.IntTime->setText(QStringLiteral("two"));
             main.Acquire->trigger();
         },
         {{"Integration time (s): 'two'", QMessageBox::Ok}}},
        {"IntensityRefusedWithTheTrackControlBesideTheGuider",
         [](TMainF &main) {
             ShowPaddleBesideGuider(main);
             main.IntScale->setText(QStringLiteral("-1"));
             main.Acquire->trigger();
         },
         {{"Intensity: '-1'", QMessageBox::Ok}}},
        {"LoadImagesWithTheTrackControlBesideTheGuider",
         [](TMainF &main) {
             ShowPaddleBesideGuider(main);
             main.Open->trigger();
         },
         {{"Open an image file", QMessageBox::Cancel}}},
        // The run's box does not block: the night goes on while it is shown.
        {"FailedAcquisitionWithTheGuiderOverTheMainWindow",
         [](TMainF &main) {
             Show(GuiderF, main);
             Activate(&main);
             main.SaveRawImage->setChecked(true);
             main.SaveFile->setText(QStringLiteral("/no/such/folder/deeper/m42"));
             main.Acquire->trigger();
         },
         {{"could not be made; nothing was acquired.", QMessageBox::Ok}}},
        // A box from each of the other tool windows that stay on top.
        ActiveToolWindowCase("ActiveProcessingDialog", [] { return FilterF; }),
        ActiveToolWindowCase("ActiveEqualization", [] { return EqualizeF; }),
        ActiveToolWindowCase("ActiveFourier", [] { return FourierF; }),
        ActiveToolWindowCase("ActiveBloomRemoval", [] { return BloomRemovalF; }),
        ActiveToolWindowCase("ActiveSkyModel", [] { return SkyModelF; }),
        ActiveToolWindowCase("ActiveAlignment", [] { return AlignF; }),
        ActiveToolWindowCase("ActiveTrackControl", [] { return TrackF; }),
        {"ProblemPixelsWithoutAFileName",
         [](TMainF &main) {
             Show(ProblemPixelMapF, main);
             ProblemPixelMapF->UsePixelList->setChecked(false);
             ProblemPixelMapF->HotPixelFile->setText(QString());
             ProblemPixelMapF->CreatePixelListBtn->click();
         },
         {{"Save filename for pixel list is invalid.", QMessageBox::Ok}}},
    };
    return cases;
}

class ProgramWindowsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        korvi::gui::InstallCoreUiHooks(); // the program's boxes, as main() installs them
        CreateProgramWindows(window.get());
    }
    void TearDown() override
    {
        if (GuiderF) {
            GuiderF->StopExecute();
            WaitUntil([] { return !GuiderF->GuideRunning(); }, 20000);
        }
        InstallUiHooks(nullptr);
        window->ClosingDone = true;
        MainWindowTest::TearDown();
    }
};

class WindowManagerBoxesTest : public ProgramWindowsTest, public ::testing::WithParamInterface<BoxCase>
{
};

TEST_P(WindowManagerBoxesTest, TheBoxIsTheTopmostWindowAndWhollyOnTheScreen)
{
    const BoxCase &c = GetParam();
    XServer x;
    ASSERT_TRUE(x.Connected());
    ASSERT_TRUE(x.WindowManagerRunning());
    BoxInspector inspector(x, c.name, c.boxes);
    c.raise(*window);
    ASSERT_FALSE(HasFatalFailure());
    // A box raised by a worker thread comes a little later than the click.
    ASSERT_TRUE(WaitUntil([&] { return inspector.seen.size() >= c.boxes.size(); }, 60000));
    QTest::qWait(100);
    ASSERT_EQ(inspector.seen.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
        const SeenBox &box = inspector.seen[i];
        SCOPED_TRACE(box.text.toStdString());
        EXPECT_TRUE(box.text.contains(c.boxes[i].textPart));
        EXPECT_TRUE(box.placement.managed);
        EXPECT_TRUE(box.placement.topmost) << "covered by " << box.placement.above;
        EXPECT_TRUE(box.placement.inside)
            << "frame at " << box.placement.frame.x() << ", " << box.placement.frame.y() << ", size "
            << box.placement.frame.width() << " x " << box.placement.frame.height();
    }
}

INSTANTIATE_TEST_SUITE_P(StayOnTopWindows, WindowManagerBoxesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BoxCase> &info) { return info.param.name; });

// Whether X shows the window settled as the topmost window over `part` (its whole frame when
// empty) and wholly on the screen: the same answer over a quarter of a second, within a bound
// generous for a loaded machine.
BoxPlacement SettledPlacement(XServer &x, QWidget *window, QRect part = QRect())
{
    BoxPlacement placement;
    int settled = 0;
    QElapsedTimer waited;
    waited.start();
    while (settled < 12 && waited.elapsed() < 8000) {
        QTest::qWait(20);
        placement = x.Inspect(static_cast<xcb_window_t>(window->winId()), part);
        settled = placement.managed && placement.topmost && placement.inside ? settled + 1 : 0;
    }
    return placement;
}

#define EXPECT_IN_FRONT(placement)                                                                           \
    do {                                                                                                     \
        EXPECT_TRUE((placement).managed);                                                                    \
        EXPECT_TRUE((placement).topmost) << "covered by " << (placement).above;                              \
        EXPECT_TRUE((placement).inside);                                                                     \
    } while (false)

// The tool windows a newcomer has open over the main window: the guider and the statistics.
void ShowToolWindows(TMainF &main)
{
    Show(GuiderF, main);
    main.StatsFormShow->trigger();
    Show(StatsForm, main);
    Activate(&main);
}

// A normal window opened by its command comes to the front, over the tool windows open then.
TEST_F(ProgramWindowsTest, ANewlyOpenedWindowComesToTheFront)
{
    XServer x;
    ASSERT_TRUE(x.WindowManagerRunning());
    ShowToolWindows(*window);
    for (const char *caption : {"S&cripts...", "&Composite editor..."}) {
        SCOPED_TRACE(caption);
        QAction *command = nullptr;
        for (QAction *action : window->ToolsMenu->actions())
            if (action->text() == QLatin1String(caption))
                command = action;
        ASSERT_NE(command, nullptr);
        command->trigger();
        QWidget *opened = QApplication::activeWindow();
        ASSERT_TRUE(
            WaitUntil([&] { return (opened = QApplication::activeWindow()) != window.get(); }, 10000));
        EXPECT_IN_FRONT(SettledPlacement(x, opened));
        opened->close();
        Activate(window.get());
    }
    window->Handbook1->trigger();
    ASSERT_NE(window->HandbookBrowser, nullptr);
    EXPECT_IN_FRONT(SettledPlacement(x, window->HandbookBrowser));
}

// The slew paddle opened from the guider comes to the front, its title whole.
TEST_F(ProgramWindowsTest, TheTrackControlOpensInFrontWithItsTitleWhole)
{
    XServer x;
    ASSERT_TRUE(x.WindowManagerRunning());
    Show(GuiderF, *window);
    GuiderF->TrackPaddle->trigger();
    ASSERT_TRUE(WaitUntil([] { return TrackF->isVisible(); }, 10000));
    EXPECT_IN_FRONT(SettledPlacement(x, TrackF));
    // The same title drawn by the window manager on the guider's wide title bar, both active.
    Activate(TrackF);
    QTest::qWait(300);
    const int shown = x.TitleTextWidth(static_cast<xcb_window_t>(TrackF->winId()));
    const QString guiderTitle = GuiderF->windowTitle();
    GuiderF->setWindowTitle(TrackF->windowTitle());
    Activate(GuiderF);
    QTest::qWait(300);
    const int whole = x.TitleTextWidth(static_cast<xcb_window_t>(GuiderF->winId()));
    GuiderF->setWindowTitle(guiderTitle);
    EXPECT_GT(whole, 40);
    EXPECT_GE(shown, whole - 2) << "the title is cut";
}

// The batch window, centred over the main window, leaves the main window's menu bar free.
TEST_F(ProgramWindowsTest, TheBatchWindowLeavesTheMenuBarFree)
{
    XServer x;
    ASSERT_TRUE(x.WindowManagerRunning());
    QAction *command = window->findChild<QAction *>(QStringLiteral("SubtractImages1"));
    ASSERT_NE(command, nullptr);
    command->trigger();
    ASSERT_TRUE(WaitUntil([] { return MultiProcessF->isVisible(); }, 10000));
    EXPECT_IN_FRONT(SettledPlacement(x, MultiProcessF));
    const QRect menuBar(window->menuBar()->mapToGlobal(QPoint()), window->menuBar()->size());
    EXPECT_FALSE(MultiProcessF->frameGeometry().intersects(menuBar));
}

// Runs this program again, with the same arguments, on a private 1920 x 1080 virtual screen.
int RunOnPrivateScreen(const std::vector<std::string> &arguments)
{
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> pointers;
    for (std::string &a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    setenv(PrivateScreenVariable, "1", 1);
    execvp(pointers[0], pointers.data());
    std::perror("xvfb-run");
    return 1;
}

// Starts openbox on the screen and waits until it manages it; returns its process id, or 0.
pid_t StartWindowManager()
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
        std::perror("openbox");
        _exit(127);
    }
    if (pid < 0)
        return 0;
    XServer x;
    for (int waited = 0; x.Connected() && waited < 30000; waited += 50) {
        if (x.WindowManagerRunning())
            return pid;
        usleep(50000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv, argv + argc); // before the test options are taken
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (!std::getenv(PrivateScreenVariable))
        return RunOnPrivateScreen(arguments);
    const pid_t manager = StartWindowManager();
    if (manager == 0) {
        std::fprintf(stderr, "openbox did not start on the private screen\n");
        return 1;
    }
    int result = 1;
    {
        PrepareGuiEnvironment();
        QApplication app(argc, argv);
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, "C");
        result = RUN_ALL_TESTS();
    }
    kill(manager, SIGTERM);
    waitpid(manager, nullptr, 0);
    return result;
}
