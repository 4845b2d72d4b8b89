#pragma once
// The guide star as a blob, not a pixel. A sensor's hot pixels and cosmic-ray hits are single
// bright pixels (or a few in a row); a star spreads its light over several pixels. So a guide
// frame is first cleaned of lone bright pixels by a 3 x 3 median, and the star is found and
// measured on the cleaned box: where its light is centred, how much light it has (flux above the
// background) and how wide it is. Each frame's star is compared with the reference star: a frame
// whose star is far fainter or brighter, or far narrower or wider, shows something else (a cloud,
// another star, a hit on the sensor) and must not move the mount.
#include "matrix.h"

#include <string>
#include <vector>

// The band a calibration frame's star must lie in against the star of its first frame: its flux
// between these multiples of that star's flux (thin cloud and seeing change a star's light, a
// cloud or another star more), its width between these multiples of its width. Guiding keeps the
// width band; for the light it asks less of a fixed share (see GuideStarGuidingProblem).
constexpr double GuideStarFluxLow = 0.4, GuideStarFluxHigh = 2.5;
constexpr double GuideStarWidthLow = 0.6, GuideStarWidthHigh = 1.7;
// A star guiding can measure stands this many times above the noise of the profiles its shift is
// measured on (each sums a whole row or column of the box): below it, the noise of the couple of
// hundred pixels each profile sums moves the shift by half a pixel or more. Thin cloud that
// leaves the simulated guide star a third of its light leaves it near 35; a tenth, near 12.
constexpr double GuideStarMinimumSnr = 20.0;
// From one frame to the next a star's light changes by less than these factors (a cloud thickens
// or thins over several frames); a larger change is another thing on the star's place (a hit on
// the sensor, a star passing) until the next frame shows the same light again.
constexpr double GuideStarChangeLow = 0.5, GuideStarChangeHigh = 2.0;

// A guide frame cleaned of lone bright pixels, with its background and noise.
struct GuideBox {
    UShortMatrix cleaned; // 3 x 3 median of the frame
    int width = 0, height = 0;
    double background = 0.0; // median of the cleaned box
    double noise = 1.0;      // its noise width (from the median absolute deviation), at least 1
    // The seconds the frame gathered light: a star's flux is compared per second, so a frame that
    // integrated longer than asked (a busy moment) is not taken for a brighter star.
    double seconds = 1.0;
};

// Cleans the top-left w x h pixels of rows into box (its seconds are left to the caller).
void CleanGuideBox(const UShortMatrix &rows, int w, int h, GuideBox &box);

struct GuideStar {
    bool found = false;      // a blob stands clear of the background
    double x = 0.0, y = 0.0; // centroid (column, row)
    double flux = 0.0;       // counts per second above the background within the star's aperture
    double width = 0.0;      // sqrt(flux / (2 pi peak)): the sigma of a gaussian star, in pixels
    double peak = 0.0;       // the brightest cleaned pixel above the background
    // Its light in the shift profiles against their noise: the counts of its profile peak over
    // the box noise times the square root of the pixels a profile sums.
    double snr = 0.0;
};

// The brightest blob of the cleaned box whose peak lies within columns x0 .. x1 and rows y0 .. y1
// (clamped to the box), measured. found is false when its peak does not stand 8 noise widths and
// 30 counts above the background.
GuideStar FindGuideStar(const GuideBox &box, int x0, int y0, int x1, int y1);
GuideStar FindGuideStar(const GuideBox &box);
// Every blob of the cleaned box whose peak (a pixel no neighbour outshines) lies within columns
// x0 .. x1 and rows y0 .. y1 and stands 8 noise widths and 30 counts above the background,
// measured, brightest first.
std::vector<GuideStar> FindGuideStars(const GuideBox &box, int x0, int y0, int x1, int y1);

// Empty when star can be the reference star (found, flux and width within the bands), else why
// it cannot.
std::string GuideStarProblem(const GuideStar &reference, const GuideStar &star);

// Empty when guiding can take star for the guide star, else why not. It must be measurable
// (found, standing GuideStarMinimumSnr above the noise, about as wide as the reference star) and
// its light must not have changed suddenly: it lies within GuideStarChange of the light of the
// last star guided on, of the reference star (a cloud that leaves gives the star its light back),
// or of `confirmed` (when not 0: the light the star showed in the frame before, refused only for
// its change; a change that lasts is the sky's). A slow fade is followed whatever share of the
// reference light it leaves.
std::string GuideStarGuidingProblem(const GuideStar &reference, const GuideStar &last, double confirmed,
                                    const GuideStar &star);
