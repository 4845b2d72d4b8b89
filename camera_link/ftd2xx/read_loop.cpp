/*
 * Fills the buffer by calling readSome again and again, each pass writing where the last one
 * stopped. A pass may end the read: all bytes in, deadline passed, or a cut on a still-empty read.
 * A pass that brought nothing calls idle before the next.
 */
#include "ftd2xx/read_loop.h"

#include <algorithm>
#include <climits>

namespace korvi::ftd2xx
{

FT_STATUS ReadWithDeadline(const ReadSource &source, std::uint8_t *buffer, DWORD count, DWORD *bytesReturned,
                           std::chrono::steady_clock::duration timeout)
{
    if (bytesReturned == nullptr || (buffer == nullptr && count > 0))
        return FT_INVALID_PARAMETER;
    *bytesReturned = 0;
    const auto start = source.now();
    const auto deadline = start + timeout;
    DWORD got = 0;
    while (got < count) {
        const std::size_t ask = std::min<std::size_t>(count - got, INT_MAX);
        const long n = source.readSome(buffer + got, ask);
        if (n < 0) {
            *bytesReturned = got;
            return FT_IO_ERROR;
        }
        got += static_cast<DWORD>(std::min<std::size_t>(static_cast<std::size_t>(n), ask));
        if (got >= count || source.now() >= deadline)
            break;
        // The cut is asked only while got is 0, so a reply that has begun is read to its end. With
        // cutAfter at 50 ms, it is first asked on the first pass at or after 50 ms.
        if (got == 0 && source.cut && source.now() >= start + source.cutAfter && source.cut())
            break;
        if (n == 0 && source.idle)
            source.idle();
    }
    *bytesReturned = got;
    return FT_OK;
}

} // namespace korvi::ftd2xx
