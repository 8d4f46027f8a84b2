// A refused or failed build: the status code and the message that the C entries return.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "trackcal.h"

namespace trackcal {

struct Refusal : std::runtime_error {
    int32_t status;
    Refusal(int32_t code, const std::string& message) : std::runtime_error(message), status(code) {}
};

}  // namespace trackcal
