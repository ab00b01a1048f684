// Why the command will not do what it was asked: the one way its checks answer.
#pragma once

#include <string>
#include <utility>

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

}  // namespace sowmere::cli
