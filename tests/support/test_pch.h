// Headers that nearly every test file includes, precompiled once per test program: parsing
// GoogleTest and the standard library again for each file was about half of the tests' build.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
