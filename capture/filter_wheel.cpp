/*
 * Clamps stored wheel positions and plans the shorter turn between two of them.
 */
#include "filter_wheel.h"

#include <algorithm>

bool IsFilterPosition(int position)
{
    return position >= 1 && position <= FilterPositions;
}

int ClampFilterPosition(int position)
{
    return std::clamp(position, 1, FilterPositions);
}

int StoredFilterPosition(int position)
{
    return position == UnknownFilterPosition ? UnknownFilterPosition : ClampFilterPosition(position);
}

FilterMove PlanFilterMove(int current, int target)
{
    FilterMove move;
    if (!IsFilterPosition(target))
        return move;
    current = ClampFilterPosition(current);
    // d is the forward distance round the wheel: from 6 to 1 it is -5+6=1 (one step forward); from
    // 5 to 2 it is 3, a tie that runs backward.
    int d = target - current;
    if (target < current)
        d += FilterPositions;
    move.steps = std::min(d, FilterPositions - d);
    move.forward = d < FilterPositions - d;
    return move;
}
