/*
 * Builds CLI11 validators and an error rewriter whose messages name the problem in plain words.
 * wholeNumber parses with std::from_chars and answers either "not a whole number" or "out of
 * range". inRange and formatChoice feed a batch field's bounds, or the output formats' names, into
 * wholeNumber and oneOf. plainError rewrites some of CLI11's parse errors by matching the text of
 * their messages.
 */
#include "cli/options/OptionChecks.h"

#include <charconv>
#include <string_view>

namespace sowmere::cli {

CLI::Validator wholeNumber(long long low, long long high, const std::string& unit) {
    return CLI::Validator(
        [=](std::string& value) -> std::string {
            long long n = 0;
            const char* end = value.data() + value.size();
            // "1s" stops at 's', so stop != end and it is "not a whole number"; an overflowing
            // value parses to its end with result_out_of_range and n left as it was, so it joins
            // the bound check below. With bounds 0..100, "250" gives "250 is out of range: from 0
            // to 100".
            const auto [stop, error] = std::from_chars(value.data(), end, n);
            if (value.empty() || error == std::errc::invalid_argument || stop != end) {
                return value + " is not a whole number" + (unit.empty() ? "" : " of " + unit);
            }
            if (error == std::errc::result_out_of_range || n < low || n > high) {
                return value + " is out of range: from " + std::to_string(low) + " to " +
                       std::to_string(high) + (unit.empty() ? "" : " " + unit);
            }
            return {};
        },
        "");
}

CLI::Validator inRange(const ValueRange& range) {
    return wholeNumber(range.low, range.high, range.unit);
}

CLI::Validator formatChoice(const std::vector<OutputFormat>& formats) {
    std::vector<std::pair<std::string, OutputFormat>> names;
    for (OutputFormat format : formats) names.emplace_back(formatName(format), format);
    return oneOf<OutputFormat>(std::move(names));
}

std::string plainError(const CLI::ParseError& error) {
    std::string what = error.what();
    for (const char* prefix : {"The following arguments were not expected: ",
                               "The following argument was not expected: "}) {
        if (what.starts_with(prefix)) {
            const std::string rest = what.substr(std::string_view(prefix).size());
            return (rest.starts_with("-") ? "unknown option " : "unexpected argument ") + rest;
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const std::size_t to = what.find(" arguments to ");
        if (to != std::string::npos) {
            // The name is the text between " arguments to " (14 characters) and the next comma.
            const std::string name = what.substr(to + 14, what.find(',', to) - to - 14);
            return name + " is missing its values";
        }
        const std::size_t colon = what.find(':');
        if (colon != std::string::npos) return what.substr(0, colon) + " is missing its values";
    }
    return what;
}

}  // namespace sowmere::cli
