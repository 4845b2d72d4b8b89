// The simulated driver calls: doors into the one simulated device.
#include "simulator/sim_link.h"

#include "simulator/device.h"

namespace korvi::sim
{

namespace
{
// Every call below goes to the one instance that Device::Instance returns, so all links share its
// state.
Device &D()
{
    return Device::Instance();
}
} // namespace

void LogRefusedCall(const char *function, FT_STATUS status)
{
    D().LogRefused(function, status);
}

FT_STATUS LinkOpen(int deviceNumber, LinkId *link)
{
    return D().Open(deviceNumber, link);
}
FT_STATUS LinkClose(LinkId link)
{
    return D().Close(link);
}

FT_STATUS LinkResetDevice(LinkId link)
{
    // Simple is given the D2XX function name and the arguments for the call log, plus a lambda
    // that changes the state of the link's port; a reset only counts up.
    return D().Simple("FT_ResetDevice", link, {}, [](PortState &port) {
        ++port.resets;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS LinkSetBaudRate(LinkId link, ULONG baudRate)
{
    return D().Simple("FT_SetBaudRate", link, {baudRate}, [&](PortState &port) {
        // Zero is refused before the port is touched, so the earlier rate stays in force.
        if (baudRate == 0)
            return FT_STATUS{FT_INVALID_PARAMETER};
        port.baudRate = baudRate;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS LinkSetDataCharacteristics(LinkId link, UCHAR wordLength, UCHAR stopBits, UCHAR parity)
{
    return D().Simple("FT_SetDataCharacteristics", link, {wordLength, stopBits, parity},
                      [&](PortState &port) {
                          // All three values are checked before any is stored, so a refused call
                          // changes nothing. For example, 8 bits, 1 stop bit and parity 5 is
                          // refused whole, since only parities 0 to 4 pass.
                          if ((wordLength != FT_BITS_7 && wordLength != FT_BITS_8) ||
                              (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) || parity > 4)
                              return FT_STATUS{FT_INVALID_PARAMETER};
                          port.wordLength = wordLength;
                          port.stopBits = stopBits;
                          port.parity = parity;
                          return FT_STATUS{FT_OK};
                      });
}

FT_STATUS LinkSetFlowControl(LinkId link, USHORT flowControl, UCHAR xon, UCHAR xoff)
{
    // The xon and xoff characters go into the log's arguments only; the port keeps just the flow
    // control word.
    return D().Simple("FT_SetFlowControl", link, {flowControl, xon, xoff}, [&](PortState &port) {
        port.flowControl = flowControl;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS LinkSetChars(LinkId link, UCHAR eventChar, UCHAR eventCharEnabled, UCHAR errorChar,
                       UCHAR errorCharEnabled)
{
    // The call is logged and accepted, but no port state holds these characters.
    return D().Simple("FT_SetChars", link, {eventChar, eventCharEnabled, errorChar, errorCharEnabled},
                      [](PortState &) { return FT_STATUS{FT_OK}; });
}

FT_STATUS LinkSetEventNotification(LinkId link, DWORD mask, void *)
{
    // The notification parameter is neither logged nor kept; only the mask is logged.
    return D().Simple("FT_SetEventNotification", link, {mask}, [](PortState &) { return FT_STATUS{FT_OK}; });
}

FT_STATUS LinkSetDtr(LinkId link, bool on)
{
    // One entry point serves two D2XX names, so the log shows FT_SetDtr or FT_ClrDtr, just as the
    // driver would have been called.
    return D().Simple(on ? "FT_SetDtr" : "FT_ClrDtr", link, {}, [&](PortState &port) {
        port.dtr = on;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS LinkSetRts(LinkId link, bool on)
{
    return D().Simple(on ? "FT_SetRts" : "FT_ClrRts", link, {}, [&](PortState &port) {
        port.rts = on;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS LinkSetTimeouts(LinkId link, ULONG readTimeoutMs, ULONG writeTimeoutMs)
{
    // Both time-outs are stored as given, with no range check, zero included.
    return D().Simple("FT_SetTimeouts", link, {readTimeoutMs, writeTimeoutMs}, [&](PortState &port) {
        port.readTimeoutMs = readTimeoutMs;
        port.writeTimeoutMs = writeTimeoutMs;
        return FT_STATUS{FT_OK};
    });
}

// These calls forward straight to Device's own methods, not through Simple.
FT_STATUS LinkPurge(LinkId link, ULONG mask)
{
    return D().Purge(link, mask);
}
FT_STATUS LinkWrite(LinkId link, const void *buffer, DWORD bytesToWrite, DWORD *written)
{
    return D().Write(link, buffer, bytesToWrite, written);
}
FT_STATUS LinkRead(LinkId link, void *buffer, DWORD bytesToRead, DWORD *bytesReturned, FT_READ_CUT cut)
{
    // cut may be null (the header's default), and it is handed on unchanged.
    return D().Read(link, buffer, bytesToRead, bytesReturned, cut);
}
FT_STATUS LinkGetStatus(LinkId link, DWORD *rxBytes, DWORD *txBytes, DWORD *eventStatus)
{
    return D().GetStatus(link, rxBytes, txBytes, eventStatus);
}
FT_STATUS LinkGetModemStatus(LinkId link, ULONG *modemStatus)
{
    return D().GetModemStatus(link, modemStatus);
}
FT_STATUS LinkSetUSBParameters(LinkId link, ULONG inTransferSize, ULONG outTransferSize)
{
    return D().SetUSBParameters(link, inTransferSize, outTransferSize);
}

} // namespace korvi::sim
