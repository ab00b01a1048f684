/*
 * Supplies the test doubles for harvesting. TestWeb maps URLs to bodies and logs every request
 * under a mutex, and FakePageSource answers fetches from it. FakeHost records what a harvest does
 * to its rows, delays and blocked seeds, with optional hooks that let a test step in.
 * RecordingSource logs each fetch into a FakeHost's log before passing it on.
 */
#include "HarvestFakes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "text/CodePage.h"

namespace sowmere::harvest::testing {

// The path is built from SOWMERE_TEST_DATA, and the file is read in binary so GBK or zero bytes
// reach the test unchanged. A missing file throws.
std::string fixture(std::string_view name) {
    const std::string path = std::string(SOWMERE_TEST_DATA) + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::ostringstream body;
    body << in.rdbuf();
    return body.str();
}

// A later route for the same URL replaces the earlier body.
void TestWeb::route(std::string url, std::string utf8Body) {
    std::lock_guard lock(m_mutex);
    m_routes[std::move(url)] = std::move(utf8Body);
}

// Every request is logged, a routed one or not, and an unrouted URL answers with an empty body.
std::string TestWeb::answer(const std::string& url) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(url);
    auto found = m_routes.find(url);
    return found == m_routes.end() ? std::string() : found->second;
}

std::vector<std::string> TestWeb::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int TestWeb::requestCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

// longTailScript, when set, is given the number of reads so far, starting at 1, so a test can
// change the answer partway through a harvest.
bool FakeHost::longTailTicked() {
    ++longTailReads;
    return longTailScript ? longTailScript(longTailReads) : longTail;
}

void FakeHost::processPendingEvents() {
    ++eventCalls;
    if (onEvents) onEvents(eventCalls);
}

void FakeHost::delayWithEvents(int ms) {
    delays.push_back(ms);
    log.push_back("delay " + std::to_string(ms));
    // onDelay receives the count of delays made so far, the one just recorded included.
    if (onDelay) onDelay(static_cast<int>(delays.size()));
}

void FakeHost::appendRow() {
    rows.emplace_back();
    log.push_back("append");
}

// at() throws for a row never appended or a column outside the row, so a cell is set only after
// appendRow.
void FakeHost::setCell(int row, int column, std::string_view text) {
    rows.at(row).at(column) = Text(text);
    log.push_back("cell " + std::to_string(row) + " " + std::to_string(column));
}

void FakeHost::seedPageBlocked(const EngineProfile& engine) {
    blocked.push_back(engine.failureLabel);
    log.push_back("blocked");
}

Text RecordingSource::fetchText(std::string_view url) {
    m_host.log.push_back("fetch " + std::string(url));
    return m_inner.fetchText(url);
}

Text RecordingSource::fetchPage(std::string_view url) {
    m_host.log.push_back("fetch " + std::string(url));
    return m_inner.fetchPage(url);
}

Text RecordingSource::fetchPageAs(std::string_view url, std::string_view userAgent) {
    m_host.log.push_back("fetch " + std::string(url));
    return m_inner.fetchPageAs(url, userAgent);
}

// The body is taken as bytes without any code-page conversion.
Text FakePageSource::fetchText(std::string_view url) {
    return text::bytesToText(m_web.answer(std::string(url)));
}

// Unlike fetchText, the page is treated as UTF-8 and converted to the local code page.
Text FakePageSource::fetchPage(std::string_view url) { return text::utf8ToLocal(fetchText(url)); }

}  // namespace sowmere::harvest::testing
