/*
 * Simulates one camera's sensor and its cooler in explicit simulator seconds. The cooler relaxes
 * exponentially toward a goal, and each setter first advances it to `now` so that the elapsed
 * interval uses the old settings. The camera keeps charge state from the last Clear: dark time
 * runs continuously, while light time and mount-integral differences add up only while light
 * reaches the sensor. ExposureAt summarises that state without changing it. ExpectedCharge turns a
 * summary into noiseless electrons, and Render bins those electrons and adds shot noise, read
 * noise and bias to make 16-bit words, seeded per frame so results repeat.
 */
#include "simulator/camera.h"

#include "simulator/random.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvi::sim
{

// A non-positive time constant is replaced by 1 second so the exponent in Advance never divides by
// zero. The sensor starts at ambient temperature at simulator time 0.
Cooler::Cooler(double ambient, double maxCooling, double timeConstant)
    : ambient_(ambient), maxCooling_(maxCooling), timeConstant_(timeConstant > 0.0 ? timeConstant : 1.0),
      temperature_(ambient)
{
}

double Cooler::Goal() const
{
    // Standby and being unpowered both aim at ambient temperature, but the target and the powered
    // flag are kept for when the cooler comes back.
    if (!powered_ || standby_)
        return ambient_;
    // The cooler cannot go colder than its limit: with ambient 20, maxCooling 40 and target -30,
    // the goal is max(-30, -20) = -20.
    return std::max(target_, ambient_ - maxCooling_);
}

void Cooler::Advance(double now)
{
    const double dt = now - time_;
    // A call at the same time, an earlier time or a NaN time leaves both the temperature and time_
    // unchanged.
    if (!(dt > 0.0))
        return;
    const double goal = Goal();
    // This is the exact solution of a first-order lag over dt. For example, from 20 toward -10
    // with a time constant of 60 s, after 60 s the temperature is -10 + 30·e⁻¹ ≈ 1.04.
    temperature_ = goal + (temperature_ - goal) * std::exp(-dt / timeConstant_);
    time_ = now;
}

void Cooler::SetPowered(bool powered, double now)
{
    // The setters advance before they change state, so the interval before `now` follows the
    // previous goal.
    Advance(now);
    powered_ = powered;
}

void Cooler::SetTarget(double celsius, double now)
{
    Advance(now);
    target_ = celsius;
}

void Cooler::SetTemperature(double celsius, double now)
{
    // The temperature is advanced before it is overwritten so that time_ moves to `now`, and later
    // decay starts from the new value.
    Advance(now);
    temperature_ = celsius;
}

void Cooler::SetStandby(bool standby, double now)
{
    Advance(now);
    standby_ = standby;
}

void ReadoutSize(const ReadoutRequest &geometry, int *columns, int *rows)
{
    *columns = 0;
    *rows = 0;
    // The function writes 0 x 0 first, so every rejected geometry leaves both outputs at zero.
    if (geometry.xBinning < 1 || geometry.yBinning < 1)
        return;
    // The spans are computed in 64 bits so that extreme int limits cannot overflow.
    const long long xSpan = static_cast<long long>(geometry.xHigh) - geometry.xLow + 1;
    const long long ySpan = static_cast<long long>(geometry.yHigh) - geometry.yLow + 1;
    if (xSpan < 1 || ySpan < 1)
        return;
    // This divides and rounds up. A span of 10 with binning 3 gives 4 columns, and the last column
    // covers one pixel.
    const long long c = (xSpan + geometry.xBinning - 1) / geometry.xBinning;
    const long long r = (ySpan + geometry.yBinning - 1) / geometry.yBinning;
    // The check is on the total word count, so a tall, narrow frame and a wide, short frame share
    // one limit.
    if (c * r > maxFrameWords)
        return;
    *columns = static_cast<int>(c);
    *rows = static_cast<int>(r);
}

Camera::Camera(const CameraConfig &config, const Config &shared, int index)
    : config_(config), cooler_(shared.ambientCelsius, shared.maxCooling, shared.coolerTimeConstant)
{
    // Bad settings are replaced by working defaults, which keeps the later divisions by gain and
    // pixelScale and the hot-pixel placement well defined.
    if (config_.columns < 1)
        config_.columns = 1;
    if (config_.rows < 1)
        config_.rows = 1;
    if (!(config_.gain > 0.0))
        config_.gain = 1.0;
    if (!(config_.pixelScale > 0.0))
        config_.pixelScale = 1.0;
    // With an evenly lit field, the shared rate replaces this camera's own sky background.
    if (shared.evenlyLitField)
        config_.skyBackground = shared.evenlyLitRate;
    // The seed mixes the shared seed with the camera index. Each camera gets its own hot-pixel
    // layout, and the layout repeats for the same seed.
    Random random(MixSeed(shared.seed) ^ (0x484F54ull + static_cast<std::uint64_t>(index) * 977));
    for (int i = 0; i < config_.hotPixels; ++i) {
        HotPixel hot;
        // Positions are drawn independently, so two hot pixels can land on the same pixel and then
        // add twice in ExpectedCharge.
        hot.x = static_cast<int>(random.Uniform() * config_.columns);
        hot.y = static_cast<int>(random.Uniform() * config_.rows);
        hotPixels_.push_back(hot);
    }
    // A camera without a shutter is always lit.
    lightOpen_ = !config_.hasShutter;
}

// lightOpen_ is kept as it is, so if light is still reaching the sensor, a new lit interval starts
// at `now` with the current mount integrals as its baseline.
void Camera::Clear(double now, const Mount &mount)
{
    chargeStart_ = now;
    lightSeconds_ = 0.0;
    lightSumX_ = lightSumY_ = 0.0;
    lightSince_ = now;
    lightIntegralX_ = mount.integralX();
    lightIntegralY_ = mount.integralY();
}

void Camera::SetShutter(bool open, double now, const Mount &mount)
{
    // Repeating the current state is ignored, so a second open does not restart the lit interval.
    if (!config_.hasShutter || open == lightOpen_)
        return;
    if (open) {
        // A lit interval never starts before the last clear.
        lightSince_ = std::max(now, chargeStart_);
        lightIntegralX_ = mount.integralX();
        lightIntegralY_ = mount.integralY();
    } else {
        // On closing, the interval's seconds and the change in the mount integrals during it are
        // banked.
        lightSeconds_ += std::max(0.0, now - lightSince_);
        lightSumX_ += mount.integralX() - lightIntegralX_;
        lightSumY_ += mount.integralY() - lightIntegralY_;
    }
    lightOpen_ = open;
}

Camera::Exposure Camera::ExposureAt(double now, const Mount &mount) const
{
    Exposure exposure;
    exposure.darkSeconds = std::max(0.0, now - chargeStart_);
    exposure.lightSeconds = lightSeconds_;
    double sumX = lightSumX_, sumY = lightSumY_;
    if (lightOpen_) {
        // An interval that is still open is counted up to `now` without being banked, which keeps
        // this method const.
        exposure.lightSeconds += std::max(0.0, now - lightSince_);
        sumX += mount.integralX() - lightIntegralX_;
        sumY += mount.integralY() - lightIntegralY_;
    }
    if (exposure.lightSeconds > 0.0) {
        // The integral change divided by lit seconds gives the mean field offset over the lit
        // time.
        exposure.meanX = sumX / exposure.lightSeconds;
        exposure.meanY = sumY / exposure.lightSeconds;
    } else {
        // With no light, the current mount position stands in, and no star light is added anyway.
        exposure.meanX = mount.x();
        exposure.meanY = mount.y();
    }
    exposure.temperature = cooler_.temperature();
    return exposure;
}

double Camera::DarkCurrent(double celsius) const
{
    // With a doubling step of 6.3 °C and 0.1 e⁻/s at 0 °C, a pixel at -12.6 °C gives 0.1·2⁻² =
    // 0.025 e⁻/s.
    const double doubling = config_.darkDoublingCelsius > 0.0 ? config_.darkDoublingCelsius : 6.3;
    return config_.darkCurrentAt0C * std::exp2(celsius / doubling);
}

void Camera::SkyToSensor(double skyX, double skyY, double offsetX, double offsetY, double *px,
                         double *py) const
{
    const double angle = config_.rotationDegrees * std::numbers::pi / 180.0;
    // The sky point, shifted by the field offset and taken relative to centreX and centreY, is
    // rotated by rotationDegrees and scaled into pixels around the sensor middle.
    const double dx = skyX + offsetX - config_.centreX;
    const double dy = skyY + offsetY - config_.centreY;
    const double u = dx * std::cos(angle) + dy * std::sin(angle);
    const double v = -dx * std::sin(angle) + dy * std::cos(angle);
    *px = config_.columns / 2.0 + u / config_.pixelScale;
    *py = config_.rows / 2.0 + v / config_.pixelScale;
}

std::vector<double> Camera::ExpectedCharge(int x0, int y0, int width, int height, const Exposure &exposure,
                                           const std::vector<Star> &stars) const
{
    std::vector<double> charge(static_cast<std::size_t>(width) * height, 0.0);
    if (width < 1 || height < 1)
        return charge;
    // Dark charge uses the temperature given in the exposure for the whole dark time.
    const double dark = DarkCurrent(exposure.temperature) * exposure.darkSeconds;
    const double background = dark + config_.skyBackground * exposure.lightSeconds;
    std::fill(charge.begin(), charge.end(), background);
    for (const HotPixel &hot : hotPixels_) {
        if (hot.x >= x0 && hot.x < x0 + width && hot.y >= y0 && hot.y < y0 + height)
            charge[static_cast<std::size_t>(hot.y - y0) * width + (hot.x - x0)] +=
                dark * config_.hotPixelFactor;
    }
    // Without light, only dark charge and hot pixels remain.
    if (!(exposure.lightSeconds > 0.0))
        return charge;
    // Each star adds a Gaussian image integrated over the pixel areas (separable in x and y).
    const double sigma = config_.psfSigma > 0.05 ? config_.psfSigma : 0.05;
    // The image is cut off at about 5 sigma. With sigma 1 the reach is 6, giving 13 weights per
    // axis, and flux beyond that is dropped.
    const int reach = static_cast<int>(std::ceil(5.0 * sigma)) + 1;
    // erf(d·scale)/2 is the Gaussian cumulative fraction at distance d, so each difference below
    // is the share of flux inside one pixel.
    const double scale = 1.0 / (std::sqrt(2.0) * sigma);
    std::vector<double> fx(2 * reach + 1), fy(2 * reach + 1);
    for (const Star &star : stars) {
        double cx, cy;
        SkyToSensor(star.x, star.y, exposure.meanX, exposure.meanY, &cx, &cy);
        // The weights are centred on the nearest whole pixel, and stars whose whole box misses the
        // rectangle are skipped.
        const int ix = static_cast<int>(std::floor(cx + 0.5)), iy = static_cast<int>(std::floor(cy + 0.5));
        if (ix + reach < x0 || ix - reach >= x0 + width || iy + reach < y0 || iy - reach >= y0 + height)
            continue;
        for (int k = -reach; k <= reach; ++k) {
            const double px = ix + k, py = iy + k;
            fx[k + reach] = 0.5 * (std::erf((px + 0.5 - cx) * scale) - std::erf((px - 0.5 - cx) * scale));
            fy[k + reach] = 0.5 * (std::erf((py + 0.5 - cy) * scale) - std::erf((py - 0.5 - cy) * scale));
        }
        // Star light is scaled by the current starLight_ share for the whole lit time.
        const double electrons = star.flux * starLight_ * exposure.lightSeconds;
        for (int j = -reach; j <= reach; ++j) {
            const int y = iy + j;
            if (y < y0 || y >= y0 + height)
                continue;
            double *row = charge.data() + static_cast<std::size_t>(y - y0) * width;
            const double rowWeight = electrons * fy[j + reach];
            for (int i = -reach; i <= reach; ++i) {
                const int x = ix + i;
                if (x >= x0 && x < x0 + width)
                    row[x - x0] += rowWeight * fx[i + reach];
            }
        }
    }
    return charge;
}

std::vector<std::uint16_t> Camera::Prefix(std::uint64_t frameSeed) const
{
    // The prefix has its own stream, different from Render's, so bias samples and frame noise for
    // one frameSeed are independent and both repeatable.
    Random random(MixSeed(frameSeed) ^ 0x505245ull);
    std::vector<std::uint16_t> prefix(100);
    // Read noise is given in electrons, so it is divided by the gain to get ADU.
    const double noise = config_.readNoise / config_.gain;
    for (auto &word : prefix) {
        const double value = std::floor(config_.bias + noise * random.Normal() + 0.5);
        word = static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0));
    }
    return prefix;
}

std::vector<std::uint16_t> Camera::Render(const ReadoutRequest &geometry, const Exposure &exposure,
                                          const std::vector<Star> &stars, std::uint64_t frameSeed) const
{
    int columns, rows;
    ReadoutSize(geometry, &columns, &rows);
    // A geometry rejected by ReadoutSize gives an empty frame.
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(columns) * rows);
    if (frame.empty())
        return frame;
    // The part of the sub-frame that lies on the sensor; binned pixels beyond it collect nothing.
    const long long xEnd = std::min<long long>(geometry.xHigh, config_.columns - 1);
    const long long yEnd = std::min<long long>(geometry.yHigh, config_.rows - 1);
    // Example: on a 100-column sensor, xLow 90 and xHigh 120 give x0 90, xEnd 99 and width 10. If
    // xLow is at or past the sensor edge, width becomes 0.
    const int x0 = std::clamp(geometry.xLow, 0, config_.columns);
    const int y0 = std::clamp(geometry.yLow, 0, config_.rows);
    const int width = xEnd >= x0 ? static_cast<int>(xEnd - x0 + 1) : 0;
    const int height = yEnd >= y0 ? static_cast<int>(yEnd - y0 + 1) : 0;
    const std::vector<double> charge = ExpectedCharge(x0, y0, width, height, exposure, stars);

    Random random(MixSeed(frameSeed) ^ 0x465241ull);
    const double readNoise = config_.readNoise;
    const double toAdu = 1.0 / config_.gain;
    std::vector<double> binnedRow(static_cast<std::size_t>(columns));
    for (int r = 0; r < rows; ++r) {
        std::fill(binnedRow.begin(), binnedRow.end(), 0.0);
        // Charge of the rows that this binned row sums, on the sensor only.
        const long long yFirst =
            static_cast<long long>(geometry.yLow) + static_cast<long long>(r) * geometry.yBinning;
        // The last binned row stops at yHigh, so it may sum fewer sensor rows than yBinning.
        // Columns are handled the same way below.
        for (long long y = yFirst; y < yFirst + geometry.yBinning && y <= geometry.yHigh; ++y) {
            if (y < y0 || y >= y0 + height)
                continue;
            const double *source = charge.data() + static_cast<std::size_t>(y - y0) * width;
            for (int c = 0; c < columns; ++c) {
                const long long xFirst =
                    static_cast<long long>(geometry.xLow) + static_cast<long long>(c) * geometry.xBinning;
                double sum = 0.0;
                for (long long x = xFirst; x < xFirst + geometry.xBinning && x <= geometry.xHigh; ++x) {
                    if (x >= x0 && x < x0 + width)
                        sum += source[x - x0];
                }
                binnedRow[c] += sum;
            }
        }
        std::uint16_t *out = frame.data() + static_cast<std::size_t>(r) * columns;
        for (int c = 0; c < columns; ++c) {
            // Shot noise is drawn once on the binned sum, and read noise is added once per binned
            // pixel, not once per summed sensor pixel.
            const double electrons = random.Poisson(binnedRow[c]) + readNoise * random.Normal();
            // The result is rounded half up after adding the bias, then clamped to the 16-bit
            // range.
            const double adu = std::floor(config_.bias + electrons * toAdu + 0.5);
            out[c] = static_cast<std::uint16_t>(std::clamp(adu, 0.0, 65535.0));
        }
    }
    return frame;
}

} // namespace korvi::sim
