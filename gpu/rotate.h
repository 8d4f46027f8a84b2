// Left rotation of every sequence by half its length, in place by successive swaps.
#pragma once

#include "device/launch.h"

// Exchanges the two values a and b point to.
HOSTDEV inline void swaping(dev::Complex* a, dev::Complex* b) {
    const dev::Complex c = *a;
    *a = *b;
    *b = c;
}

// Rotates [first, last) in place so that middle becomes the first element.
HOSTDEV inline void rotation(dev::Complex* first, dev::Complex* middle, dev::Complex* last) {
    // An empty second part leaves the range as it is; the swaps would start at last.
    if (middle == last) return;
    dev::Complex* next = middle;
    while (first != next) {
        swaping(first, next);
        ++first;
        ++next;
        if (next == last)
            next = middle;
        else if (first == middle)
            middle = next;
    }
}

HOSTDEV inline void Rotate(const dev::Item& it, int numofimages, int numofbeads, int cross,
                           dev::Complex* AvgProfile) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    dev::Complex* base = AvgProfile + (ImageID * numofbeads + BeadID) * cross;
    rotation(base, base + cross / 2, base + cross);
}
