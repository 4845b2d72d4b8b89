// The FT_* layer on the simulated controller: the driver semantics korvicom relies on (one open
// at a time, time-outs, purges, invalid handles), the call log and the injected faults.
#include "ftd2xx/ftd2xx.h"
#include "sim_wire.h"
#include "simulator/sim_control.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{

using korvi::test::Exchange;
using korvi::test::Words;

// The tests use the simulator fixture and its MakeConfig; Reset with a config rebuilds the
// simulated controller inside a test.
class Ftd2xxSim : public korvi::test::SimulatorTest
{
protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT can only return from a void function.
    // A failed open is recorded and returns nullptr, so tests that need the handle check it
    // themselves.
    FT_HANDLE OpenOrFail()
    {
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(FT_Open(0, &handle), FT_OK);
        return handle;
    }
    // Reads the one-byte acknowledgement of the command just written, expects 1, closes.
    static void ExpectAcknowledgedAndClose(FT_HANDLE handle)
    {
        // ASSERT in this helper returns only from the helper. The caller's test goes on after a
        // failed read, with the failure already recorded.
        std::uint8_t ack = 0;
        DWORD got = 0;
        ASSERT_EQ(FT_Read(handle, &ack, 1, &got), FT_OK);
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(ack, 1);
        EXPECT_EQ(FT_Close(handle), FT_OK);
    }
};

TEST_F(Ftd2xxSim, QuickCommandIsAcknowledgedAndCarriedOut)
{
    FT_HANDLE handle = OpenOrFail();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(FT_SetTimeouts(handle, 300, 300), FT_OK);
    // The same command that Words({33}) builds elsewhere, but with 1 as its second byte. That is
    // why only cameras[1] shows its cooler powered afterwards.
    const std::uint8_t command[] = {0x21, 0x01}; // cooler supply on, guiding camera
    DWORD written = 0;
    ASSERT_EQ(FT_Write(handle, command, 2, &written), FT_OK);
    EXPECT_EQ(written, 2u);
    ExpectAcknowledgedAndClose(handle);
    const auto state = korvi::sim::GetSnapshot();
    EXPECT_TRUE(state.cameras[1].cooler.powered);
    EXPECT_FALSE(state.cameras[0].cooler.powered);
}

TEST_F(Ftd2xxSim, SecondOpenFailsAsBusyUntilTheFirstCloses)
{
    FT_HANDLE first = OpenOrFail();
    FT_HANDLE second = nullptr;
    // Busy is reported as FT_DEVICE_NOT_OPENED, and the output handle is left as it was.
    EXPECT_EQ(FT_Open(0, &second), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(FT_Close(first), FT_OK);
    FT_HANDLE third = OpenOrFail();
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(FT_Close(third), FT_OK);
    // Two opens, not three: the refused open is not counted.
    EXPECT_EQ(korvi::sim::GetSnapshot().port.opens, 2u);
}

TEST_F(Ftd2xxSim, OnlyDeviceIndexZeroExists)
{
    FT_HANDLE handle = nullptr;
    // Only index 0 opens. Index 1 and a negative index are not found, and a null output pointer is
    // refused as an invalid parameter before any open is tried.
    EXPECT_EQ(FT_Open(1, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(-1, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Open(0, nullptr), FT_INVALID_PARAMETER);
}

TEST_F(Ftd2xxSim, ClosedOrForeignHandleIsInvalid)
{
    FT_HANDLE handle = OpenOrFail();
    ASSERT_EQ(FT_Close(handle), FT_OK);
    DWORD written = 0;
    const std::uint8_t byte = 5;
    // A handle stays invalid once closed, so both the write and a second close are refused.
    EXPECT_EQ(FT_Write(handle, &byte, 1, &written), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE);
    int notAHandle = 0;
    // The layer only accepts handles it issued itself, so any other pointer is refused.
    EXPECT_EQ(FT_Purge(&notAHandle, FT_PURGE_RX), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Close(nullptr), FT_INVALID_HANDLE);
    EXPECT_EQ(FT_Open(0, nullptr), FT_INVALID_PARAMETER);
    EXPECT_TRUE(korvi::sim::GetSnapshot().vddHigh); // the refused write did nothing
    // Refused calls are in the call log all the same, with their status.
    std::vector<std::pair<std::string, FT_STATUS>> calls;
    // The log is read as function name and status only, in call order.
    for (const auto &record : korvi::sim::CallLog())
        calls.emplace_back(record.function, record.status);
    // Every call appears in order, refused ones included, each with the status it returned.
    const std::vector<std::pair<std::string, FT_STATUS>> expected = {
        {"FT_Open", FT_OK},
        {"FT_Close", FT_OK},
        {"FT_Write", FT_INVALID_HANDLE},
        {"FT_Close", FT_INVALID_HANDLE},
        {"FT_Purge", FT_INVALID_HANDLE},
        {"FT_Close", FT_INVALID_HANDLE},
        {"FT_Open", FT_INVALID_PARAMETER},
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(Ftd2xxSim, StateOutlivesOpenAndClose)
{
    // Exchanges made outside any handle held by the test.
    ASSERT_EQ(korvi::test::Acknowledgement({52, 1, 2, 0}), 1); // two steps forward
    ASSERT_EQ(korvi::test::Acknowledgement({52, 1, 2, 0}), 1);
    // The position reached after both commands shows that the effect of the first was kept across
    // the close and reopen between them.
    EXPECT_EQ(korvi::sim::GetSnapshot().filterPosition, 6); // from 2
}

TEST_F(Ftd2xxSim, ShortReadWaitsOutTheScaledTimeoutAndReturnsWhatCame)
{
    FT_HANDLE handle = OpenOrFail();
    // Timeouts are in scaled milliseconds: the comment's 0.01 scale turns 2000 into 20 ms of real
    // time.
    const ULONG timeoutMs = 2000; // 20 ms of real time at the tests' scale of 0.01
    ASSERT_EQ(FT_SetTimeouts(handle, timeoutMs, 300), FT_OK);
    const auto command = Words({31}); // temperature: a 2-byte reply
    DWORD written = 0;
    ASSERT_EQ(FT_Write(handle, command.data(), 2, &written), FT_OK);
    std::uint8_t reply[8] = {};
    DWORD got = 99;
    const auto start = std::chrono::steady_clock::now();
    // Eight bytes are asked for but only a 2-byte reply comes. The read waits out the whole
    // timeout, then returns FT_OK with the bytes that came, not an error.
    EXPECT_EQ(FT_Read(handle, reply, sizeof reply, &got), FT_OK);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, 2u);
    EXPECT_GE(elapsed, korvi::ScaledMilliseconds(timeoutMs));
    // The two seconds above the timeout allow for slow scheduling on busy test machines.
    EXPECT_LT(elapsed, korvi::ScaledMilliseconds(timeoutMs) + std::chrono::seconds(2));
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(Ftd2xxSim, ReadOfQueuedBytesDoesNotWait)
{
    FT_HANDLE handle = OpenOrFail();
    // The timeout is large on purpose: a read that waited for it would break the 5-second bound
    // below.
    ASSERT_EQ(FT_SetTimeouts(handle, 3000000, 300), FT_OK); // would be 30 s of real time
    const auto command = Words({42});
    DWORD written = 0;
    ASSERT_EQ(FT_Write(handle, command.data(), 2, &written), FT_OK);
    std::uint8_t reply[2] = {};
    DWORD got = 0;
    const auto start = std::chrono::steady_clock::now();
    // Both reply bytes are already queued, so the read returns as soon as it has them.
    EXPECT_EQ(FT_Read(handle, reply, 2, &got), FT_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(Ftd2xxSim, PurgeEmptiesQueuedReplyAndPartialCommand)
{
    FT_HANDLE handle = OpenOrFail();
    ASSERT_EQ(FT_SetTimeouts(handle, 10, 10), FT_OK);
    DWORD written = 0, rx = 0, tx = 0, event = 0;
    const auto battery = Words({42});
    ASSERT_EQ(FT_Write(handle, battery.data(), 2, &written), FT_OK);
    ASSERT_EQ(FT_GetStatus(handle, &rx, &tx, &event), FT_OK);
    // GetStatus's rx counts the reply bytes queued for reading, two here, before any read.
    EXPECT_EQ(rx, 2u);
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_RX), FT_OK);
    ASSERT_EQ(FT_GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 0u);

    // Half a target-temperature command, then a transmit purge: the half is forgotten, so the
    // next bytes start a new command.
    const std::uint8_t half[] = {30, 0};
    ASSERT_EQ(FT_Write(handle, half, 2, &written), FT_OK);
    // Without this purge, the next two bytes would complete the half command instead of starting
    // the cooler command.
    ASSERT_EQ(FT_Purge(handle, FT_PURGE_TX), FT_OK);
    const auto coolerOn = Words({33});
    ASSERT_EQ(FT_Write(handle, coolerOn.data(), 2, &written), FT_OK);
    ExpectAcknowledgedAndClose(handle);
    const auto state = korvi::sim::GetSnapshot();
    EXPECT_TRUE(state.cameras[0].cooler.powered);
    // The target stays 0.0 and the cooler turns on, which shows that the bytes 30, 0 never joined
    // a command.
    EXPECT_DOUBLE_EQ(state.cameras[0].cooler.targetCelsius, 0.0);
}

TEST_F(Ftd2xxSim, ConfigurationCallsAreRecordedInThePortState)
{
    FT_HANDLE handle = OpenOrFail();
    EXPECT_EQ(FT_ResetDevice(handle), FT_OK);
    EXPECT_EQ(FT_SetBaudRate(handle, 115200), FT_OK);
    EXPECT_EQ(FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    // A word length of 9 is refused and not stored, so wordLength below still shows the 8 set just
    // before.
    EXPECT_EQ(FT_SetDataCharacteristics(handle, 9, FT_STOP_BITS_1, FT_PARITY_NONE), FT_INVALID_PARAMETER);
    EXPECT_EQ(FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0), FT_OK);
    EXPECT_EQ(FT_SetChars(handle, 0, 0, 0, 1), FT_OK);
    EXPECT_EQ(FT_SetEventNotification(handle, 0, nullptr), FT_OK);
    EXPECT_EQ(FT_SetDtr(handle), FT_OK);
    EXPECT_EQ(FT_SetRts(handle), FT_OK);
    // Clearing after setting leaves rts false, so the snapshot holds the last state, not a count.
    EXPECT_EQ(FT_ClrRts(handle), FT_OK);
    EXPECT_EQ(FT_SetTimeouts(handle, 3000, 1500), FT_OK);
    EXPECT_EQ(FT_SetUSBParameters(handle, 262144, 0), FT_OK);
    ULONG modem = 0;
    EXPECT_EQ(FT_GetModemStatus(handle, &modem), FT_OK);
    EXPECT_EQ(modem, 0x30u);
    // Each configuration call above shows up as a field of the port snapshot.
    const auto port = korvi::sim::GetSnapshot().port;
    EXPECT_TRUE(port.open);
    EXPECT_EQ(port.resets, 1u);
    EXPECT_EQ(port.baudRate, 115200u);
    EXPECT_EQ(port.wordLength, 8);
    EXPECT_EQ(port.flowControl, 0);
    EXPECT_TRUE(port.dtr);
    EXPECT_FALSE(port.rts);
    EXPECT_EQ(port.readTimeoutMs, 3000u);
    EXPECT_EQ(port.writeTimeoutMs, 1500u);
    EXPECT_EQ(port.inTransferSize, 262144u);
    EXPECT_EQ(FT_Close(handle), FT_OK);
    // Closing clears the port's open state, while the configuration recorded above stays in the
    // snapshot.
    EXPECT_FALSE(korvi::sim::GetSnapshot().port.open);
}

TEST_F(Ftd2xxSim, CallLogHoldsArgumentsBytesAndStatuses)
{
    // The log is cleared first so that index 0 is the Open of this exchange.
    korvi::sim::ClearCallLog();
    const auto reply = Exchange(Words({31}), 2);
    ASSERT_EQ(reply.size(), 2u);
    const auto log = korvi::sim::CallLog();
    std::vector<std::string> names;
    for (const auto &record : log)
        names.push_back(record.function);
    // Exchange makes these six calls in this order. The checks below depend on that order through
    // the log indexes.
    EXPECT_EQ(names, (std::vector<std::string>{"FT_Open", "FT_Purge", "FT_SetTimeouts", "FT_Write", "FT_Read",
                                               "FT_Close"}));
    EXPECT_EQ(log[0].args, (std::vector<long long>{0}));
    EXPECT_EQ(log[1].args, (std::vector<long long>{3}));
    EXPECT_EQ(log[2].args, (std::vector<long long>{50, 3000}));
    // written holds the bytes sent, and outputs holds the count reported back, here 2 bytes.
    EXPECT_EQ(log[3].written, (std::vector<std::uint8_t>{31, 0}));
    EXPECT_EQ(log[3].outputs, (std::vector<long long>{2}));
    // For FT_Read, args holds the count asked for, and read holds the bytes delivered.
    EXPECT_EQ(log[4].args, (std::vector<long long>{2}));
    EXPECT_EQ(log[4].read, reply);
    EXPECT_EQ(log[4].outputs, (std::vector<long long>{2}));
    for (const auto &record : log) {
        EXPECT_EQ(record.status, FT_OK) << record.function;
        EXPECT_FALSE(record.injected);
    }
    // WrittenBlocks keeps one block per successful write, so this exchange leaves exactly one.
    EXPECT_EQ(korvi::sim::WrittenBlocks(), (std::vector<std::vector<std::uint8_t>>{{31, 0}}));
}

TEST_F(Ftd2xxSim, CallLogCanBeSwitchedOffAndIsBounded)
{
    auto config = MakeConfig();
    config.callLogLimit = 4;
    korvi::sim::Reset(config);
    // With the limit at 4, only the newest four of the six calls are kept.
    Exchange(Words({33}), 1); // six calls
    auto log = korvi::sim::CallLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.front().function, "FT_SetTimeouts"); // the two oldest dropped
    // A Reset with callLog false records nothing; it does not just hide the entries.
    config.callLog = false;
    korvi::sim::Reset(config);
    Exchange(Words({33}), 1);
    EXPECT_TRUE(korvi::sim::CallLog().empty());
}

TEST_F(Ftd2xxSim, NoDeviceAndBusyFaultsRefuseTheOpen)
{
    korvi::sim::Faults faults;
    faults.noDevice = true;
    korvi::sim::SetFaults(faults);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_Open(0, &handle), FT_DEVICE_NOT_FOUND);
    faults.noDevice = false;
    faults.busy = true;
    korvi::sim::SetFaults(faults);
    // The busy fault reports the same status as a real second open.
    EXPECT_EQ(FT_Open(0, &handle), FT_DEVICE_NOT_OPENED);
    // Once the faults are cleared, the device opens normally again.
    korvi::sim::ClearFaults();
    handle = OpenOrFail();
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(Ftd2xxSim, InjectedFailureHitsTheNthCallOfTheNamedFunctionOnly)
{
    korvi::sim::Faults faults;
    // The fourth field false makes the failure hit only once. The ordinal counts writes from
    // SetFaults on, so the write inside Acknowledgement is the first and is not affected.
    faults.failures.push_back({"FT_Write", 2, FT_IO_ERROR, false});
    korvi::sim::SetFaults(faults);
    EXPECT_EQ(korvi::test::Acknowledgement(Words({33})), 1); // first write passes
    // Clearing the log does not restart the ordinal count, so the next FT_Write is still the
    // second one.
    korvi::sim::ClearCallLog();

    FT_HANDLE handle = OpenOrFail();
    ASSERT_EQ(FT_SetTimeouts(handle, 10, 10), FT_OK);
    const auto off = Words({34});
    DWORD written = 77;
    EXPECT_EQ(FT_Write(handle, off.data(), 2, &written), FT_IO_ERROR);
    // The failed write reports zero bytes written, even though written held 77 before the call.
    EXPECT_EQ(written, 0u);
    DWORD got = 0;
    std::uint8_t ack = 0;
    EXPECT_EQ(FT_Read(handle, &ack, 1, &got), FT_OK);
    EXPECT_EQ(got, 0u);                                          // the failed write reached nobody
    EXPECT_EQ(FT_Write(handle, off.data(), 2, &written), FT_OK); // third write passes again
    EXPECT_EQ(FT_Close(handle), FT_OK);
    // The third write got through, because the cooler that the first write turned on is now off.
    EXPECT_FALSE(korvi::sim::GetSnapshot().cameras[0].cooler.powered);

    const auto log = korvi::sim::CallLog();
    ASSERT_GE(log.size(), 3u);
    // Index 2 is the write, after Open and SetTimeouts.
    EXPECT_EQ(log[2].function, "FT_Write");
    EXPECT_EQ(log[2].status, FT_IO_ERROR);
    EXPECT_TRUE(log[2].injected);
}

TEST_F(Ftd2xxSim, InjectedFailureByOrdinalAmongAllCallsAndRepeating)
{
    korvi::sim::Faults faults;
    // An empty name matches every function, so the Open counts as call 1 and the first ResetDevice
    // is call 2.
    faults.failures.push_back({"", 2, FT_INSUFFICIENT_RESOURCES, false}); // the second call of any kind
    // true makes the failure repeat on every call from the first GetModemStatus on.
    faults.failures.push_back({"FT_GetModemStatus", 1, FT_IO_ERROR, true});
    korvi::sim::SetFaults(faults);
    FT_HANDLE handle = OpenOrFail();
    EXPECT_EQ(FT_ResetDevice(handle), FT_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(FT_ResetDevice(handle), FT_OK);
    ULONG modem = 0;
    EXPECT_EQ(FT_GetModemStatus(handle, &modem), FT_IO_ERROR);
    EXPECT_EQ(FT_GetModemStatus(handle, &modem), FT_IO_ERROR);
    // One reset, not two: the injected failure stopped the call from doing anything.
    EXPECT_EQ(korvi::sim::GetSnapshot().port.resets, 1u);
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(Ftd2xxSim, InjectedFailureOfOpenAndCloseLeavesTheDeviceUsable)
{
    korvi::sim::Faults faults;
    faults.failures.push_back({"FT_Open", 1, FT_DEVICE_NOT_FOUND, false});
    faults.failures.push_back({"FT_Close", 1, FT_IO_ERROR, false});
    korvi::sim::SetFaults(faults);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(FT_Open(0, &handle), FT_DEVICE_NOT_FOUND);
    handle = OpenOrFail();
    EXPECT_EQ(FT_Close(handle), FT_IO_ERROR);
    // A Close with an injected failure still releases the device, so a new open succeeds.
    handle = OpenOrFail(); // the failed close still let go of the device
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(Ftd2xxSim, RefusedTransferSize)
{
    korvi::sim::Faults faults;
    faults.refuseTransferSize = true;
    faults.transferSizeStatus = FT_INVALID_PARAMETER;
    korvi::sim::SetFaults(faults);
    FT_HANDLE handle = OpenOrFail();
    EXPECT_EQ(FT_SetUSBParameters(handle, 262144, 0), FT_INVALID_PARAMETER);
    // A refused transfer size is not stored; the snapshot keeps 0.
    EXPECT_EQ(korvi::sim::GetSnapshot().port.inTransferSize, 0u);
    EXPECT_EQ(FT_Close(handle), FT_OK);
}

TEST_F(Ftd2xxSim, ResetDropsAnOpenLink)
{
    FT_HANDLE handle = OpenOrFail();
    // Resetting the simulator drops the link under an open handle.
    korvi::sim::Reset(MakeConfig());
    EXPECT_EQ(FT_ResetDevice(handle), FT_INVALID_HANDLE);
    // The handle is refused, yet the layer forgets it, so a new open is not blocked as busy.
    EXPECT_EQ(FT_Close(handle), FT_INVALID_HANDLE); // the layer forgets the handle all the same
    FT_HANDLE again = OpenOrFail();
    EXPECT_EQ(FT_Close(again), FT_OK);
}

TEST_F(Ftd2xxSim, TwoThreadsOpeningAtOnceOneGetsBusy)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ready{0};
        FT_STATUS results[2] = {};
        FT_HANDLE handles[2] = {};
        auto opener = [&](int i) {
            // A spin barrier: neither thread calls FT_Open until both have started, so the two
            // opens overlap as closely as they can.
            ++ready;
            while (ready < 2) {
            }
            results[i] = FT_Open(0, &handles[i]);
        };
        std::thread a(opener, 0), b(opener, 1);
        a.join();
        b.join();
        // Exactly one thread may win, so two wins or two busy results fail the round, and ASSERT
        // stops at the first such round.
        const int opened = (results[0] == FT_OK) + (results[1] == FT_OK);
        const int busy = (results[0] == FT_DEVICE_NOT_OPENED) + (results[1] == FT_DEVICE_NOT_OPENED);
        ASSERT_EQ(opened, 1);
        ASSERT_EQ(busy, 1);
        // Closing the winner frees the device for the next of the 20 rounds.
        EXPECT_EQ(FT_Close(results[0] == FT_OK ? handles[0] : handles[1]), FT_OK);
    }
}

// Without KORVICOM_DEVICE=simulator the layer looks for real FTDI devices on USB and never
// reaches the simulator. (No FT245 is attached where the tests run; one that is attached but
// held by another program is refused as well.)
TEST_F(Ftd2xxSim, WithoutTheSimulatorSettingTheRealBackendIsAsked)
{
    // Copies the value before unsetenv, which may invalidate the pointer getenv returned.
    const std::string saved = std::getenv("KORVICOM_DEVICE") ? std::getenv("KORVICOM_DEVICE") : "";
    unsetenv("KORVICOM_DEVICE");
    korvi::sim::ClearCallLog();
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(0x1234);
    // The stored handle stays as it was, showing the failed open did not write to it.
    const FT_STATUS status = FT_Open(57, &handle); // no system has 58 FTDI devices
    if (!saved.empty())
        setenv("KORVICOM_DEVICE", saved.c_str(), 1);
    EXPECT_EQ(status, FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, reinterpret_cast<FT_HANDLE>(0x1234));
    // An empty log shows the call never reached the simulator.
    EXPECT_TRUE(korvi::sim::CallLog().empty());
}

} // namespace
