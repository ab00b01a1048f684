/*
 * Records the events of one engine's harvest as a flat list, replays them into a sink, and writes
 * and reads that list in a compact binary form. HarvestRecorder receives the harvest's callbacks
 * and appends one RecordedEvent for each. It names blocks by their index in the profile, so a
 * recording does not depend on the block objects. The runner's optional hooks supply waiting,
 * event handling, a stored seed page and a filter on wanted suggestions. replayHarvest turns the
 * indices back into blocks and calls the sink in the recorded order. encodeRecording writes the
 * byte format, and the two decoders read it back, checking the range of every field.
 */
#include "harvest/HarvestRecording.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "harvest/EngineProfile.h"

namespace sowmere::harvest {

HarvestRecorder::HarvestRecorder(const EngineProfile& profile, Runner runner)
    : m_profile(profile), m_runner(std::move(runner)) {}

void HarvestRecorder::processPendingEvents() {
    // Without the hook, pending events are simply not handled.
    if (m_runner.pendingEvents) m_runner.pendingEvents();
}

void HarvestRecorder::delayWithEvents(int ms) {
    // Without a wait hook the delay is skipped at once, so a recorded run never sleeps for the
    // delay box's milliseconds.
    if (m_runner.wait) m_runner.wait(ms);
}

// Blocks are compared by address, not by content, so two equal blocks are still told apart. With
// three profile blocks, the list's blocks give 0 to 2 and any other block gives 3.
std::size_t HarvestRecorder::indexOf(const SuggestionBlock& block) const {
    // The related harvest hands out references into the profile's own block list; the dropdown's
    // harvest a block of its own, numbered one past the list.
    for (std::size_t i = 0; i < m_profile.blocks.size(); ++i) {
        if (&m_profile.blocks[i] == &block) return i;
    }
    return m_profile.blocks.size();
}

// The number of block indices a recording of this profile may name, to be passed to the decoders
// as `blocks`. For example, two blocks plus a dropdown give 3, so indices 0 to 2 are valid.
std::size_t recordedBlocks(const EngineProfile& profile) {
    return profile.blocks.size() + (profile.dropdown ? 1 : 0);
}

namespace {

// The block a recorded event names: one of the profile's, or its dropdown's (labelled as the
// dropdown harvest labels its rows).
const SuggestionBlock& blockOf(const EngineProfile& profile, std::size_t index,
                               SuggestionBlock& dropdownBlock) {
    // With no dropdown, an index past the list goes to at(), which throws std::out_of_range.
    if (index < profile.blocks.size() || !profile.dropdown) return profile.blocks.at(index);
    // Rebuilt in the caller's object on each call. Only the label and plainText are set; the
    // markers and pattern stay empty.
    dropdownBlock.sourceLabel = profile.dropdown->sourceLabel;
    dropdownBlock.plainText = true;
    return dropdownBlock;
}

}  // namespace

void HarvestRecorder::dropdownMalformed(std::string_view reason) {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::DropdownMalformed;
    event.text = Text(reason);
    m_recording.events.push_back(std::move(event));
}

void HarvestRecorder::seedPageBlocked() {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::SeedPageBlocked;
    m_recording.events.push_back(std::move(event));
}

// The stored page is handed out once: the hook is cleared, so a second call returns null.
// m_seedPageStored remembers whether this call gave a page, and seedPageFetched reads it next.
const Text* HarvestRecorder::storedSeedPage() {
    const Text* stored = m_runner.storedSeedPage;
    m_runner.storedSeedPage = nullptr;
    m_seedPageStored = stored != nullptr;
    return stored;
}

void HarvestRecorder::seedPageFetched(const Text& page) {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::SeedPageFetched;
    // A stored page came back when it was fetched.
    if (m_seedPageStored) {
        event.fetch.answered = true;
    } else if (m_runner.pages != nullptr) {
        event.fetch = m_runner.pages->lastFetch();
    }
    // Kept apart from the text, so that on replay an empty page can be told from a page that was
    // not kept.
    event.pageEmpty = page.empty();
    if (m_runner.keepSeedPage) event.text = page;
    m_recording.events.push_back(std::move(event));
}

void HarvestRecorder::seedFailed(SeedFailure why) {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::SeedFailed;
    event.failure = why;
    m_recording.events.push_back(std::move(event));
}

void HarvestRecorder::blockMatchFailed(const SuggestionBlock& block, std::string_view reason) {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::BlockMatchFailed;
    event.block = indexOf(block);
    event.text = Text(reason);
    m_recording.events.push_back(std::move(event));
}

void HarvestRecorder::suggestionNumber(const Text& number) {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::SuggestionNumber;
    event.text = number;
    m_recording.events.push_back(std::move(event));
}

// Every suggestion is recorded, wanted or not. The result comes from the runner's filter, and
// without a filter every suggestion is wanted.
bool HarvestRecorder::suggestionFound(const SuggestionBlock& block, const Text& suggestion) {
    RecordedEvent event;
    event.kind = RecordedEvent::Kind::Suggestion;
    event.block = indexOf(block);
    event.text = suggestion;
    m_recording.events.push_back(std::move(event));
    return !m_runner.wanted || m_runner.wanted(suggestion);
}

// Adds no event: it writes into the last event recorded, so it must come right after the
// suggestionFound it belongs to.
void HarvestRecorder::suggestionCounted(const Text& count, bool withheld) {
    RecordedEvent& event = m_recording.events.back();
    event.count = count;
    event.withheld = withheld;
}

// The sink hears the recorded order: each Suggestion as a found-then-counted pair, and
// unitFinished only at the end of a finished recording. beforeSeedPage sees each seed page's
// event, with its fetch details, just before the sink does.
void replayHarvest(const HarvestRecording& recording, const EngineProfile& profile,
                   HarvestSink& sink,
                   const std::function<void(const RecordedEvent&)>& beforeSeedPage) {
    // A page not kept: one blank, so that a sink asking whether a page came hears what it heard.
    static const Text standIn = " ";
    // One object serves the whole replay, so the dropdown block given to the sink is always the
    // same address. blockOf rewrites it on each use.
    SuggestionBlock dropdownBlock;
    for (const RecordedEvent& event : recording.events) {
        switch (event.kind) {
            case RecordedEvent::Kind::SeedPageFetched:
                if (beforeSeedPage) beforeSeedPage(event);
                // A page recorded as empty gives an empty text, a kept page is passed on as it is,
                // and any other page gives the single blank.
                sink.seedPageFetched(event.pageEmpty      ? Text()
                                     : event.text.empty() ? standIn
                                                          : event.text);
                break;
            case RecordedEvent::Kind::SeedPageBlocked:
                sink.seedPageBlocked();
                break;
            case RecordedEvent::Kind::SeedFailed:
                sink.seedFailed(event.failure);
                break;
            case RecordedEvent::Kind::BlockMatchFailed:
                sink.blockMatchFailed(blockOf(profile, event.block, dropdownBlock), event.text);
                break;
            case RecordedEvent::Kind::Suggestion:
                sink.suggestionFound(blockOf(profile, event.block, dropdownBlock), event.text);
                sink.suggestionCounted(event.count, event.withheld);
                break;
            case RecordedEvent::Kind::DropdownMalformed:
                sink.dropdownMalformed(event.text);
                break;
            case RecordedEvent::Kind::SuggestionNumber:
                sink.suggestionNumber(event.text);
                break;
        }
    }
    if (recording.finished) sink.unitFinished();
}

namespace {

// "SHR1", then a byte for `finished`, a 32-bit count of events, and each event: its kind byte,
// its values in a fixed order (32-bit little-endian numbers, texts as a 32-bit length and
// their bytes).
constexpr std::string_view kMagic = "SHR1";
// Caps the event count at 1048576, so a damaged count cannot drive the loop over a huge number of
// events.
constexpr std::uint32_t kMaxEvents = 1u << 20;

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void putNumber(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The length comes first, then the bytes: "ab" becomes 02 00 00 00 'a' 'b'.
void putText(std::string& out, std::string_view text) {
    putNumber(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Reads from the front of a byte view. Any read returns false when too few bytes remain, and every
// false ends the decoding, so a partly consumed view is never read again.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    bool number(std::uint32_t& value) {
        if (m_bytes.size() < 4) return false;
        value = 0;
        // Casting through unsigned char keeps a byte above 0x7F from sign-extending into the
        // higher bits.
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_bytes[i])) << (8 * i);
        m_bytes.remove_prefix(4);
        return true;
    }
    bool byte(unsigned char& value) {
        if (m_bytes.empty()) return false;
        value = static_cast<unsigned char>(m_bytes.front());
        m_bytes.remove_prefix(1);
        return true;
    }
    bool text(Text& value) {
        std::uint32_t size = 0;
        // The length is checked against the bytes left before anything is copied, so a damaged
        // length fails instead of reading past the end.
        if (!number(size) || size > m_bytes.size()) return false;
        value.assign(m_bytes.substr(0, size));
        m_bytes.remove_prefix(size);
        return true;
    }
    bool magic(std::string_view magic) {
        // substr stops at the bytes left, so input shorter than the magic simply compares unequal.
        if (m_bytes.substr(0, magic.size()) != magic) return false;
        m_bytes.remove_prefix(magic.size());
        return true;
    }
    bool empty() const { return m_bytes.empty(); }
    std::size_t left() const { return m_bytes.size(); }

private:
    std::string_view m_bytes;
};

}  // namespace

std::string encodeRecording(const HarvestRecording& recording) {
    std::string out(kMagic);
    // The head is the magic, a finished byte and then the event count.
    out.push_back(recording.finished ? 1 : 0);
    putNumber(out, static_cast<std::uint32_t>(recording.events.size()));
    for (const RecordedEvent& event : recording.events) {
        // The kind byte is the enum's value, so renumbering the enum changes what existing
        // recordings decode to.
        out.push_back(static_cast<char>(event.kind));
        switch (event.kind) {
            case RecordedEvent::Kind::SeedPageBlocked:
                break;
            case RecordedEvent::Kind::SeedFailed:
                out.push_back(static_cast<char>(event.failure));
                break;
            case RecordedEvent::Kind::SeedPageFetched:
                // These fields must stay in the exact order that decodeOne reads them.
                out.push_back(event.fetch.answered ? 1 : 0);
                putNumber(out, static_cast<std::uint32_t>(event.fetch.httpStatus));
                putText(out, event.fetch.failure);
                putText(out, event.fetch.finalUrl);
                putNumber(out, static_cast<std::uint32_t>(event.fetch.redirects));
                out.push_back(event.pageEmpty ? 1 : 0);
                // Written even when the page was not kept; the text is then empty and costs four
                // length bytes.
                putText(out, event.text);
                break;
            case RecordedEvent::Kind::BlockMatchFailed:
                putNumber(out, static_cast<std::uint32_t>(event.block));
                putText(out, event.text);
                break;
            case RecordedEvent::Kind::DropdownMalformed:
            case RecordedEvent::Kind::SuggestionNumber:
                putText(out, event.text);
                break;
            case RecordedEvent::Kind::Suggestion:
                putNumber(out, static_cast<std::uint32_t>(event.block));
                putText(out, event.text);
                putText(out, event.count);
                out.push_back(event.withheld ? 1 : 0);
                break;
        }
    }
    return out;
}

namespace {

// One recording from where `in` stands, its bytes left behind it.
std::optional<HarvestRecording> decodeOne(Reader& in, std::size_t blocks, std::string& error) {
    // Sets the error message and yields nullopt, so each check fails with a single return.
    auto refuse = [&error](const char* why) -> std::optional<HarvestRecording> {
        error = why;
        return std::nullopt;
    };
    if (!in.magic(kMagic)) return refuse("not a harvest recording");
    HarvestRecording recording;
    unsigned char finished = 0;
    std::uint32_t events = 0;
    // The finished byte must be exactly 0 or 1; any other value marks the head as damaged.
    if (!in.byte(finished) || finished > 1 || !in.number(events))
        return refuse("the recording's head is damaged");
    // Every event takes at least its kind byte: a count beyond the bytes is a damaged one, and
    // nothing is reserved for it.
    if (events > kMaxEvents || events > in.left()) return refuse("too many events");
    recording.finished = finished == 1;
    for (std::uint32_t i = 0; i < events; ++i) {
        RecordedEvent event;
        unsigned char kind = 0;
        if (!in.byte(kind)) return refuse("an event is cut short");
        std::uint32_t number = 0;
        unsigned char flag = 0;
        switch (kind) {
            case static_cast<unsigned char>(RecordedEvent::Kind::SeedPageBlocked):
                event.kind = RecordedEvent::Kind::SeedPageBlocked;
                break;
            case static_cast<unsigned char>(RecordedEvent::Kind::SeedFailed):
                event.kind = RecordedEvent::Kind::SeedFailed;
                // Only bytes from 0 up to Blocked's value are admitted before the cast to
                // SeedFailure.
                if (!in.byte(flag) || flag > static_cast<unsigned char>(SeedFailure::Blocked))
                    return refuse("a seed failure is damaged");
                event.failure = static_cast<SeedFailure>(flag);
                break;
            case static_cast<unsigned char>(RecordedEvent::Kind::SeedPageFetched): {
                event.kind = RecordedEvent::Kind::SeedPageFetched;
                std::uint32_t redirects = 0;
                unsigned char empty = 0;
                Text failure;
                Text finalUrl;
                // The answered flag must be 0 or 1, the status at most 999, the redirects at most
                // 1000 and the empty flag 0 or 1. A page marked empty must carry no text, so
                // empty=1 with the text "x" is refused.
                if (!in.byte(flag) || flag > 1 || !in.number(number) || number > 999 ||
                    !in.text(failure) || !in.text(finalUrl) || !in.number(redirects) ||
                    redirects > 1000 || !in.byte(empty) || empty > 1 || !in.text(event.text) ||
                    (empty == 1 && !event.text.empty()))
                    return refuse("a seed page's fetch is damaged");
                event.fetch.answered = flag == 1;
                event.fetch.httpStatus = static_cast<long>(number);
                event.fetch.failure = std::move(failure);
                event.fetch.finalUrl = std::move(finalUrl);
                event.fetch.redirects = static_cast<long>(redirects);
                event.pageEmpty = empty == 1;
                break;
            }
            case static_cast<unsigned char>(RecordedEvent::Kind::BlockMatchFailed):
                event.kind = RecordedEvent::Kind::BlockMatchFailed;
                // The index must be below `blocks`. When `blocks` comes from recordedBlocks, with
                // two blocks and a dropdown, indices 0 to 2 pass and 3 is refused, so blockOf is
                // never handed an index past the dropdown.
                if (!in.number(number) || number >= blocks || !in.text(event.text))
                    return refuse("a block's failure is damaged or names no block of the engine");
                event.block = number;
                break;
            case static_cast<unsigned char>(RecordedEvent::Kind::Suggestion):
                event.kind = RecordedEvent::Kind::Suggestion;
                if (!in.number(number) || number >= blocks || !in.text(event.text) ||
                    !in.text(event.count) || !in.byte(flag) || flag > 1)
                    return refuse("a suggestion is damaged or names no block of the engine");
                event.block = number;
                event.withheld = flag == 1;
                break;
            case static_cast<unsigned char>(RecordedEvent::Kind::DropdownMalformed):
                event.kind = RecordedEvent::Kind::DropdownMalformed;
                if (!in.text(event.text)) return refuse("a dropdown's failure is damaged");
                break;
            case static_cast<unsigned char>(RecordedEvent::Kind::SuggestionNumber):
                // Digits only, as the dropdown's reader keeps them.
                event.kind = RecordedEvent::Kind::SuggestionNumber;
                // From 1 to 18 digit characters: "12345" passes, while "", "12a" or a 19-digit
                // text is refused.
                if (!in.text(event.text) || event.text.empty() || event.text.size() > 18 ||
                    !std::all_of(event.text.begin(), event.text.end(),
                                 [](char c) { return c >= '0' && c <= '9'; }))
                    return refuse("a suggestion's number is damaged");
                break;
            default:
                // A kind's fields carry no length of their own, so after an unknown kind byte
                // nothing further could be read.
                return refuse("an event of an unknown kind");
        }
        recording.events.push_back(std::move(event));
    }
    return recording;
}

}  // namespace

// Exactly one recording: any bytes left after it refuse the whole input, even though the recording
// itself decoded.
std::optional<HarvestRecording> decodeRecording(std::string_view bytes, std::size_t blocks,
                                                std::string& error) {
    Reader in(bytes);
    auto recording = decodeOne(in, blocks, error);
    if (recording && !in.empty()) {
        error = "bytes after the last event";
        return std::nullopt;
    }
    return recording;
}

// Reads recordings laid end to end, each starting with its own magic. Empty input gives an empty
// list, and one damaged recording loses them all.
std::optional<std::vector<HarvestRecording>> decodeRecordings(std::string_view bytes,
                                                              std::size_t blocks,
                                                              std::string& error) {
    Reader in(bytes);
    std::vector<HarvestRecording> recordings;
    while (!in.empty()) {
        auto recording = decodeOne(in, blocks, error);
        if (!recording) return std::nullopt;
        recordings.push_back(std::move(*recording));
    }
    return recordings;
}

}  // namespace sowmere::harvest
