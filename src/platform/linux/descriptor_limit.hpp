// The number of descriptors the process may hold open. Linux starts programs with a soft limit of
// 1024 for the sake of select(); GLib and the web engine use poll() and may go up to the hard one.
#pragma once

namespace plimo::linux_backend {

// Raises the soft descriptor limit to the hard one: a process near the soft limit fails in places
// that cannot fail gracefully (GLib aborts when it cannot make a wakeup pipe). False when the
// limits cannot be read or the system refuses; the program then runs with the limit it was given.
bool raise_descriptor_limit();

}  // namespace plimo::linux_backend
