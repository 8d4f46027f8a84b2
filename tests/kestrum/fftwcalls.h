// FFTW's buffer and plan entries as the Kestrum internals linked into this test program see
// them: this program defines them itself, counts every request and passes it on to FFTW, or
// refuses it (a null result) when told to.
#pragma once

namespace fftwcalls {

enum class Entry { Malloc, PlanRealToComplex, PlanComplexToReal, PlanComplex };

// Requests of `entry` made so far, by any thread.
int Count(Entry entry);

// After the next `pass` requests of `entry`, every request of it is refused until PassAll.
void Refuse(Entry entry, int pass);
void PassAll();

}  // namespace fftwcalls
