#pragma once
// The desktop's session bus, and keeping libraries from starting one.

namespace parvel {

// A session bus is named by DBUS_SESSION_BUS_ADDRESS or listens at
// $XDG_RUNTIME_DIR/bus.
bool sessionBusKnown();

// Without a known session bus, the first library to ask for one (Qt's D-Bus
// module for the desktop's colours and media controls, SDL as the game pad
// opens) makes libdbus autolaunch a bus daemon: it forks this process to run
// dbus-launch, copying every mapping of it (a book of a gigabyte open in the
// reader included) while the asking thread waits, for a bus no desktop
// watches. The address is then set to one that names no transport, so each
// of them finds no bus at once. Call before any thread starts.
void keepLibrariesFromStartingASessionBus();

} // namespace parvel
