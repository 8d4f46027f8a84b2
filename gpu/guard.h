// The guarded entry of library Vandrel, which every export goes through.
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

// Clears an error the calling thread left behind, runs the call, and turns what went wrong
// into the outcome instead: a device error with the runtime's description, a failed host
// allocation as out of memory, any other exception as an internal error. A call that refused
// its arguments with a text of its own keeps that text. The thread's last error is reset on
// return, and what the call held is released by its owners on the way out.
template <class Call>
Outcome Guarded(Call&& call) {
    dev::GetLastError();
    Outcome outcome;
    try {
        outcome = call();
    } catch (const std::bad_alloc&) {
        outcome = {dev::GetErrorString(dev::ErrorMemoryAllocation), false};
    } catch (const std::exception& e) {
        outcome = {std::string("internal error: ") + e.what(), false};
    } catch (...) {
        outcome = {"internal error", false};
    }
    const dev::Error e = dev::GetLastError();
    const bool refused = !outcome.ok && !outcome.text.empty();
    return e == dev::Success || refused ? outcome : Outcome{dev::GetErrorString(e), false};
}
