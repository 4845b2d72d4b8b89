/*
 * Emulates the camera controller's byte protocol. CommandLength frames the raw input. Execute
 * advances the mount and coolers to `now`, records the command, acts on its opcode, and appends
 * any reply (an acknowledge byte, words or shared buffers) to the ReplyQueue, with Faults able to
 * drop, shorten or change replies. Frame reads take a snapshot of the camera's exposure, clear the
 * sensor, and send a 100-word bias prefix followed by a rendered or replayed frame. Drive
 * sub-commands act on a drive controller's memory, configuration and rates. Fill copies the
 * observable state into a Snapshot for tests.
 */
#include "simulator/controller.h"

#include "simulator/random.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace korvi::sim
{

// Frames are sent by treating the 16-bit word buffers as bytes, so this only matches the
// little-endian wire order on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "frames are queued as the host's 16-bit words, which must already be in wire order");

namespace
{

// Reads a little-endian word at word position `index`. Word 0 is the opcode and parameter bytes,
// and word 1 is bytes 2 and 3.
std::uint16_t Word(const std::uint8_t *command, std::size_t index)
{
    return static_cast<std::uint16_t>(command[2 * index] | (command[2 * index + 1] << 8));
}

constexpr double batteryWordsPerVolt = 17.77;

} // namespace

// Returns the full command length in bytes, 0 when more bytes are needed to tell, or -1 for an
// unknown opcode.
long long CommandLength(const std::uint8_t *data, std::size_t available)
{
    if (available == 0)
        return 0;
    switch (data[0]) {
    case OpVddHigh:
    case OpVddLow:
    case OpPowerUp:
    case OpPowerDown:
    case OpWheelSupplyOn:
    case OpWheelSupplyOff:
    case OpShutterOpen:
    case OpShutterClose:
        return 1;
    case OpStopClocks:
    case OpClockTest0:
    case OpClockTest1:
    case OpSlew:
    case OpGetTemperature:
    case OpCoolerOn:
    case OpCoolerOff:
    case OpLcd:
    case OpBattery:
        return 2;
    case OpTargetTemperature:
    case OpStepWheel:
        return 4;
    case OpClearHorizontal:
    case OpClearVertical:
    case OpDiagnostic:
        return 6;
    case OpReadFrame:
        return 16;
    case OpText:
        return 34;
    case OpDrive:
        if (available < 4)
            return 0;
        // A drive command is a 6-byte header plus the payload byte count held in word 1, so a
        // payload of 8 bytes makes 14 in all.
        return 6 + static_cast<long long>(Word(data, 1));
    default:
        return -1;
    }
}

Controller::Controller(const Config &config)
    : config_(config), stars_(MakeStarField(config)), mount_(config), batteryVolts_(config.batteryVolts)
{
    cameras_[0] = std::make_unique<Camera>(config.imaging, config, 0);
    cameras_[1] = std::make_unique<Camera>(config.guiding, config, 1);
    // A fresh drive controller holds the default tracking rate and the factory configuration.
    std::fill(drive_.memory.begin(), drive_.memory.begin() + 500, std::uint16_t{1833});
    drive_.configuration = {1833, 1833, 1846, 1988, 1833, 500, 135, 30, 32, 833, 833, 2};
}

// Every command brings the mount and both coolers up to `now` before it acts, so state changes
// apply from the right moment.
void Controller::Advance(double now)
{
    mount_.Advance(now);
    for (auto &camera : cameras_)
        camera->cooler().Advance(now);
}

void Controller::SetSlew(int bits, double now)
{
    mount_.SetSlew(bits, now);
    // Each slew change is logged with its time, whether it comes from OpSlew or from a drive slew.
    slewLog_.push_back({now, bits});
}

void Controller::Acknowledge(const Faults &faults, ReplyQueue &reply) const
{
    // The acknowledge byte comes from the faults, so tests can send a wrong byte or none at all.
    if (!faults.noAcknowledge)
        reply.AppendByte(static_cast<std::uint8_t>(faults.acknowledgeByte));
}

std::uint64_t Controller::FrameSeed(int camera) const
{
    // The seed mixes the camera index and its readout count. Each read gets new noise, and
    // PeekFrame, which runs before the count goes up, uses the same seed as the next ReadFrame.
    return MixSeed(config_.seed) ^
           MixSeed((static_cast<std::uint64_t>(camera) << 32) | cameraStates_[camera].readouts);
}

void Controller::Execute(const std::uint8_t *command, std::size_t length, double now, const Faults &faults,
                         ReplyQueue &reply)
{
    Advance(now);
    ++commands_;
    lastCommand_.assign(command, command + length);
    const std::uint8_t opcode = command[0];
    // A one-byte command has no parameter, so it reads as camera 0.
    const int parameter = length >= 2 ? command[1] : 0;
    // A camera-specific command with a camera index other than 0 or 1 is dropped without any
    // reply.
    const bool cameraValid = parameter == 0 || parameter == 1;
    switch (opcode) {
    case OpStopClocks:
        // -1 marks that no clock test is running.
        clockCamera_ = clockClock_ = -1;
        Acknowledge(faults, reply);
        break;
    case OpReadFrame: {
        if (!cameraValid)
            break;
        ReadoutRequest geometry;
        // The sub-frame limits are unsigned 16-bit words, as the host computes the frame size
        // from them; a reversed span (high below low) reads no pixels.
        geometry.xLow = Word(command, 1);
        geometry.xHigh = Word(command, 2);
        geometry.yLow = Word(command, 3);
        geometry.yHigh = Word(command, 4);
        geometry.xBinning = command[10];
        geometry.yBinning = command[11];
        geometry.sensorColumns = Word(command, 6);
        geometry.sensorRows = Word(command, 7);
        ReadFrame(parameter, geometry, now, faults, reply);
        break;
    }
    case OpClearHorizontal:
        if (!cameraValid)
            break;
        ++cameraStates_[parameter].horizontalClears;
        Acknowledge(faults, reply);
        break;
    case OpClearVertical:
        if (!cameraValid)
            break;
        ++cameraStates_[parameter].clears;
        cameraStates_[parameter].lastClearRows = Word(command, 1);
        cameraStates_[parameter].lastClearColumns = Word(command, 2);
        // A vertical clear also empties the modelled charge and restarts the exposure.
        cameras_[parameter]->Clear(now, mount_);
        Acknowledge(faults, reply);
        break;
    case OpVddHigh:
    case OpVddLow:
        vddHigh_ = opcode == OpVddHigh;
        Acknowledge(faults, reply);
        break;
    case OpDiagnostic:
        Diagnostic(Word(command, 1), Word(command, 2), faults, reply);
        break;
    case OpClockTest0:
    case OpClockTest1:
        if (!cameraValid)
            break;
        clockCamera_ = parameter;
        // The clock number is the opcode's offset from OpClockTest0.
        clockClock_ = opcode - OpClockTest0;
        Acknowledge(faults, reply);
        break;
    case OpSlew:
        // Only the low four bits of the parameter are used as slew bits.
        SetSlew(parameter & 0x0F, now);
        Acknowledge(faults, reply);
        break;
    case OpTargetTemperature:
        if (!cameraValid)
            break;
        // The word is 10 x T + 630 in 16 bits; a negative target arrives wrapped.
        cameras_[parameter]->cooler().SetTarget((static_cast<std::int16_t>(Word(command, 1)) - 630) / 10.0,
                                                now);
        Acknowledge(faults, reply);
        break;
    case OpGetTemperature: {
        if (!cameraValid || faults.noReply)
            break;
        // The reading uses an offset of 640, not the 630 used for the target: -20 °C is sent as
        // 440.
        const double word = std::floor(cameras_[parameter]->cooler().temperature() * 10.0 + 640.0 + 0.5);
        reply.AppendWords({static_cast<std::uint16_t>(std::clamp(word, 0.0, 65535.0))});
        break;
    }
    case OpCoolerOn:
    case OpCoolerOff:
        if (!cameraValid)
            break;
        cameras_[parameter]->cooler().SetPowered(opcode == OpCoolerOn, now);
        Acknowledge(faults, reply);
        break;
    case OpLcd:
        lcdEnabled_ = parameter != 0;
        Acknowledge(faults, reply);
        break;
    case OpPowerUp:
    case OpPowerDown:
        // Power-down puts both coolers in standby, and power-up ends it. Each cooler keeps its own
        // powered flag.
        standby_ = opcode == OpPowerDown;
        for (auto &camera : cameras_)
            camera->cooler().SetStandby(standby_, now);
        Acknowledge(faults, reply);
        break;
    case OpBattery: {
        if (faults.noReply)
            break;
        // 12 V becomes floor(213.24 + 0.5) = 213.
        const double word = std::floor(batteryVolts_ * batteryWordsPerVolt + 0.5);
        reply.AppendWords({static_cast<std::uint16_t>(std::clamp(word, 0.0, 65535.0))});
        break;
    }
    case OpWheelSupplyOn:
    case OpWheelSupplyOff:
        wheelPowered_ = opcode == OpWheelSupplyOn;
        Acknowledge(faults, reply);
        break;
    case OpShutterOpen:
    case OpShutterClose:
        shutterOpen_ = opcode == OpShutterOpen;
        // Only camera 0 follows the shutter, and camera 1 collects light by its own hasShutter
        // setting.
        cameras_[0]->SetShutter(shutterOpen_, now, mount_);
        shutterLog_.push_back({now, shutterOpen_});
        Acknowledge(faults, reply);
        break;
    case OpStepWheel: {
        // A wheel without supply cannot turn: the controller refuses the step (byte 2).
        if (!wheelPowered_) {
            // The refusal byte 2 replaces the fault-chosen acknowledge byte. Only noAcknowledge
            // suppresses it.
            if (!faults.noAcknowledge)
                reply.AppendByte(2);
            break;
        }
        const int steps = Word(command, 1) % 6;
        const int direction = parameter != 0 ? 1 : -1;
        // The wheel has positions 1–6. From position 1, two steps backward give ((0-2)%6+6)%6+1 =
        // 5. filterSteps_ below adds the raw step word, not the count reduced modulo 6.
        filterPosition_ = ((filterPosition_ - 1 + direction * steps) % 6 + 6) % 6 + 1;
        filterSteps_ += Word(command, 1);
        Acknowledge(faults, reply);
        break;
    }
    case OpText: {
        lcdText_.clear();
        // Text starts at byte 2 and ends at the first zero byte or at the end of the command.
        for (std::size_t i = 2; i < length && command[i] != 0; ++i)
            lcdText_.push_back(static_cast<char>(command[i]));
        Acknowledge(faults, reply);
        break;
    }
    case OpDrive: {
        const int payloadBytes = Word(command, 1);
        const int replyBytes = Word(command, 2);
        // The payload byte count is halved, so an odd last byte is dropped. The words start at
        // byte 6, just after the header that CommandLength counts.
        std::vector<std::uint16_t> payload(static_cast<std::size_t>(payloadBytes / 2));
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = Word(command, 3 + i);
        Drive(parameter, payload.data(), static_cast<int>(payload.size()), replyBytes, now, faults, reply);
        break;
    }
    default:
        break;
    }
}

void Controller::ReadFrame(int camera, const ReadoutRequest &request, double now, const Faults &faults,
                           ReplyQueue &reply)
{
    ReadoutRequest geometry = request;
    // The column and row counts are stored in the request copy, and they are 0 x 0 for a geometry
    // that ReadoutSize rejects.
    ReadoutSize(geometry, &geometry.columns, &geometry.rows);
    Camera &sensor = *cameras_[camera];
    // The exposure and the seed are taken before the clear and the readout count change below.
    const Camera::Exposure exposure = sensor.ExposureAt(now, mount_);
    const std::uint64_t seed = FrameSeed(camera);

    CameraState &state = cameraStates_[camera];
    ++state.readouts;
    state.lastReadout = geometry;
    state.lastLightSeconds = exposure.lightSeconds;
    state.lastDarkSeconds = exposure.darkSeconds;
    sensor.Clear(now, mount_); // reading moves the charge out

    // A negative prefixBytes fault means the full 200 bytes (100 words) are sent. A shorter prefix
    // ends the reply with no frame data, and hits stay queued.
    const std::size_t prefixBytes =
        faults.prefixBytes < 0 ? 200 : std::min<std::size_t>(200, faults.prefixBytes);
    std::vector<std::uint16_t> prefix = sensor.Prefix(seed);
    if (!replayPrefix_[camera].empty()) {
        // A replay prefix replaces the generated one and is padded with zero words to 100.
        prefix.assign(100, 0);
        std::copy_n(replayPrefix_[camera].begin(), std::min<std::size_t>(100, replayPrefix_[camera].size()),
                    prefix.begin());
    }
    reply.AppendWords(prefix, prefixBytes);
    if (prefixBytes < 200)
        return; // the controller stopped sending
    const std::size_t frameBytes = static_cast<std::size_t>(geometry.columns) * geometry.rows * 2;
    const std::size_t sendBytes =
        faults.frameBytes < 0
            ? frameBytes
            : std::min<std::size_t>(frameBytes, static_cast<std::size_t>(faults.frameBytes));
    if (sendBytes == 0)
        return;
    // A replayed frame is sent instead of a rendered one, padded with zeros to the requested byte
    // count. Queued hits are neither applied nor removed.
    if (const auto &words = replay_[camera]) {
        const std::size_t available = std::min(sendBytes, words->size() * 2);
        reply.AppendShared(words, reinterpret_cast<const std::uint8_t *>(words->data()), available);
        reply.AppendZeros(sendBytes - available);
        return;
    }
    auto frame =
        std::make_shared<std::vector<std::uint16_t>>(sensor.Render(geometry, exposure, stars_, seed));
    // The hits waiting for this frame land on the pixels (binned ones sum theirs) that read them.
    for (const Hit &hit : hits_[camera])
        for (int y = hit.y; y < hit.y + hit.size; ++y)
            for (int x = hit.x; x < hit.x + hit.size; ++x) {
                if (x < geometry.xLow || x > geometry.xHigh || y < geometry.yLow || y > geometry.yHigh)
                    continue;
                // Example: with xLow 10 and xBinning 2, sensor column 13 falls in binned column 1.
                const int c = (x - geometry.xLow) / geometry.xBinning,
                          r = (y - geometry.yLow) / geometry.yBinning;
                // Pixels inside the span but past the computed frame size, as when the frame is 0
                // x 0, are skipped.
                if (c >= geometry.columns || r >= geometry.rows)
                    continue;
                std::uint16_t &v = (*frame)[static_cast<std::size_t>(r) * geometry.columns + c];
                // Hit values add on top of the rendered counts and stop at the 16-bit limits.
                v = static_cast<std::uint16_t>(std::clamp(v + hit.adu, 0.0, 65535.0));
            }
    hits_[camera].clear();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame->data());
    // A frameBytes fault shortens the data that is sent, but the whole rendered frame stays alive
    // in the shared buffer.
    reply.AppendShared(std::move(frame), bytes, sendBytes);
}

std::vector<std::uint16_t> Controller::PeekFrame(int camera, const ReadoutRequest &geometry, double now)
{
    Advance(now);
    Camera &sensor = *cameras_[camera];
    // The render uses the same exposure and seed as a ReadFrame at this moment, without clearing
    // the sensor, counting a readout or adding hits.
    return sensor.Render(geometry, sensor.ExposureAt(now, mount_), stars_, FrameSeed(camera));
}

void Controller::Diagnostic(int columns, int rows, const Faults &faults, ReplyQueue &reply) const
{
    // A test pattern whose value is column + row, sent row by row.
    const long long words = static_cast<long long>(columns) * rows;
    // Zero, negative or oversized sizes send nothing, not even an acknowledge. Each pattern value
    // wraps at 16 bits.
    if (words <= 0 || words > maxFrameWords)
        return;
    auto pattern = std::make_shared<std::vector<std::uint16_t>>(static_cast<std::size_t>(words));
    std::uint16_t *out = pattern->data();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            *out++ = static_cast<std::uint16_t>(x + y);
    const std::size_t patternBytes = static_cast<std::size_t>(words) * 2;
    const std::size_t sendBytes =
        faults.frameBytes < 0
            ? patternBytes
            : std::min<std::size_t>(patternBytes, static_cast<std::size_t>(faults.frameBytes));
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(pattern->data());
    reply.AppendShared(std::move(pattern), bytes, sendBytes);
}

void Controller::Drive(int subcommand, const std::uint16_t *payload, int payloadWords, int replyBytes,
                       double now, const Faults &faults, ReplyQueue &reply)
{
    // The count and the sub-command are recorded even when the sub-command is unknown.
    ++drive_.commands;
    drive_.lastSubcommand = subcommand;
    std::vector<std::uint16_t> answer;
    switch (subcommand) {
    case DriveTest:
        // The controller's fixed answer to the input/output test, whatever word came in.
        drive_.lastTestWord = payloadWords > 0 ? payload[0] : 0;
        answer = {12345};
        break;
    case DriveRates:
        // At most four rate words are stored, and extra words are ignored.
        for (int i = 0; i < payloadWords && i < 4; ++i)
            drive_.rates[i] = payload[i];
        break;
    case DriveSlew:
        // An empty payload gives slew bits 0.
        SetSlew(payloadWords > 0 ? payload[0] & 0x0F : 0, now);
        break;
    case DriveProgram:
        // Up to 512 words are stored from index 0. DriveReadMemory returns the whole memory,
        // whatever was written.
        for (int i = 0; i < payloadWords && i < 512; ++i)
            drive_.memory[i] = payload[i];
        break;
    case DriveReadMemory:
        answer.assign(drive_.memory.begin(), drive_.memory.end());
        break;
    case DriveWriteConfiguration:
        for (int i = 0; i < payloadWords && i < 12; ++i)
            drive_.configuration[i] = payload[i];
        break;
    case DriveReadConfiguration:
        answer.assign(drive_.configuration.begin(), drive_.configuration.end());
        break;
    default:
        return; // unknown sub-command: nothing done, nothing sent
    }
    // A requested length of zero or less, or the noReply fault, suppresses the reply. The state
    // changes above still apply.
    if (replyBytes <= 0 || faults.noReply)
        return;
    // The controller sends exactly the bytes asked for: its data, then zeros.
    const std::size_t dataBytes = std::min<std::size_t>(answer.size() * 2, replyBytes);
    reply.AppendWords(answer, dataBytes);
    reply.AppendZeros(static_cast<std::size_t>(replyBytes) - dataBytes);
}

void Controller::Fill(Snapshot &snapshot) const
{
    for (int i = 0; i < 2; ++i) {
        // Each camera state is copied whole, and then its cooler fields are filled from the live
        // coolers.
        snapshot.cameras[i] = cameraStates_[i];
        const Cooler &cooler = cameras_[i]->cooler();
        snapshot.cameras[i].cooler.powered = cooler.powered();
        snapshot.cameras[i].cooler.targetCelsius = cooler.target();
        snapshot.cameras[i].cooler.temperatureCelsius = cooler.temperature();
    }
    snapshot.shutterOpen = shutterOpen_;
    snapshot.filterWheelPowered = wheelPowered_;
    snapshot.filterPosition = filterPosition_;
    snapshot.filterSteps = filterSteps_;
    snapshot.standby = standby_;
    snapshot.vddHigh = vddHigh_;
    snapshot.lcdEnabled = lcdEnabled_;
    snapshot.lcdText = lcdText_;
    snapshot.batteryVolts = batteryVolts_;
    snapshot.clockTestCamera = clockCamera_;
    snapshot.clockTestClock = clockClock_;
    snapshot.slewBits = mount_.slewBits();
    snapshot.mountX = mount_.x();
    snapshot.mountY = mount_.y();
    snapshot.drive = drive_;
    snapshot.commands = commands_;
    snapshot.lastCommand = lastCommand_;
}

} // namespace korvi::sim
