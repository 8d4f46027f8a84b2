// The pixel types the kernels read, and the one dispatch from a pixel type to the C type a
// kernel is instantiated for. Host code; the values are those of pixeltypes.h.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "pixeltypes.h"

enum class PixelType : int32_t { Uint8 = TRACKER_PIXEL_UINT8, Uint16 = TRACKER_PIXEL_UINT16 };

// One pixel type: its number and the C type of its pixels.
template <PixelType Type, class Pixel, const char* Name>
struct PixelKind {
    static constexpr PixelType type = Type;
    static constexpr const char* name = Name;
    using pixel = Pixel;
};

inline constexpr char kUint8Name[] = "uint8", kUint16Name[] = "uint16";
using Uint8Pixels = PixelKind<PixelType::Uint8, uint8_t, kUint8Name>;
using Uint16Pixels = PixelKind<PixelType::Uint16, uint16_t, kUint16Name>;

// f(kind) for every pixel type the kernels read: the one list that the dispatch, the kernel
// registry and the checks of a pixel type go through.
template <class F>
void ForEachPixelKind(F&& f) {
    f(Uint8Pixels{});
    f(Uint16Pixels{});
}

// How many pixel types the kernels read.
inline int PixelKindCount() {
    int n = 0;
    ForEachPixelKind([&](auto) { ++n; });
    return n;
}

// The kind of a pixel-type number, as a PixelType, or nothing for a number the kernels do not
// read.
inline std::optional<PixelType> KnownPixelType(int32_t number) {
    std::optional<PixelType> known;
    ForEachPixelKind([&](auto k) {
        if (static_cast<int32_t>(k.type) == number) known = k.type;
    });
    return known;
}

// The pixel types the kernels read, for a refusal: "1 (uint8), 2 (uint16)".
inline std::string PixelTypeNames() {
    std::string names;
    ForEachPixelKind([&](auto k) {
        if (!names.empty()) names += ", ";
        names += std::to_string(static_cast<int32_t>(k.type)) + " (" + k.name + ")";
    });
    return names;
}

inline std::size_t PixelBytes(PixelType t) {
    std::size_t bytes = 0;
    ForEachPixelKind([&](auto k) {
        if (k.type == t) bytes = sizeof(typename decltype(k)::pixel);
    });
    return bytes;
}

// f(kind) for the kind of pixel type t, returning what f returns.
template <class F>
auto DispatchPixel(PixelType t, F&& f) {
    using Result = decltype(f(Uint8Pixels{}));
    std::optional<Result> result;
    ForEachPixelKind([&](auto k) {
        if (k.type == t) result.emplace(f(k));
    });
    if (!result) throw std::invalid_argument("pixel type " + std::to_string(static_cast<int32_t>(t)));
    return std::move(*result);
}
