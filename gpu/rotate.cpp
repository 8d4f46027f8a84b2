// Left rotation of every sequence by half its length, in place by successive swaps.
#include "rotate.h"

HOSTDEV void swaping(cufftComplex* a, cufftComplex* b) {
    const cufftComplex c = *a;
    *a = *b;
    *b = c;
}

HOSTDEV void rotation(cufftComplex* first, cufftComplex* middle, cufftComplex* last) {
    // An empty second part leaves the range as it is; the swaps would start at last.
    if (middle == last) return;
    cufftComplex* next = middle;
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

HOSTDEV void Rotate(const dev::Item& it, int numofimages, int numofbeads, int cross,
                    cufftComplex* AvgProfile) {
    const long long ImageID = dev::GlobalX(it), BeadID = dev::GlobalY(it);
    if (ImageID >= numofimages || BeadID >= numofbeads) return;
    cufftComplex* base = AvgProfile + (ImageID * numofbeads + BeadID) * cross;
    rotation(base, base + cross / 2, base + cross);
}
