/*
 * Stands in for the image window's host in tests. Each callback the window makes is either
 * answered from a public answer field or appended to a public record, so a test sets the answers
 * before driving a TChild and reads the records afterwards. ShowCrossSection and XSectionHideClick
 * also rewrite the mode and visibility answers, so later CrossSectionItem and CrossSectionVisible
 * calls see their effect. TakeRepaintRequest hands out repaintRequest once and then clears it.
 */
#pragma once
// A host for image windows in tests: records what the window asks of it and answers as set.
#include <string>
#include <vector>

#include <QString>

#include "image_render.h"
#include "image_window_host.h"

// The end points of one DrawCrossSection call, in the order the window passed them.
struct CrossSectionCall {
    int x0, y0, x1, y1;
};

class FakeImageWindowHost : public ImageWindowHost
{
public:
    // Answers.
    bool active = true;
    // Returned by CrossSectionItem; ShowCrossSection and XSectionHideClick overwrite it.
    CrossSectionMode mode = CrossSectionMode::None;
    bool crossSectionVisible = false;
    // Returned by both SaveImageInFormat and SaveImageAs after the call is recorded, so a failing
    // save still leaves its record.
    bool saveSucceeds = true;
    // Read and reset by TakeRepaintRequest, so setting it once makes exactly one call answer true.
    bool repaintRequest = false;

    // Records.
    std::vector<QString> statusTexts;
    std::vector<std::pair<int, int>> magnifierPoints;
    int magnifierRepaints = 0;
    std::vector<CrossSectionCall> crossSections;
    std::vector<CrossSectionMode> shownModes;
    int hideClicks = 0;
    // Caption and tag of each AddWindowMenuItem call; the window pointer passed with them is not
    // kept.
    std::vector<std::pair<QString, std::int64_t>> menuItems;
    std::vector<std::int64_t> removedMenuItems;
    int limitCalls = 0;
    // Name and format of one SaveImageInFormat call; the image passed with them is not kept.
    struct Save {
        std::string name;
        int format;
    };
    std::vector<Save> saves;
    std::vector<TChild *> savesAs; // windows whose image the save dialog was asked to name
    int trimClicks = 0;
    int statsClicks = 0;
    int focusClicks = 0;
    // Each SetCaptureSpinEdits call as {xLo, xHi, yLo, yHi}, the order the tests compare against.
    std::vector<std::vector<int>> captureEdits;
    int activations = 0;

    bool IsActiveImageWindow(const TChild *) const override { return active; }
    void ImageWindowActivated(TChild *) override { ++activations; }
    void ShowStatusText(const QString &text) override { statusTexts.push_back(text); }
    void SetMagnifierPoint(int x, int y) override { magnifierPoints.emplace_back(x, y); }
    void RepaintMagnifier() override { ++magnifierRepaints; }
    CrossSectionMode CrossSectionItem() const override { return mode; }
    bool CrossSectionVisible() const override { return crossSectionVisible; }
    void ShowCrossSection(CrossSectionMode m) override
    {
        mode = m;
        crossSectionVisible = true;
        shownModes.push_back(m);
    }
    void XSectionHideClick() override
    {
        ++hideClicks;
        mode = CrossSectionMode::None;
        crossSectionVisible = false;
    }
    void DrawCrossSection(TChild *, int x0, int y0, int x1, int y1) override
    {
        crossSections.push_back({x0, y0, x1, y1});
    }
    void AddWindowMenuItem(TChild *, const QString &caption, std::int64_t tag) override
    {
        menuItems.emplace_back(caption, tag);
    }
    void RemoveWindowMenuItem(std::int64_t tag) override { removedMenuItems.push_back(tag); }
    void LimitOpenWindows() override { ++limitCalls; }
    bool SaveImageInFormat(const std::string &name, ImageData &, int format) override
    {
        saves.push_back({name, format});
        return saveSucceeds;
    }
    bool SaveImageAs(TChild *window) override
    {
        savesAs.push_back(window);
        return saveSucceeds;
    }
    void FastTrimClick() override { ++trimClicks; }
    void StatsFormShowExecute() override { ++statsClicks; }
    void ShowFocusData() override { ++focusClicks; }
    void SetCaptureSpinEdits(int xLo, int xHi, int yLo, int yHi) override
    {
        captureEdits.push_back({xLo, xHi, yLo, yHi});
    }
    bool TakeRepaintRequest() override
    {
        const bool r = repaintRequest;
        repaintRequest = false;
        return r;
    }
    // Log-scale rendering in tests uses the table StandardLogScaleTable returns.
    const float *LogScaleTable() const override { return StandardLogScaleTable(); }
};
