// The vector kernels compiled again, through portable forms of their intrinsics, so that every
// CPU runs them: the tests put them through the same checks as the kernels the CPU runs itself.
// One implementation per architecture, of which CMake builds the one that fits.
#pragma once

#include <span>

#include "cells/cells.h"

namespace hextext::testing {

std::span<const Kernel> portable_kernels();

}  // namespace hextext::testing
