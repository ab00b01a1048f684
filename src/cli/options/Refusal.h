// Why the command will not do what it was asked: the one way its checks answer.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace sowmere::cli {

// A check of the command line or of the files it names passes (`return {};`) or refuses with
// the words of the command's "sowmere-mine: " line (`return "why";`). A refusal is the command's
// answer to what it was asked, not a failure of a file: a file that cannot be read or written
// travels as files::Result or files::Status (files/Result.h) until a check turns it into words.
class Refusal {
public:
    Refusal() = default;
    Refusal(std::string why) : m_why(std::move(why)), m_refused(true) {}
    Refusal(const char* why) : Refusal(std::string(why)) {}

    // Whether the check refuses.
    explicit operator bool() const { return m_refused; }
    const std::string& why() const { return m_why; }

private:
    std::string m_why;
    bool m_refused = false;
};

// A value that passed its checks, or the refusal that stands in its place: what a reader of the
// user's own words (a proxy list, a batch's record) gives.
template <typename T>
class Checked {
public:
    Checked(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Checked(Refusal refusal) : m_state(std::in_place_index<1>, std::move(refusal)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok(); std::bad_variant_access otherwise.
    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    // Only when !ok().
    const Refusal& refusal() const { return std::get<1>(m_state); }

private:
    std::variant<T, Refusal> m_state;
};

}  // namespace sowmere::cli
