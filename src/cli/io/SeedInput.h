// Seed keywords read out of a seed file's bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options/Options.h"
#include "cli/options/Refusal.h"
#include "text/Text.h"

namespace sowmere::cli {

// Splits bytes into lines: LF, CR LF and a lone CR each end one. The bytes may come in pieces of
// any size (a CR ending one piece and an LF starting the next are one line end); each line is
// handed over without its line end.
class LineSplitter {
public:
    template <typename OnLine>
    void feed(std::string_view piece, OnLine&& onLine) {
        for (char c : piece) {
            if (c == '\n' && m_afterCr) {
                m_afterCr = false;  // the LF of a CR LF
                continue;
            }
            m_afterCr = c == '\r';
            if (c == '\r' || c == '\n') {
                onLine(std::string_view(m_line));
                m_line.clear();
            } else {
                m_line.push_back(c);
            }
        }
    }
    // The last line when no line end follows it.
    template <typename OnLine>
    void finish(OnLine&& onLine) {
        if (!m_line.empty()) onLine(std::string_view(m_line));
        m_line.clear();
        m_afterCr = false;
    }

private:
    std::string m_line;
    bool m_afterCr = false;
};

// One line of a seed file, read.
struct SeedLine {
    enum class Kind {
        Blank,    // nothing but blanks: skipped
        Seed,     // `seed` is the keyword, GBK
        Refused,  // `problem` says why it gives no seed as written
    } kind = Kind::Blank;
    text::Text seed;
    std::string problem;
};

// A line of a seed file (without its line end) as a seed: blanks around it trimmed (spaces,
// tabs, the ideographic and the no-break space), converted to GBK. A line is refused when it is
// not valid in its encoding, holds a character GBK cannot hold (the seed would be mined as
// something else, "?" in its place), or holds a zero byte (a UTF-16 file, most likely).
SeedLine decodeSeedLine(std::string_view line, InputEncoding encoding);

// A refused line and where it is, from 1.
struct SeedProblem {
    std::size_t line = 0;
    std::string what;
};

struct DecodedSeeds {
    std::vector<text::Text> seeds;  // none empty, none holds a line end or a zero byte
    std::vector<SeedProblem> problems;
};

// Seed keywords out of the whole bytes of a seed file: one per line, a UTF-8 byte-order mark at
// the start skipped, blank lines skipped, refused lines listed apart.
DecodedSeeds decodeSeeds(std::string_view bytes, InputEncoding encoding);

// A batch's seeds as its options give them: the keyword arguments first, then each -i file in
// the order given; standard input when there is neither (and it is not a terminal). Seed files,
// standard input and pipes included, are read up to kMaxSeedBytes each; a file beyond that is
// refused (EFBIG).
inline constexpr std::size_t kMaxSeedBytes = std::size_t{256} << 20;

// Each seed handed to `onSeed` as it is read, files read in pieces, never whole; each line
// that gives no seed as written to `onProblem` with its place ("seeds.txt line 3: ...").
// `inputs` gets the files read, "-" for standard input. Refused when the seeds could not be read
// at all (no seeds given, a file that cannot be opened, or too large), after the seeds read
// before it.
Refusal eachBatchSeed(const Options& options, std::vector<std::string>& inputs,
                      const std::function<void(text::Text&&)>& onSeed,
                      const std::function<void(std::string)>& onProblem);

// All of them at once, for what takes them together.
struct BatchSeeds {
    std::vector<text::Text> seeds;
    std::vector<std::string> inputs;  // the files read, "-" for standard input
    // Seeds that would be mined as something else, each with its place ("seeds.txt line 3:
    // ..."); the batch refuses them unless --skip-unencodable.
    std::vector<std::string> problems;
    Refusal error;  // the seeds could not be read at all
};
BatchSeeds readBatchSeeds(const Options& options);

}  // namespace sowmere::cli
