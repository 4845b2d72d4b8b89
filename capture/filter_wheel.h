#pragma once
// Step arithmetic of the six-position filter wheel: which way to turn, and how far, to get from
// the position the program believes the wheel is at to the one the user chose. No Qt.

inline constexpr int FilterPositions = 6;

// True for the positions a wheel has (1..6).
bool IsFilterPosition(int position);

// A stored position brought into 1..6. Settings files and scripts may hold anything (a
// hand-edited file); the wheel must never be stepped from such a number.
int ClampFilterPosition(int position);

// The stored position while nobody knows where the wheel stands: a step went unacknowledged, so
// the wheel may have turned or not. The wheel is not stepped from it (the move would be a guess)
// until the observer sets the position; frames whose filters text follows the wheel say
// UnknownFilterName meanwhile. Stored as such in the settings file, so a restart does not forget it.
inline constexpr int UnknownFilterPosition = 0;
inline constexpr const char *UnknownFilterName = "Unknown";

// A stored position as the program takes it: unknown stays unknown, any other number is clamped.
int StoredFilterPosition(int position);

struct FilterMove {
    int steps = 0;       // 0: nothing to do
    bool forward = true; // the wheel's forward direction
};

// The shorter way round from `current` (clamped to 1..6) to `target` (1..6). A move of exactly
// three positions runs backward. A target outside 1..6 gives no move.
FilterMove PlanFilterMove(int current, int target);
