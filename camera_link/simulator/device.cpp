/*
 * Implements the one simulated device behind the link functions. Each driver call locks mutex_ and
 * starts a CallRecord through Begin, which may inject a failure. Check then validates the handle
 * and arguments, the call acts on the port state, reply queue or controller, and Log returns the
 * status and keeps the record. Write gathers bytes in input_ and passes each complete command to
 * the controller, which queues replies. Read waits on arrived_ until enough reply bytes are
 * queued, the link goes away or the read time-out passes.
 */
#include "simulator/device.h"

#include "time_scale.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace korvi::sim
{

namespace
{

// Succeeds only when from_chars takes the whole text as a finite number, so null, "", "1.5x",
// "inf" and "nan" all give false; callers use *value only on true.
bool ParseDouble(const char *text, double *value)
{
    if (text == nullptr)
        return false;
    const char *end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && ptr == end && std::isfinite(*value);
}

} // namespace

// Each field is overridden only when its variable parses completely and passes its range check; a
// malformed value silently keeps the Config{} default.
Config DefaultConfig()
{
    Config config;
    if (const char *seed = std::getenv("KORVI_SIM_SEED")) {
        std::uint64_t value = 0;
        const char *end = seed + std::strlen(seed);
        // Parsing into an unsigned 64-bit integer fails on a minus sign, on trailing characters
        // and on values beyond its range, so only a plain decimal seed is taken.
        auto [ptr, ec] = std::from_chars(seed, end, value);
        if (ec == std::errc() && ptr == end)
            config.seed = value;
    }
    double rate = 0.0;
    // A rate of 0 is accepted; a negative one keeps the default.
    if (ParseDouble(std::getenv("KORVI_SIM_GUIDE_RATE"), &rate) && rate >= 0.0)
        config.guideRate = rate;
    if (const char *drift = std::getenv("KORVI_SIM_DRIFT")) {
        std::string text(drift);
        // "0.5,-1" splits at the first comma into 0.5 and -1; "0.5" has no comma and "0.5,-1,2"
        // leaves "-1,2" for the second parse, which fails, so in both cases neither drift value
        // changes.
        const auto comma = text.find(',');
        double x = 0.0, y = 0.0;
        if (comma != std::string::npos && ParseDouble(text.substr(0, comma).c_str(), &x) &&
            ParseDouble(text.substr(comma + 1).c_str(), &y)) {
            config.driftX = x;
            config.driftY = y;
        }
    }
    if (const char *flat = std::getenv("KORVI_SIM_FLAT")) {
        // Only exactly "1" or "0" changes the setting; "true", "yes" or "" leave the default.
        if (std::strcmp(flat, "1") == 0)
            config.evenlyLitField = true;
        else if (std::strcmp(flat, "0") == 0)
            config.evenlyLitField = false;
    }
    return config;
}

Device &Device::Instance()
{
    // Built once, on first use, with C++'s thread-safe static initialisation; its constructor
    // reads the environment through DefaultConfig at that moment.
    static Device device;
    return device;
}

Device::Device()
{
    Reset(DefaultConfig());
}

void Device::Reset(const Config &config)
{
    std::lock_guard lock(mutex_);
    config_ = config;
    // Real-clock time is measured from here, so Now() restarts at 0 after every Reset.
    epoch_ = ScaledNow();
    manualTime_ = 0.0;
    // A new controller discards cameras, mount, coolers and the slew and shutter logs.
    controller_ = std::make_unique<Controller>(config_);
    queue_.Clear();
    input_.clear();
    port_ = PortState{};
    // Any handle held by a caller now fails Valid; nextLink_ is left alone, so no later Open can
    // hand out a handle equal to an old one.
    openLink_ = 0;
    faults_ = Faults{};
    callCounts_.clear();
    allCalls_ = 0;
    writingCounts_.clear();
    log_.clear();
    unknownCommands_ = 0;
    // A Read blocked in its wait wakes, sees openLink_ changed and returns FT_INVALID_HANDLE.
    arrived_.notify_all();
}

Config Device::config()
{
    std::lock_guard lock(mutex_);
    return config_;
}

double Device::NowLocked() const
{
    // Caller holds mutex_. With the manual clock this is the sum of AdvanceClock steps since
    // Reset; otherwise scaled time since epoch_.
    return config_.manualClock ? manualTime_ : ScaledNow() - epoch_;
}

double Device::Now()
{
    std::lock_guard lock(mutex_);
    return NowLocked();
}

void Device::AdvanceClock(double seconds)
{
    std::lock_guard lock(mutex_);
    // Zero or negative steps are ignored, so the manual clock never runs backwards.
    if (config_.manualClock && seconds > 0.0)
        manualTime_ += seconds;
}

Snapshot Device::GetSnapshot()
{
    std::lock_guard lock(mutex_);
    Snapshot snapshot;
    snapshot.time = NowLocked();
    // The controller is advanced first so cooler temperatures and mount offsets in the snapshot
    // match snapshot.time.
    controller_->Advance(snapshot.time);
    controller_->Fill(snapshot);
    snapshot.port = port_;
    snapshot.port.queuedBytes = queue_.size();
    snapshot.unknownCommands = unknownCommands_;
    return snapshot;
}

void Device::SetFaults(const Faults &faults)
{
    std::lock_guard lock(mutex_);
    faults_ = faults;
    // Counters restart so every CallFailure ordinal counts from this call: ordinal 1 hits the very
    // next matching call.
    callCounts_.clear();
    allCalls_ = 0;
    writingCounts_.clear();
}

std::vector<CallRecord> Device::CallLog()
{
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

void Device::ClearCallLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

CallRecord Device::Begin(const char *function, std::vector<long long> args,
                         std::span<const std::uint8_t> bytes)
{
    CallRecord record;
    record.function = function;
    record.args = std::move(args);
    record.time = NowLocked();
    // Caller holds mutex_.
    const int nth = ++callCounts_[record.function];
    const int any = ++allCalls_;
    // Keeps one counter per failure; a newly installed list starts its counters at 0.
    writingCounts_.resize(faults_.failures.size(), 0);
    for (std::size_t i = 0; i < faults_.failures.size(); ++i) {
        const CallFailure &failure = faults_.failures[i];
        // Empty function: the count of all calls since SetFaults; named function: that function's
        // own count; any other function gives 0 and is skipped.
        int count = failure.function.empty() ? any : (failure.function == record.function ? nth : 0);
        if (!failure.writing.empty()) {
            const bool matches = record.function == "FT_Write" && bytes.size() >= failure.writing.size() &&
                                 std::equal(failure.writing.begin(), failure.writing.end(), bytes.begin());
            // With a byte prefix, only writes starting with it are counted. For example, ordinal
            // 2: the first matching FT_Write counts 1 and passes, the second counts 2 and gets
            // status.
            count = matches ? ++writingCounts_[i] : 0;
        } else if (failure.reading != 0) {
            const bool matches =
                record.function == "FT_Read" && !record.args.empty() && record.args[0] == failure.reading;
            count = matches ? ++writingCounts_[i] : 0;
        }
        if (count == 0)
            continue;
        // With repeat, every match after the ordinal-th fails too. The break means the first due
        // failure in list order wins, and failures later in the list do not count this call.
        if (count == failure.ordinal || (failure.repeat && count > failure.ordinal)) {
            record.status = failure.status;
            record.injected = true;
            break;
        }
    }
    return record;
}

FT_STATUS Device::Log(CallRecord record)
{
    const FT_STATUS status = record.status;
    // With logging off the record is dropped but its status is still returned.
    if (config_.callLog) {
        log_.push_back(std::move(record));
        // Drops oldest records to keep at most callLogLimit; a limit of 0 keeps none.
        while (log_.size() > config_.callLogLimit && !log_.empty())
            log_.pop_front();
    }
    return status;
}

// Records a call refused before it reached the device; it skips Begin, so it neither counts toward
// fault ordinals nor can be injected.
void Device::LogRefused(const char *function, FT_STATUS status)
{
    std::lock_guard lock(mutex_);
    CallRecord record;
    record.function = function;
    record.status = status;
    record.time = NowLocked();
    Log(std::move(record));
}

FT_STATUS Device::Open(int deviceNumber, LinkId *link)
{
    std::lock_guard lock(mutex_);
    CallRecord record = Begin("FT_Open", {deviceNumber});
    // An injected status decides the call and the device stays closed.
    if (link == nullptr && !record.injected)
        record.status = FT_INVALID_PARAMETER;
    else if (!record.injected) {
        // One device, index 0; open elsewhere (or in this process) means it cannot be opened.
        if (faults_.noDevice || deviceNumber != 0)
            record.status = FT_DEVICE_NOT_FOUND;
        else if (faults_.busy || openLink_ != 0)
            record.status = FT_DEVICE_NOT_OPENED;
        else {
            // nextLink_ only grows, so each Open gets a fresh nonzero handle.
            openLink_ = nextLink_++;
            port_.open = true;
            ++port_.opens;
            *link = openLink_;
            record.outputs = {static_cast<long long>(openLink_)};
        }
    }
    return Log(std::move(record));
}

FT_STATUS Device::Close(LinkId link)
{
    std::lock_guard lock(mutex_);
    CallRecord record = Begin("FT_Close", {});
    // A valid link is released even when the status was injected, because this branch does not
    // look at record.injected.
    if (!Valid(link)) {
        if (!record.injected)
            record.status = FT_INVALID_HANDLE;
    } else {
        openLink_ = 0;
        port_.open = false;
        // Wakes readers so a blocked Read returns FT_INVALID_HANDLE instead of waiting out its
        // time-out.
        arrived_.notify_all();
    }
    return Log(std::move(record));
}

FT_STATUS Device::Purge(LinkId link, ULONG mask)
{
    std::lock_guard lock(mutex_);
    CallRecord record = Begin("FT_Purge", {mask});
    Check(record, link);
    if (!record.injected && record.status == FT_OK) {
        // RX drops queued replies; TX drops partial command bytes still waiting for the rest of
        // their command.
        if (mask & FT_PURGE_RX)
            queue_.Clear();
        if (mask & FT_PURGE_TX)
            input_.clear();
    }
    return Log(std::move(record));
}

FT_STATUS Device::Write(LinkId link, const void *buffer, DWORD count, DWORD *written)
{
    std::lock_guard lock(mutex_);
    // The bytes go to Begin so faults with a writing prefix can match this call.
    CallRecord record = Begin(
        "FT_Write", {count},
        buffer != nullptr ? std::span<const std::uint8_t>(static_cast<const std::uint8_t *>(buffer), count)
                          : std::span<const std::uint8_t>());
    if (written != nullptr)
        *written = 0;
    // A null buffer is allowed only with a count of 0.
    Check(record, link, (buffer != nullptr || count == 0) && written != nullptr);
    if (record.status == FT_OK) {
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        record.written.assign(bytes, bytes + count);
        input_.insert(input_.end(), bytes, bytes + count);
        *written = count;
        record.outputs = {count};
        // Carry out every complete command; an unknown opcode makes the controller drop what it has.
        const double now = record.time;
        std::size_t start = 0;
        // Suppose input_ holds one whole command and the first byte of the next: the first runs
        // and start moves past it; the leftover gives 0 or a length longer than what remains, the
        // loop stops, and the byte stays for the next Write.
        while (start < input_.size()) {
            const long long length = CommandLength(input_.data() + start, input_.size() - start);
            // An unknown opcode is counted once, and every buffered byte, including later commands
            // in this buffer, is thrown away.
            if (length < 0) {
                ++unknownCommands_;
                start = input_.size();
                break;
            }
            if (length == 0 || static_cast<std::size_t>(length) > input_.size() - start)
                break;
            controller_->Execute(input_.data() + start, static_cast<std::size_t>(length), now, faults_,
                                 queue_);
            start += static_cast<std::size_t>(length);
        }
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(start));
        arrived_.notify_all();
    }
    return Log(std::move(record));
}

FT_STATUS Device::Read(LinkId link, void *buffer, DWORD count, DWORD *returned, FT_READ_CUT cut)
{
    // unique_lock because the condition-variable wait must release and retake the lock.
    std::unique_lock lock(mutex_);
    CallRecord record = Begin("FT_Read", {count});
    if (returned != nullptr)
        *returned = 0;
    Check(record, link, (buffer != nullptr || count == 0) && returned != nullptr);
    if (record.status != FT_OK)
        return Log(std::move(record));
    // Wait for the bytes up to the read time-out (process time). A time-out of 0, which would
    // wait for ever on a real driver, returns at once: the simulated controller answers as the
    // command is written, so nothing more could come.
    if (queue_.size() < count && port_.readTimeoutMs > 0) {
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + ScaledMilliseconds(port_.readTimeoutMs);
        const LinkId waiting = link;
        // Also ends the wait when the link is closed or reset, so Close and Reset never leave a
        // reader blocked.
        const auto arrived = [&] { return queue_.size() >= count || openLink_ != waiting; };
        if (cut == nullptr) {
            arrived_.wait_until(lock, deadline, arrived);
        } else {
            // In short slices: a wait of which nothing has come is asked, between them, whether it
            // must end (the caller's cut is asked without the device lock).
            const auto cutFrom = start + ScaledMilliseconds(FT_READ_CUT_AFTER_MS);
            // Slices are at least 200 microseconds so a small time scale does not turn the wait
            // into a busy loop.
            const auto slice = std::max<std::chrono::steady_clock::duration>(ScaledMilliseconds(2.0),
                                                                             std::chrono::microseconds(200));
            while (!arrived_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + slice),
                                        arrived)) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= deadline)
                    break;
                // The cut is asked only after FT_READ_CUT_AFTER_MS and only while nothing at all
                // is queued; partly arrived data keeps waiting.
                if (now < cutFrom || queue_.size() != 0)
                    continue;
                lock.unlock();
                const bool ended = cut() != 0;
                lock.lock();
                // The queue is checked again after relocking because a Write may have queued bytes
                // while the lock was free.
                if (ended && queue_.size() == 0)
                    break;
            }
        }
    }
    // The link may have been closed or reset during the wait.
    if (!Valid(link)) {
        record.status = FT_INVALID_HANDLE;
        return Log(std::move(record));
    }
    auto *bytes = static_cast<std::uint8_t *>(buffer);
    // After a time-out this may be fewer bytes than asked, and the call still returns FT_OK.
    const std::size_t taken = queue_.Take(bytes, count);
    *returned = static_cast<DWORD>(taken);
    record.outputs = {static_cast<long long>(taken)};
    if (config_.callLog)
        record.read.assign(bytes, bytes + std::min(taken, config_.callLogReadBytes));
    return Log(std::move(record));
}

FT_STATUS Device::GetStatus(LinkId link, DWORD *rx, DWORD *tx, DWORD *event)
{
    std::lock_guard lock(mutex_);
    CallRecord record = Begin("FT_GetStatus", {});
    Check(record, link, rx != nullptr && tx != nullptr && event != nullptr);
    if (record.status == FT_OK) {
        if (!faults_.unsolicited.empty()) {
            // Unsolicited bytes arrive once. The vector is cleared explicitly because a moved-from
            // vector is not guaranteed empty.
            queue_.Append(std::move(faults_.unsolicited));
            faults_.unsolicited.clear();
        }
        *rx = static_cast<DWORD>(std::min<std::size_t>(queue_.size(), UINT32_MAX));
        *tx = 0;
        *event = 0;
        record.outputs = {*rx, 0, 0};
    }
    return Log(std::move(record));
}

FT_STATUS Device::GetModemStatus(LinkId link, ULONG *status)
{
    std::lock_guard lock(mutex_);
    CallRecord record = Begin("FT_GetModemStatus", {});
    Check(record, link, status != nullptr);
    if (record.status == FT_OK) {
        *status = config_.modemStatus;
        record.outputs = {*status};
    }
    return Log(std::move(record));
}

FT_STATUS Device::SetUSBParameters(LinkId link, ULONG in, ULONG out)
{
    std::lock_guard lock(mutex_);
    CallRecord record = Begin("FT_SetUSBParameters", {in, out});
    Check(record, link);
    // Turns an otherwise successful call into the configured status, after the handle check.
    if (record.status == FT_OK && faults_.refuseTransferSize)
        record.status = faults_.transferSizeStatus;
    if (record.status == FT_OK) {
        port_.inTransferSize = in;
        // An out size of 0 keeps the previous value.
        if (out != 0)
            port_.outTransferSize = out;
    }
    return Log(std::move(record));
}

} // namespace korvi::sim
