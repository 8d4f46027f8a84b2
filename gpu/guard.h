// The guarded entries of library Vandrel, which every export goes through: one for calls that use
// the device, one for those that never do.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "device/device.h"

// The text of a refused argument.
inline std::string Refusal(const std::string& what) { return "invalid argument: " + what; }

// What a call reports: its status text, and whether it measured.
struct Outcome {
    std::string text;
    bool ok = false;
};

// Runs a call that does not touch the device, turning an exception into the outcome instead:
// a failed host allocation as out of memory, any other exception as an internal error. It
// never asks the device, so it answers where no device can be used.
template <class Call>
Outcome HostGuarded(Call&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return {dev::GetErrorString(dev::ErrorMemoryAllocation), false};
    } catch (const std::exception& e) {
        return {std::string("internal error: ") + e.what(), false};
    } catch (...) {
        return {"internal error", false};
    }
}

// Clears an error the calling thread left behind, runs the call as HostGuarded does, and turns
// a device error into the outcome, with the runtime's description. A call that refused its
// arguments with a text of its own keeps that text. The thread's last error is reset on
// return, and what the call held is released by its owners on the way out.
template <class Call>
Outcome Guarded(Call&& call) {
    dev::GetLastError();
    const Outcome outcome = HostGuarded(call);
    const dev::Error e = dev::GetLastError();
    const bool refused = !outcome.ok && !outcome.text.empty();
    return e == dev::Success || refused ? outcome : Outcome{dev::GetErrorString(e), false};
}
