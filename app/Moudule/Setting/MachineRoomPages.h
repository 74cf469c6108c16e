#pragma once

// Registers the machine-room pickers as the main window's list and map slots, and keeps the chosen room
// valid whenever the platform sends its room list: a choice that names no room of a non-empty list falls
// back to the automatic choice.
void registerMachineRoomPages();

namespace MachineRoom {
// Chooses the automatic room and starts the list-mode latency test (the main window's answer to a room
// under maintenance).
void setDefaultRoom();
} // namespace MachineRoom
