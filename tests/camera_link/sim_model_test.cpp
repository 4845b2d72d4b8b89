// The simulated device model driven directly, without the link: coolers, mount, sky and sensor.
#include "simulator/camera.h"
#include "simulator/controller.h"
#include "simulator/sim_control.h"
#include "simulator/sky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <vector>

namespace
{

using korvi::sim::Camera;
using korvi::sim::Config;
using korvi::sim::Cooler;
using korvi::sim::Mount;
using korvi::sim::ReadoutRequest;

// Builds a readout request for the inclusive pixel span xLow..xHigh by yLow..yHigh, with binning 1
// by 1 unless given; the other fields keep their defaults.
ReadoutRequest Geometry(int xLow, int xHigh, int yLow, int yHigh, int xBinning = 1, int yBinning = 1)
{
    ReadoutRequest g;
    g.xLow = xLow;
    g.xHigh = xHigh;
    g.yLow = yLow;
    g.yHigh = yHigh;
    g.xBinning = xBinning;
    g.yBinning = yBinning;
    return g;
}

// Arithmetic mean of the samples, summed as double so 16-bit values cannot overflow; an empty
// vector gives 0 / 0.
double Mean(const std::vector<std::uint16_t> &values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Sample variance (divisor n - 1) about the mean, in ADU squared; it needs at least two values.
double Variance(const std::vector<std::uint16_t> &values)
{
    const double mean = Mean(values);
    double sum = 0.0;
    for (auto v : values)
        sum += (v - mean) * (v - mean);
    return sum / static_cast<double>(values.size() - 1);
}

// A camera with no stars in view, for flat-field arithmetic.
Config EmptySky()
{
    // Both sensors' field centres are moved far away, so even stars placed without the star count
    // fall off the sensors and only the sky and dark charge remain.
    Config config;
    config.stars = 0;
    config.imaging.centreX = 1.0e6; // the placed stars stay near the origin, far away
    config.guiding.centreX = 1.0e6;
    return config;
}

// Columns are ceil(span / xBinning) and rows ceil(span / yBinning); an empty span, a zero binning
// or a span past the sensor limit gives 0 by 0, however valid the other axis is.
TEST(SimModel, ReadoutSizeDividesSpansByBinningRoundingUp)
{
    struct Case {
        ReadoutRequest g;
        int columns, rows;
    };
    // Worked cases: 0..510 by 2 is 511 pixels, ceil(511 / 2) = 256; 0..9 by 3 is ceil(10 / 3) = 4
    // and by 4 is ceil(10 / 4) = 3; a span of 4096 is accepted and one of 32768 is not.
    const Case cases[] = {
        {Geometry(0, 511, 0, 511), 512, 512},
        {Geometry(0, 510, 0, 9, 2, 1), 256, 10},
        {Geometry(10, 10, 5, 5), 1, 1},
        {Geometry(0, 9, 0, 9, 3, 4), 4, 3},
        {Geometry(0, -1, 0, 9), 0, 0},
        {Geometry(0, 9, 0, 9, 0, 1), 0, 0},
        {Geometry(0, 9, 0, 9, 1, 0), 0, 0},
        {Geometry(0, 32767, 0, 32767), 0, 0}, // beyond any sensor
        {Geometry(0, 4095, 0, 4095), 4096, 4096},
    };
    for (const Case &c : cases) {
        // Started at -1, so a ReadoutSize that failed to write either output would be caught.
        int columns = -1, rows = -1;
        korvi::sim::ReadoutSize(c.g, &columns, &rows);
        EXPECT_EQ(columns, c.columns) << c.g.xLow << ".." << c.g.xHigh << " / " << c.g.xBinning;
        EXPECT_EQ(rows, c.rows) << c.g.yLow << ".." << c.g.yHigh << " / " << c.g.yBinning;
    }
}

// Cooler(20, 40, 60) behaves as ambient 20 C, at most 40 degrees of cooling and a 60 s time
// constant; each step below is one or two time constants.
TEST(SimModel, CoolerApproachesTargetFirstOrderAndWarmsWhenOff)
{
    Cooler cooler(20.0, 40.0, 60.0);
    // Only the goal changes here: unpowered, the temperature stays at ambient up to t = 100.
    cooler.SetTarget(-10.0, 0.0);
    cooler.Advance(100.0);
    EXPECT_DOUBLE_EQ(cooler.temperature(), 20.0); // unpowered: stays at ambient
    cooler.SetPowered(true, 100.0);
    cooler.Advance(160.0);
    // Powered at t = 100, one time constant later it lies at target plus 30 degrees times e^-1,
    // about 1.04 C, and at t = 220 at -10 + 30 e^-2.
    EXPECT_NEAR(cooler.temperature(), -10.0 + 30.0 * std::exp(-1.0), 1e-9);
    cooler.Advance(220.0);
    EXPECT_NEAR(cooler.temperature(), -10.0 + 30.0 * std::exp(-2.0), 1e-9);
    cooler.SetTarget(-50.0, 220.0); // more than 40 below ambient: held at -20
    EXPECT_DOUBLE_EQ(cooler.Goal(), -20.0);
    cooler.Advance(10000.0);
    EXPECT_NEAR(cooler.temperature(), -20.0, 1e-6);
    // Standby moves the goal to ambient without switching the power off; leaving standby brings
    // back the -20 goal.
    cooler.SetStandby(true, 10000.0);
    EXPECT_DOUBLE_EQ(cooler.Goal(), 20.0);
    cooler.SetStandby(false, 10000.0);
    cooler.SetPowered(false, 10000.0);
    // Unpowered from -20 C, it warms towards 20 C with the same time constant: 20 - 40 e^-1, about
    // 5.28 C, after 60 s.
    cooler.Advance(10060.0);
    EXPECT_NEAR(cooler.temperature(), 20.0 - 40.0 * std::exp(-1.0), 1e-9);
}

// Slews move the field in mount axes rotated by mountRotationDegrees, at guideRate per second,
// with drift added over the whole span.
TEST(SimModel, MountMovesAlongRotatedAxesWithDrift)
{
    Config config;
    config.guideRate = 3.0;
    config.mountRotationDegrees = 30.0;
    config.driftX = 0.5;
    config.driftY = -0.25;
    Mount mount(config);
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    // Each SetSlew replaces the previous bits from its time on: east over 0..2 s, north over 2..3
    // s, west and south together over 3..4 s, then nothing.
    mount.SetSlew(korvi::sim::SlewEast, 0.0);
    mount.SetSlew(korvi::sim::SlewNorth, 2.0);
    mount.SetSlew(korvi::sim::SlewWest | korvi::sim::SlewSouth, 3.0);
    mount.SetSlew(0, 4.0);
    // A single Advance to 10 s integrates all the slew intervals queued since 0.
    mount.Advance(10.0);
    // east 2 s, north 1 s, west and south 1 s, drift 10 s
    const double east = 3.0 * (2.0 - 1.0), north = 3.0 * (1.0 - 1.0);
    // Net east is 3 and net north 0, so x = 3 cos 30 + 5 = 7.60 and y = 3 sin 30 - 2.5 = -1.0.
    EXPECT_NEAR(mount.x(), east * c - north * s + 0.5 * 10.0, 1e-9);
    EXPECT_NEAR(mount.y(), east * s + north * c - 0.25 * 10.0, 1e-9);
    EXPECT_EQ(mount.slewBits(), 0);
}

// The mount keeps the time integral of its position, so dividing by the interval gives the mean
// field offset during an exposure.
TEST(SimModel, MountIntegralGivesTheMeanPositionOverAnInterval)
{
    Config config;
    config.guideRate = 4.0;
    config.mountRotationDegrees = 0.0;
    Mount mount(config);
    mount.SetSlew(korvi::sim::SlewEast, 0.0);
    mount.Advance(10.0);
    // x(t) = 4 t: its integral over 0..10 is 200, the mean 20.
    EXPECT_NEAR(mount.integralX(), 200.0, 1e-9);
    EXPECT_NEAR(mount.x(), 40.0, 1e-9);
    mount.SetSlew(0, 10.0);
    // After the stop at t = 10, x holds at 40 for 5 s, adding 200 to reach 400.
    mount.Advance(15.0);
    EXPECT_NEAR(mount.integralX(), 400.0, 1e-9);
}

// The dark current rate is 2^(T / 6.3): 1 at 0 C, 2 at 6.3 C and 0.25 at -12.6 C.
TEST(SimModel, DarkCurrentDoublesEveryDoublingInterval)
{
    Config config;
    Camera camera(config.imaging, config, 0);
    EXPECT_NEAR(camera.DarkCurrent(0.0), 1.0, 1e-12);
    EXPECT_NEAR(camera.DarkCurrent(6.3), 2.0, 1e-12);
    EXPECT_NEAR(camera.DarkCurrent(-12.6), 0.25, 1e-12);
}

// Clear starts both clocks; light time adds only while the shutter is open, while dark time runs
// from the clear regardless of the shutter.
TEST(SimModel, ExposureCountsShutterOpenTimeAndChargeTimeSeparately)
{
    Config config;
    Mount mount(config);
    Camera camera(config.imaging, config, 0);
    // The shutter is open over 2..12 and 20..25, 15 s of light within the 30 s since the clear.
    camera.Clear(0.0, mount);
    camera.SetShutter(true, 2.0, mount);
    camera.SetShutter(false, 12.0, mount);
    camera.SetShutter(true, 20.0, mount);
    camera.SetShutter(false, 25.0, mount);
    auto exposure = camera.ExposureAt(30.0, mount);
    EXPECT_DOUBLE_EQ(exposure.lightSeconds, 15.0);
    EXPECT_DOUBLE_EQ(exposure.darkSeconds, 30.0);
    // A new clear restarts both counts, so one second later there is 1 s of dark and no light.
    camera.Clear(30.0, mount);
    exposure = camera.ExposureAt(31.0, mount);
    EXPECT_DOUBLE_EQ(exposure.lightSeconds, 0.0);
    EXPECT_DOUBLE_EQ(exposure.darkSeconds, 1.0);

    Camera guider(config.guiding, config, 1); // no shutter: lit all the time
    guider.Clear(5.0, mount);
    exposure = guider.ExposureAt(9.0, mount);
    EXPECT_DOUBLE_EQ(exposure.lightSeconds, 4.0);
}

// The exposure's mean offset is the mount's position averaged over the lit time, not its position
// at the end.
TEST(SimModel, ExposureTakesTheMeanFieldOffsetWhileLit)
{
    Config config;
    config.guideRate = 2.0;
    config.mountRotationDegrees = 0.0;
    Mount mount(config);
    Camera guider(config.guiding, config, 1);
    guider.Clear(0.0, mount);
    mount.SetSlew(korvi::sim::SlewEast, 0.0);
    mount.Advance(10.0);
    const auto exposure = guider.ExposureAt(10.0, mount);
    // East at 2 a second from the clear at 0: x runs linearly from 0 to 20, so the mean is 10.
    EXPECT_NEAR(exposure.meanX, 10.0, 1e-9); // the field ran from 0 to 20
    EXPECT_NEAR(exposure.meanY, 0.0, 1e-9);
}

// ExpectedCharge is noiseless, so the centroid shift between two offsets measures the image motion
// alone.
TEST(SimModel, StarImageMovesWithTheFieldOffset)
{
    Config config;
    config.guiding.rotationDegrees = 0.0;
    Camera guider(config.guiding, config, 1);
    const auto stars = korvi::sim::MakeStarField(config);
    Camera::Exposure exposure;
    exposure.lightSeconds = 1.0;
    exposure.temperature = -40.0;
    // Weighted centroid over a 60 by 60 window starting at (70, 60); the window's smallest charge
    // is taken as the floor so the sky and dark level do not pull the centroid towards the
    // window's middle.
    auto centroid = [&](double offsetX, double offsetY, double *cx, double *cy) {
        exposure.meanX = offsetX;
        exposure.meanY = offsetY;
        // The guide star sits near (0.47, 0.53) of the sensor; measure in a window around it.
        const int x0 = 70, y0 = 60, size = 60;
        const auto charge = guider.ExpectedCharge(x0, y0, size, size, exposure, stars);
        const double floor = *std::min_element(charge.begin(), charge.end());
        double sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const double w = charge[y * size + x] - floor;
                sum += w;
                sx += w * (x0 + x);
                sy += w * (y0 + y);
            }
        *cx = sx / sum;
        *cy = sy / sum;
    };
    double x1, y1, x2, y2;
    centroid(0.0, 0.0, &x1, &y1);
    centroid(10.0, -15.0, &x2, &y2); // 5 arcseconds a pixel: 2 px right, 3 px down
    // 10 arcseconds at 5 a pixel gives +2 in x and -15 gives -3 in y, with the 0.05 pixel
    // tolerance allowing for the window's clipping of the profile.
    EXPECT_NEAR(x2 - x1, 2.0, 0.05);
    EXPECT_NEAR(y2 - y1, -3.0, 0.05);
}

// Thin cloud takes a share of the stars' light and leaves the sky background as it was.
TEST(SimModel, ThinCloudDimsTheStarsAndLeavesTheSky)
{
    Config config;
    Camera guider(config.guiding, config, 1);
    const auto stars = korvi::sim::MakeStarField(config);
    Camera::Exposure exposure;
    exposure.lightSeconds = 1.0;
    exposure.temperature = -40.0;
    const int x0 = 70, y0 = 60, size = 60;
    // Returns the star light above the window's minimum and reports that minimum as the sky level
    // through the pointer.
    auto light = [&](double *sky) {
        const auto charge = guider.ExpectedCharge(x0, y0, size, size, exposure, stars);
        *sky = *std::min_element(charge.begin(), charge.end());
        double sum = 0.0;
        for (double v : charge)
            sum += v - *sky;
        return sum;
    };
    double clearSky = 0.0, cloudedSky = 0.0;
    const double clear = light(&clearSky);
    // SetStarLight scales the stars' contribution; 0.3 keeps 30 % of it.
    guider.SetStarLight(0.3);
    const double clouded = light(&cloudedSky);
    EXPECT_GT(clear, 1000.0);
    // The ratio is exact to 1e-9 because ExpectedCharge has no noise.
    EXPECT_NEAR(clouded / clear, 0.3, 1e-9);
    EXPECT_DOUBLE_EQ(cloudedSky, clearSky);
}

// Binning adds the electrons of the binned pixels before the gain and bias, so the bias is added
// once per binned pixel.
TEST(SimModel, BinningSumsTheChargeOfTheBinnedPixels)
{
    Config config = EmptySky();
    config.imaging.readNoise = 0.0;
    config.imaging.gain = 4.0;
    config.imaging.bias = 100.0;
    config.imaging.hotPixels = 0;
    Camera camera(config.imaging, config, 0);
    Camera::Exposure exposure;
    exposure.darkSeconds = 1000.0;
    exposure.lightSeconds = 1000.0; // 1000 e dark at 0 C + 20000 e sky per pixel
    const auto single = camera.Render(Geometry(0, 99, 0, 99), exposure, {}, 7);
    // The same seed for both renders; only the binning differs.
    const auto binned = camera.Render(Geometry(0, 99, 0, 99, 2, 2), exposure, {}, 7);
    ASSERT_EQ(single.size(), 10000u);
    ASSERT_EQ(binned.size(), 2500u);
    // 1000 e dark plus 20000 e sky is 21000 e, divided by gain 4 is 5250 ADU over the 100 bias.
    EXPECT_NEAR(Mean(single), 100.0 + 21000.0 / 4.0, 5.0);
    // Four pixels binned hold 84000 e, 21000 ADU over the bias; the wider tolerance follows the
    // larger values.
    EXPECT_NEAR(Mean(binned), 100.0 + 4 * 21000.0 / 4.0, 20.0);
}

// With no dark time, each pixel gets sky charge only, and its noise is shot noise plus read noise.
TEST(SimModel, ShotAndReadNoiseHaveTheirKnownSize)
{
    Config config = EmptySky();
    config.imaging.hotPixels = 0;
    Camera camera(config.imaging, config, 0); // gain 2, read noise 12 e, bias 1000
    Camera::Exposure exposure;
    exposure.lightSeconds = 100.0; // 2000 e of sky
    const auto frame = camera.Render(Geometry(0, 199, 0, 199), exposure, {}, 11);
    // variance in ADU^2 = (shot e + read e^2) / gain^2 = (2000 + 144) / 4
    EXPECT_NEAR(Mean(frame), 1000.0 + 1000.0, 1.0);
    // Variance (2000 + 144) / 4 = 536 ADU squared, with a 6 % tolerance for the 40000 sampled
    // pixels.
    EXPECT_NEAR(Variance(frame), 536.0, 536.0 * 0.06);
    // The prefix is 100 words drawn around the bias.
    const auto prefix = camera.Prefix(11);
    ASSERT_EQ(prefix.size(), 100u);
    EXPECT_NEAR(Mean(prefix), 1000.0, 3.0);
}

// The default imaging configuration places six hot pixels; they must show far above ordinary dark
// charge.
TEST(SimModel, HotPixelsStandOutInADarkFrame)
{
    Config config = EmptySky();
    Camera camera(config.imaging, config, 0);
    ASSERT_EQ(camera.hotPixels().size(), 6u);
    Camera::Exposure exposure;
    exposure.darkSeconds = 60.0;
    exposure.temperature = 0.0; // 60 e ordinary, 24000 e hot
    const auto frame = camera.Render(Geometry(0, 1564, 0, 1031), exposure, {}, 3);
    for (const auto &hot : camera.hotPixels()) {
        // The full frame is 1565 columns wide, so a pixel's index is y times 1565 plus x.
        const auto value = frame[static_cast<std::size_t>(hot.y) * 1565 + hot.x];
        // 24000 e at gain 2 is 12000 ADU over the bias; the check needs more than 10000 over.
        EXPECT_GT(value, 1000 + 10000) << hot.x << "," << hot.y;
    }
    // 60 e of ordinary dark at gain 2 is 30 ADU; the six hot pixels move the mean of 1.6 million
    // pixels by far less than the tolerance.
    EXPECT_NEAR(Mean(frame), 1000.0 + 30.0, 3.0);
}

// The same seed and stars for both renders; only the light time differs.
TEST(SimModel, ClosedShutterShowsNoStarsAndOpenShowsSaturation)
{
    Config config;
    Camera camera(config.imaging, config, 0);
    const auto stars = korvi::sim::MakeStarField(config);
    Camera::Exposure dark;
    dark.darkSeconds = 10.0;
    dark.temperature = -20.0;
    const auto full = Geometry(0, 1564, 0, 1031);
    const auto closed = camera.Render(full, dark, stars, 1);
    // At -20 C the dark rate is 2^(-20 / 6.3), about 0.11 e/s, so 10 s of dark adds little to the
    // bias.
    EXPECT_LT(*std::max_element(closed.begin(), closed.end()), 1500); // bias, a little dark, hot pixels
    Camera::Exposure lit = dark;
    lit.lightSeconds = 10.0;
    const auto open = camera.Render(full, lit, stars, 1);
    // The output is clipped to 65535, the largest 16-bit value.
    EXPECT_EQ(*std::max_element(open.begin(), open.end()), 65535);
    const auto saturated = std::count(open.begin(), open.end(), std::uint16_t{65535});
    // Between 5 and 1999 saturated pixels: more than a single pixel and far fewer than the 1.6
    // million of the frame.
    EXPECT_GT(saturated, 4);
    EXPECT_LT(saturated, 2000); // one saturated star, not a saturated frame
}

// KORVI_SIM_FLAT=1 puts an evenly lit field in front of the telescope: a lit frame is flat within
// its noise (no star, the light far above the bias), as a series for flats needs; 0 brings the
// stars back.
TEST(SimModel, TheEvenlyLitFieldSettingGivesAFlatFrame)
{
    // setenv and unsetenv change the process environment, which MakeStarField reads; the variable
    // is removed at the end so later tests see the default sky.
    setenv("KORVI_SIM_FLAT", "1", 1);
    Config config = korvi::sim::DefaultConfig();
    config.imaging.hotPixels = 0;
    const auto stars = korvi::sim::MakeStarField(config);
    Camera camera(config.imaging, config, 0); // gain 2, read noise 12 e, bias 1000
    Camera::Exposure lit;
    lit.lightSeconds = 10.0;
    // With hot pixels off, the evenly lit field is the only light left in the frame.
    const auto frame = camera.Render(Geometry(0, 1564, 0, 1031), lit, stars, 1);
    // 15000 e a pixel: 7500 ADU above the bias, noise sqrt(15000 + 144) / 2 = 61.5 ADU.
    EXPECT_NEAR(Mean(frame), 1000.0 + 7500.0, 5.0);
    const auto [low, high] = std::minmax_element(frame.begin(), frame.end());
    // Six standard deviations of about 62 ADU around 8500 give 8128..8872; a star or a dark pixel
    // would fall outside.
    EXPECT_GT(*low, 8500 - 6 * 62);
    EXPECT_LT(*high, 8500 + 6 * 62);
    // Setting 0 is not the same as unsetting the variable; both bring the stars back.
    setenv("KORVI_SIM_FLAT", "0", 1);
    EXPECT_FALSE(korvi::sim::MakeStarField(korvi::sim::DefaultConfig()).empty());
    unsetenv("KORVI_SIM_FLAT");
}

// Counts star pairs whose separation on the imaging sensor lies between 2 and 4 PSF sigmas, near
// enough to merge and far enough to resolve.
TEST(SimModel, StarFieldHasACloseResolvedPair)
{
    Config config;
    const auto stars = korvi::sim::MakeStarField(config);
    Camera camera(config.imaging, config, 0);
    // Two stars that fall on the imaging sensor between 2 and 4 sigma apart.
    int pairs = 0;
    const double sigma = config.imaging.psfSigma;
    // Each unordered pair is seen once, j running above i.
    for (std::size_t i = 0; i < stars.size(); ++i)
        for (std::size_t j = i + 1; j < stars.size(); ++j) {
            double xi, yi, xj, yj;
            // Zero offsets: positions as they fall with the mount at its origin.
            camera.SkyToSensor(stars[i].x, stars[i].y, 0, 0, &xi, &yi);
            camera.SkyToSensor(stars[j].x, stars[j].y, 0, 0, &xj, &yj);
            const double d = std::hypot(xi - xj, yi - yj);
            // Only the first star of the pair is checked against the 1565 by 1032 sensor bounds.
            if (xi > 0 && xi < 1565 && yi > 0 && yi < 1032 && d > 2 * sigma && d < 4 * sigma)
                ++pairs;
        }
    EXPECT_GE(pairs, 1);
    EXPECT_GE(stars.size(), 200u);
}

// Noise depends on the seed and on how many frames have been read, not on time or on peeking.
TEST(SimModel, FramesAreDeterministicPerSeedAndDifferFromFrameToFrame)
{
    Config config;
    // A manual clock keeps time from running between the two controllers' calls.
    config.manualClock = true;
    korvi::sim::Controller a(config), b(config);
    const auto geometry = Geometry(500, 699, 300, 449);
    a.camera(0).SetShutter(true, 0.0, a.mount());
    b.camera(0).SetShutter(true, 0.0, b.mount());
    // PeekFrame leaves the noise state unchanged, so peeking twice at 5 s gives equal frames for
    // equal seeds.
    EXPECT_EQ(a.PeekFrame(0, geometry, 5.0), b.PeekFrame(0, geometry, 5.0));
    config.seed = 2;
    korvi::sim::Controller c(config);
    c.camera(0).SetShutter(true, 0.0, c.mount());
    EXPECT_NE(a.PeekFrame(0, geometry, 5.0), c.PeekFrame(0, geometry, 5.0));
    // Reading the frame moves to the next noise draw.
    korvi::sim::ReplyQueue reply;
    korvi::sim::Faults faults;
    // The readout command block for camera 0 with the geometry above, fed straight to Execute
    // rather than through the link.
    const std::uint8_t readout[16] = {2, 0, 0xF4, 1, 0xBB, 2, 0x2C, 1, 0xC1, 1, 1, 1, 0x1D, 6, 8, 4};
    a.Execute(readout, 16, 5.0, faults, reply);
    // The reply is the 200-byte prefix plus 200 columns by 150 rows of two-byte pixels.
    EXPECT_EQ(reply.size(), 200u + 200u * 150u * 2u);
    // Only a has read a frame, so its next draw differs from b's even at the same time.
    EXPECT_NE(a.PeekFrame(0, geometry, 10.0), b.PeekFrame(0, geometry, 10.0));
}

// Bins that fall past the sensor edge read bias alone; bins that overlap it keep the charge of the
// pixels that exist.
TEST(SimModel, SubFrameBeyondTheSensorReadsBiasThere)
{
    Config config = EmptySky();
    config.guiding.readNoise = 0.0;
    config.guiding.hotPixels = 0;
    // Read noise and hot pixels are off, so beyond-sensor bins read exactly the bias.
    Camera guider(config.guiding, config, 1); // 211 x 165
    Camera::Exposure exposure;
    exposure.lightSeconds = 100.0; // 2000 e a pixel
    // 200..219 in bins of 4 is 5 columns on a single row.
    const auto frame = guider.Render(Geometry(200, 219, 0, 0, 4, 1), exposure, {}, 5);
    ASSERT_EQ(frame.size(), 5u);
    // bins: 200..203 and 204..207 on the sensor (4 pixels), 208..211 holds 208..210 (3), beyond: 0
    EXPECT_NEAR(frame[0], 800 + 8000 / 1.5, 200);
    EXPECT_NEAR(frame[2], 800 + 6000 / 1.5, 200);
    // Bins 212..215 and 216..219 hold no pixel at all: the bias and nothing else.
    EXPECT_EQ(frame[3], 800);
    EXPECT_EQ(frame[4], 800);
}

} // namespace
