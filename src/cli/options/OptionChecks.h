// Checks of command-line values that say what is wrong in plain words, for every command of
// sowmere-mine (the batch, merge, and the shared batch's enqueue, work and collect).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/options/BatchFields.h"
#include "cli/options/OutputFormat.h"

namespace sowmere::cli {

// A whole number within bounds, said in plain words when it is not one ("--delay: 1s is not a
// whole number of milliseconds"); the option's name goes before it.
CLI::Validator wholeNumber(long long low, long long high, const std::string& unit);

// A whole number within a batch field's range.
CLI::Validator inRange(const ValueRange& range);

// One of a few names (in any letter case), turned into the number of its value for the
// option's enumeration.
template <typename Enum>
CLI::Validator oneOf(std::vector<std::pair<std::string, Enum>> names) {
    return CLI::Validator(
        [names](std::string& value) -> std::string {
            std::string lower = value;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            std::string known;
            for (const auto& [name, each] : names) {
                if (name == lower) {
                    value = std::to_string(static_cast<int>(each));
                    return {};
                }
                known += (known.empty() ? "" : ", ") + name;
            }
            return value + " is not one of " + known;
        },
        "");
}

// -f's value: one of `formats` by name, in any letter case.
CLI::Validator formatChoice(const std::vector<OutputFormat>& formats = {std::begin(kOutputFormats),
                                                                        std::end(kOutputFormats)});

// The option library's own words for a refused command line, made plain where they are not.
std::string plainError(const CLI::ParseError& error);

}  // namespace sowmere::cli
