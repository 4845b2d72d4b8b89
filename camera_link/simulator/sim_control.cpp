// The control API: doors into the one simulated device.
#include "simulator/sim_control.h"

#include "simulator/device.h"

namespace korvi::sim
{

// Each function forwards to Device::Instance(), whose mutex serialises it with the link functions.
void Reset(const Config &config)
{
    Device::Instance().Reset(config);
}
// DefaultConfig reads the environment again on each call, so variables changed since start-up take
// effect here.
void Reset()
{
    Device::Instance().Reset(DefaultConfig());
}
Config CurrentConfig()
{
    return Device::Instance().config();
}
Snapshot GetSnapshot()
{
    return Device::Instance().GetSnapshot();
}
void SetFaults(const Faults &faults)
{
    Device::Instance().SetFaults(faults);
}
void ClearFaults()
{
    // Goes through SetFaults, so it also restarts the call counters that CallFailure ordinals use.
    Device::Instance().SetFaults(Faults{});
}
std::vector<CallRecord> CallLog()
{
    return Device::Instance().CallLog();
}
void ClearCallLog()
{
    Device::Instance().ClearCallLog();
}
double Now()
{
    return Device::Instance().Now();
}
void AdvanceClock(double seconds)
{
    Device::Instance().AdvanceClock(seconds);
}

std::vector<std::vector<std::uint8_t>> WrittenBlocks()
{
    std::vector<std::vector<std::uint8_t>> blocks;
    // Built from the call log, so it holds only what logging kept: empty with callLog off, and
    // missing the oldest writes beyond callLogLimit; failed writes are left out.
    for (const CallRecord &record : CallLog()) {
        if (record.function == "FT_Write" && record.status == FT_OK)
            blocks.push_back(record.written);
    }
    return blocks;
}

std::vector<SlewRecord> SlewLog()
{
    // Returns a copy taken under the device lock, after the controller has been advanced to now.
    return Device::Instance().WithController(
        [](Controller &controller, double) { return controller.slewLog(); });
}

std::vector<ShutterRecord> ShutterLog()
{
    return Device::Instance().WithController(
        [](Controller &controller, double) { return controller.shutterLog(); });
}

void SetMountOffset(double x, double y)
{
    Device::Instance().WithController(
        [&](Controller &controller, double now) { controller.mount().SetOffset(x, y, now); });
}

void SetCoolerTemperature(int camera, double celsius)
{
    // Indices other than 0 and 1 are ignored silently, because the controller holds two cameras.
    if (camera != 0 && camera != 1)
        return;
    Device::Instance().WithController([&](Controller &controller, double now) {
        controller.camera(camera).cooler().SetTemperature(celsius, now);
    });
}

void SetBatteryVolts(double volts)
{
    Device::Instance().WithController(
        [&](Controller &controller, double) { controller.SetBatteryVolts(volts); });
}

void SetStarWidth(int camera, double psfSigma)
{
    if (camera != 0 && camera != 1)
        return;
    Device::Instance().WithController(
        [&](Controller &controller, double) { controller.camera(camera).SetPsfSigma(psfSigma); });
}

void SetTransparency(double share)
{
    Device::Instance().WithController([&](Controller &controller, double) {
        // Transparency is one setting for the sky, so both cameras get the same share.
        for (int camera = 0; camera < 2; ++camera)
            controller.camera(camera).SetStarLight(share);
    });
}

void AddCosmicRayHit(int camera, int x, int y, int size, double adu)
{
    if (camera != 0 && camera != 1)
        return;
    Device::Instance().WithController([&](Controller &controller, double) {
        controller.AddHit(camera, {x, y, size, adu});
    });
}

void SetReplayFrame(int camera, std::shared_ptr<const std::vector<std::uint16_t>> words)
{
    if (camera != 0 && camera != 1)
        return;
    // The shared pointer is moved in, so the controller shares the caller's buffer.
    Device::Instance().WithController(
        [&](Controller &controller, double) { controller.SetReplay(camera, std::move(words)); });
}

void SetReplayPrefix(int camera, std::vector<std::uint16_t> words)
{
    if (camera != 0 && camera != 1)
        return;
    Device::Instance().WithController(
        [&](Controller &controller, double) { controller.SetReplayPrefix(camera, std::move(words)); });
}

std::vector<std::uint16_t> PeekFrame(int camera, const ReadoutRequest &geometry)
{
    // An out-of-range camera gives an empty frame rather than an error.
    if (camera != 0 && camera != 1)
        return {};
    return Device::Instance().WithController(
        [&](Controller &controller, double now) { return controller.PeekFrame(camera, geometry, now); });
}

} // namespace korvi::sim
