/*
 * Keeps the program's settings record and moves it to and from a line-per-value file whose 139
 * lines are laid out by one table of field accessors. SaveToFile walks the table and writes each
 * field through LineFileWriter. LoadFromFile walks the same table, reads into a copy of the record
 * and takes the copy only when no line that is present has the wrong type. Every failure shows one
 * warning message and returns false. A failed save leaves the file on disk as it was; a failed
 * load leaves the record as it was, except when the file ends early, where the values read before
 * the end are kept. CurrentSettings and SettingsBackup hand out two separate records that live
 * until the program ends.
 */
#include "settings.h"

#include "line_file.h"
#include "ui_hooks.h"

#include <filesystem>

namespace
{

// One line of the settings file: its kind and where its value lives in the record. The table below
// is the file's layout; reading, writing and the line count all follow it.
struct SettingsLine {
    enum Kind { Text, Int, Flag, Float } kind;
    // Returns the address of the member inside the record it is given. The lambdas capture
    // nothing, so they convert to plain function pointers and the table stays a constant array.
    void *(*field)(Settings &);
};

// Each macro checks the field's type at compile time.
#define KV_TEXT(f)                                                                                           \
    {                                                                                                        \
        SettingsLine::Text, [](Settings &s) -> void * {                                                      \
            std::string &v = s.f;                                                                            \
            return &v;                                                                                       \
        }                                                                                                    \
    }
// Binding an std::int32_t reference makes a field of another integer type fail to compile, so the
// cast to std::int32_t* in the switches below is always to the field's real type.
#define KV_INT(f)                                                                                            \
    {                                                                                                        \
        SettingsLine::Int, [](Settings &s) -> void * {                                                       \
            std::int32_t &v = s.f;                                                                           \
            return &v;                                                                                       \
        }                                                                                                    \
    }
// Flag lines are read as text in LoadFromFile, not with ReadBoolLine, so only the writing side
// uses this bool type through WriteBoolLine.
#define KV_FLAG(f)                                                                                           \
    {                                                                                                        \
        SettingsLine::Flag, [](Settings &s) -> void * {                                                      \
            bool &v = s.f;                                                                                   \
            return &v;                                                                                       \
        }                                                                                                    \
    }
// The field is a float, but WriteFloatLine takes a double, so the value is widened when saved and
// narrowed again by the float overload of ReadFloatLine.
#define KV_FLOAT(f)                                                                                          \
    {                                                                                                        \
        SettingsLine::Float, [](Settings &s) -> void * {                                                     \
            float &v = s.f;                                                                                  \
            return &v;                                                                                       \
        }                                                                                                    \
    }

const SettingsLine SettingsLayout[] = {
    // Texts, lines 1-29
    KV_TEXT(DefaultPaletteFile[0]),
    KV_TEXT(DefaultPaletteFile[1]),
    KV_TEXT(LastScriptFile),
    KV_TEXT(LastOpenDirectory[0]),
    KV_TEXT(LastOpenDirectory[1]),
    KV_TEXT(LastSaveDirectory[0]),
    KV_TEXT(LastSaveDirectory[1]),
    KV_TEXT(SaveFile[0]),
    KV_TEXT(SaveFile[1]),
    KV_TEXT(FilterName[1]),
    KV_TEXT(FilterName[2]),
    KV_TEXT(FilterName[3]),
    KV_TEXT(FilterName[4]),
    KV_TEXT(FilterName[5]),
    KV_TEXT(FilterName[6]),
    KV_TEXT(Filters[0]),
    KV_TEXT(Filters[1]),
    KV_TEXT(Desc[0]),
    KV_TEXT(Desc[1]),
    KV_TEXT(ProcessedPostFix[0]),
    KV_TEXT(ProcessedPostFix[1]),
    KV_TEXT(DarkFrameDirectory),
    KV_TEXT(SpareFileText[0]),
    KV_TEXT(FlatFrameDirectory),
    KV_TEXT(SpareFileText[1]),
    KV_TEXT(FlatFrameFile[0]),
    KV_TEXT(FlatFrameFile[1]),
    KV_TEXT(ThermalFrameFile[0]),
    KV_TEXT(ThermalFrameFile[1]),
    // Integers, lines 30-80
    KV_INT(SpareInt[0]),
    KV_INT(NImage[0]),
    KV_INT(NImage[1]),
    KV_INT(InitExt[0]),
    KV_INT(InitExt[1]),
    KV_INT(SpareInt[1]),
    KV_INT(XHI[0]),
    KV_INT(XHI[1]),
    KV_INT(XLO[0]),
    KV_INT(XLO[1]),
    KV_INT(YHI[0]),
    KV_INT(YHI[1]),
    KV_INT(YLO[0]),
    KV_INT(YLO[1]),
    KV_INT(YBIN[0]),
    KV_INT(YBIN[1]),
    KV_INT(XBIN[0]),
    KV_INT(XBIN[1]),
    KV_INT(NCOL[0]),
    KV_INT(NCOL[1]),
    KV_INT(NROW[0]),
    KV_INT(NROW[1]),
    KV_INT(SpareInt[2]),
    KV_INT(SpareInt[3]),
    KV_INT(SpareInt[4]),
    KV_INT(SpareInt[5]),
    KV_INT(BiasLevel[0]),
    KV_INT(BiasLevel[1]),
    KV_INT(SpareInt[6]),
    KV_INT(SpareInt[7]),
    KV_INT(NClear[0]),
    KV_INT(NClear[1]),
    KV_INT(SaveFormat[0]),
    KV_INT(SaveFormat[1]),
    KV_INT(WindowTop),
    KV_INT(WindowLeft),
    KV_INT(WindowWidth),
    KV_INT(WindowHeight),
    KV_INT(GuideMode),
    KV_INT(GuideDetent),
    KV_INT(GuideMaxExcursion),
    KV_INT(SpareInt[8]),
    KV_INT(SpareInt[9]),
    KV_INT(SpareInt[10]),
    KV_INT(CCDType),
    KV_INT(FiltPos),
    KV_INT(MaximumWindows),
    KV_INT(WindowArrangement),
    KV_INT(CCDTargetTemp[0]),
    KV_INT(CCDTargetTemp[1]),
    KV_INT(XSectionMode),
    // Flags, lines 81-118
    KV_FLAG(SaveRawImage),
    KV_FLAG(Save211),
    KV_FLAG(DisplayImage),
    KV_FLAG(DisplayTC),
    KV_FLAG(EnableShutter),
    KV_FLAG(SpareFlag[0]),
    KV_FLAG(IncrExt),
    KV_FLAG(IncrExt211),
    KV_FLAG(SpareFlag[1]),
    KV_FLAG(SpareFlag[2]),
    KV_FLAG(SpareFlag[3]),
    KV_FLAG(CCD1HasPriority),
    KV_FLAG(UseFiltDesc),
    KV_FLAG(SpareFlag[4]),
    KV_FLAG(SpareFlag[5]),
    KV_FLAG(SpareFlag[6]),
    KV_FLAG(SpareFlag[7]),
    KV_FLAG(SaveProcessed[0]),
    KV_FLAG(SaveProcessed[1]),
    KV_FLAG(ThermalFrameApply[0]),
    KV_FLAG(ThermalFrameApply[1]),
    KV_FLAG(FlatFrameApply[0]),
    KV_FLAG(FlatFrameApply[1]),
    KV_FLAG(AmpTurnoff[0]),
    KV_FLAG(AmpTurnoff[1]),
    KV_FLAG(DisableClosePrompt),
    KV_FLAG(ICAutoSet),
    KV_FLAG(SpareFlag[8]),
    KV_FLAG(NewFrameOnCapture),
    KV_FLAG(ReadoutCoolingDisable[0]),
    KV_FLAG(ReadoutCoolingDisable[1]),
    KV_FLAG(UseKEDRO),
    KV_FLAG(InvertEastWest),
    KV_FLAG(InvertNorthSouth),
    KV_FLAG(LogDisplayScale),
    KV_FLAG(SpareFlag[9]),
    KV_FLAG(FocusMode),
    KV_FLAG(SpareFlag[10]),
    // Floats, lines 119-139
    KV_FLOAT(IntTime[0]),
    KV_FLOAT(IntTime[1]),
    KV_FLOAT(Delay[0]),
    KV_FLOAT(Delay[1]),
    KV_FLOAT(SpareFloat[0]),
    KV_FLOAT(SpareFloat[1]),
    KV_FLOAT(SpareFloat[2]),
    KV_FLOAT(SpareFloat[3]),
    KV_FLOAT(SpareFloat[4]),
    KV_FLOAT(SpareFloat[5]),
    KV_FLOAT(GuideCalibrationRatio),
    KV_FLOAT(IntScale[0]),
    KV_FLOAT(IntScale[1]),
    KV_FLOAT(GuideRates[GuideEast].x),
    KV_FLOAT(GuideRates[GuideEast].y),
    KV_FLOAT(GuideRates[GuideWest].x),
    KV_FLOAT(GuideRates[GuideWest].y),
    KV_FLOAT(GuideRates[GuideNorth].x),
    KV_FLOAT(GuideRates[GuideNorth].y),
    KV_FLOAT(GuideRates[GuideSouth].x),
    KV_FLOAT(GuideRates[GuideSouth].y),
};

#undef KV_TEXT
#undef KV_INT
#undef KV_FLAG
#undef KV_FLOAT

// Adding an entry means raising SettingsFileLines as well. Files written before the change then
// end early and load with a problem report.
static_assert(std::size(SettingsLayout) == SettingsFileLines, "the settings file has 139 lines");

// Every failure path of SaveToFile and LoadFromFile calls this once, with a warning icon and only
// an OK button.
void Report(const std::string &text)
{
    Ui().ShowMessage("Korvi", text, MessageButtons::Ok, MessageIcon::Warning);
}

} // namespace

Settings::Settings() = default;

bool Settings::SaveToFile(const std::string &path) const
{
    // The layout hands out writable references; writing only reads through them.
    Settings &self = const_cast<Settings &>(*this);
    // Per line_file.h, a failed write leaves any existing file untouched, which is what the
    // message below promises.
    LineFileWriter file;
    if (file.Open(path)) {
        for (const SettingsLine &line : SettingsLayout) {
            // field points into self; the const_cast above is sound only because this loop reads
            // through the pointer and never writes.
            void *field = line.field(self);
            switch (line.kind) {
            case SettingsLine::Text:
                WriteTextLine(file, *static_cast<std::string *>(field));
                break;
            case SettingsLine::Int:
                WriteIntLine(file, *static_cast<std::int32_t *>(field));
                break;
            case SettingsLine::Flag:
                WriteBoolLine(file, *static_cast<bool *>(field));
                break;
            case SettingsLine::Float:
                WriteFloatLine(file, *static_cast<float *>(field));
                break;
            }
        }
        // The writes in the loop are not checked one by one: Close returns true only when all of
        // them and the close succeeded.
        if (file.Close())
            return true;
    }
    // Reached when Open failed or Close failed; Error() names the cause in either case.
    Report("The settings file " + path + " could not be written (" + file.Error() +
           "). The file that was there is unchanged.");
    return false;
}

bool Settings::LoadFromFile(const std::string &path)
{
    LineFileReader file;
    if (!file.Open(path)) {
        // Problem() already holds the open failure with the reader's wording.
        Report("The settings file " + path + " " + file.Problem() + ". The settings are unchanged.");
        return false;
    }
    // Read into a copy: a line that is there but does not hold its field's type shows that the
    // file is not a settings file, and then no value of it is taken.
    Settings loaded = *this;
    // Set when a line exists but does not convert to its field's type; the loop stops there, and
    // the copy is then thrown away.
    bool wrongType = false;
    bool numberSeen = false;
    for (const SettingsLine &line : SettingsLayout) {
        void *field = line.field(loaded);
        // Checked before the read, because the Read* routines also return false at the end of the
        // file. Without this, a short file could not be told apart from a line of the wrong type.
        const bool present = !file.AtEnd();
        // Text lines take any text: only the number lines that follow them show the shape of a
        // settings file. A file that ends before the first of them is some other text file.
        if (!present && !numberSeen) {
            Report("The file " + path + " is not a settings file: it ends after line " +
                   std::to_string(file.LineNumber()) +
                   ", before the first number of a settings file (line 30). The settings are unchanged.");
            return false;
        }
        numberSeen = numberSeen || line.kind != SettingsLine::Text;
        bool read = false;
        switch (line.kind) {
        case SettingsLine::Text:
            // ReadTextLine trims, so blanks at either end of a saved text do not survive a save
            // and load.
            read = ReadTextLine(file, *static_cast<std::string *>(field));
            break;
        case SettingsLine::Int:
            read = ReadIntLine(file, *static_cast<std::int32_t *>(field));
            break;
        case SettingsLine::Flag: {
            std::string text;
            // Reading as text allows only "true", "1", "false" and "0". Any other text counts as
            // the wrong type, whereas ReadBoolLine would treat it as false.
            read = ReadTextLine(file, text);
            if (read && (text == "true" || text == "1"))
                *static_cast<bool *>(field) = true;
            else if (read && (text == "false" || text == "0"))
                *static_cast<bool *>(field) = false;
            else if (read) {
                NoteBadLine(file, text, "true or false");
                read = false;
            }
            break;
        }
        case SettingsLine::Float:
            // Per line_file.h this accepts either '.' or ',' as the decimal separator, so files
            // saved under a different separator still load.
            read = ReadFloatLine(file, *static_cast<float *>(field));
            break;
        }
        // A missing line, once numberSeen holds, is not an error here: the reader has already
        // noted it, and the loop goes on so each later field keeps the value the copy started
        // with.
        if (present && !read) {
            wrongType = true;
            break;
        }
    }
    if (wrongType) {
        Report("The file " + path + " is not a settings file: " + file.Problem() +
               ". The settings are unchanged.");
        return false;
    }
    *this = std::move(loaded);
    if (file.HadProblem()) {
        Report("The settings file " + path + " could not be read whole: " + file.Problem() +
               ". The values it does not hold keep their previous values.");
        return false;
    }
    return true;
}

// Returns an empty or absolute prefix unchanged. A relative one is joined to ProgramDirectory by
// plain concatenation, so the directory must end in a separator: "dir/" and "img" give "dir/img".
// camera indexes SaveFile without a range check.
std::string FramePrefixPath(const Settings &s, int camera)
{
    const std::string &prefix = s.SaveFile[camera];
    if (prefix.empty() || std::filesystem::path(prefix).is_absolute())
        return prefix;
    return s.ProgramDirectory + prefix;
}

Settings &CurrentSettings()
{
    // A function-local static is built on the first call, and C++ makes that first construction
    // thread-safe; every later call returns the same record.
    static Settings settings;
    return settings;
}

Settings &SettingsBackup()
{
    // A record separate from CurrentSettings; nothing here copies one into the other.
    static Settings settings;
    return settings;
}
