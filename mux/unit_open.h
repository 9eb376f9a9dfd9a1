#pragma once
// Opening a described unit and closing it again: turns a port::sIODevice
// that discovery found into device objects (COM ports, or a multiplexer
// container with one pipe device per channel), describes the open unit to a
// plug-in in an rt_io_device_t, and closes and releases everything again.
//
// These are port-layer operations, but a multiplexed unit needs a
// multiplexer container, so they live beside the container to keep the
// dependencies pointing one way (mux uses port, never the other way).
//
// All four run on the caller's thread and take no lock: the record must not
// be used by another thread meanwhile. Device objects are created on the
// caller's thread and released with deleteLater(), so they die when that
// thread's event loop next runs (or when the thread ends).
#include "port/device_records.h"
#include "port/rt_io_device.h"

#include <QString>

namespace port {

// Creates and opens the devices the unit needs and stores their handles in
// its channels (for a multiplexed unit also its container under "RTMUX" in
// `controllers`). `name` names a serial multiplexer container ("General"
// when empty). On failure the unit is closed again (300 ms wait) before
// false is returned, so the caller has nothing to clean up.
bool open_port(sIODevice& dev, const QString& name);

// Maps the open unit's channels onto the eight handles of the plug-in
// record and writes the wrap kind (else the kind) as its device_id. False
// when the handles cannot be assigned; the record must then not be given to
// a plug-in. Opens and closes nothing.
bool fill_io_device(const sIODevice* src, rt_io_device_t& dst);

// Closes and releases every device and controller of the unit, nulls the
// handles, clears `busy`, then sleeps `wait_ms` (when positive). Always
// true; calling it again on the same record does no harm.
bool close_port(sIODevice& dev, int wait_ms);

// Asks every device of the unit to abandon a connection change in progress.
void cancel_connect_disconnect(sIODevice& dev);

} // namespace port
