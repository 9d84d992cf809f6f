#pragma once
// What the commands share in declaring their words: value checks that say what was wrong in
// the words of the option ("0 is not in 2..100"), and the name a file argument shows in --help,
// by which bash completion knows to offer file names.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace zq455::cli {

// A whole decimal number within [lo, hi].
CLI::Validator WholeIn(uint64_t lo, uint64_t hi);
// A decimal number with an optional fraction (a point whatever the locale) within [lo, hi].
CLI::Validator AmountIn(double lo, double hi);
// One of the sensor's eight bit rates.
CLI::Validator BaudRate();

// The type names of arguments that are file or folder names.
bool IsPathTypeName(const std::string& type_name);

} // namespace zq455::cli
