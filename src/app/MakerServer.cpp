/*
 * Reads the maker's update and announcement files by appending fixed paths to the server address.
 * An empty result is retried up to kFetchRetries more times. checkForUpdate lets the start-up go
 * on only when the update file's version field equals the build's tag. In every other case it ends
 * with a message and a request to close the login window. Pending events are pumped between steps,
 * and the closed predicate is checked around each fetch, so closing the login window ends the
 * check quietly.
 */
#include "app/MakerServer.h"

#include "app/GbkLiteral.h"

#ifndef SOWMERE_MAKER_HOST
#error "SOWMERE_MAKER_HOST must name the maker's host"
#endif

namespace sowmere::app {

namespace {

// Retries after the first fetch, so at most 11 fetches of one file.
constexpr int kFetchRetries = 10;

// Plain concatenation with no slash added; a trailing slash on the server address would double the
// one the path starts with.
std::string addressOf(std::string_view serverAddress, std::string_view path) {
    std::string url(serverAddress);
    url += path;
    return url;
}

}  // namespace

// The host comes from a build-time macro; the #error above stops a build that lacks it.
std::string makerServerAddress() { return std::string("http://") + SOWMERE_MAKER_HOST; }

bool checkForUpdate(net::PageSource& pages, ui::Dialogs& dialogs, ui::EventPump& pump,
                    std::string_view serverAddress, std::string_view versionTag,
                    const std::function<void()>& requestLoginClose,
                    const std::function<bool()>& loginClosed) {
    // The requests follow one another without a pause; only pending window events run between
    // them. Each has the short deadline of the maker's small files, so a dead server costs the
    // start-up about two minutes at most.
    const auto closed = [&] { return loginClosed && loginClosed(); };
    const std::string url = addressOf(serverAddress, kUpdateFilePath);
    Text notice = pages.fetchSmallText(url);
    // An empty loginClosed counts as never closed; otherwise a window closed during the first
    // fetch ends the check here.
    if (closed()) return false;
    pump.processPendingEvents();
    if (notice.empty()) {
        pump.processPendingEvents();
        for (int attempt = 0; attempt < kFetchRetries; ++attempt) {
            pump.processPendingEvents();
            if (closed()) return false;
            notice = pages.fetchSmallText(url);
            if (closed()) return false;
            pump.processPendingEvents();
            // The first non-empty text ends the retries; on failure, events are pumped once more
            // before the next try.
            if (!notice.empty()) break;
            pump.processPendingEvents();
        }
        pump.processPendingEvents();
    }
    if (closed()) return false;
    // Every attempt came back empty: the check reports this, requests the close and stops.
    if (notice.empty()) {
        dialogs.message(gbkText(u8"     无法连接到服务器"));
        pump.processPendingEvents();
        requestLoginClose();
        return false;
    }

    struct {
        Text latestVersion, downloadAddress, updateContent;
    } fields;
    pump.processPendingEvents();
    fields.latestVersion = maker::updateField(notice, maker::UpdateField::LatestVersion);
    pump.processPendingEvents();
    // An exact byte comparison: any other value, older or newer, counts as an update. With the tag
    // "Sowmere0512", only that same field text lets the program run.
    if (fields.latestVersion == versionTag) return true;

    pump.processPendingEvents();
    fields.downloadAddress = maker::updateField(notice, maker::UpdateField::DownloadAddress);
    pump.processPendingEvents();
    fields.updateContent = maker::updateField(notice, maker::UpdateField::UpdateContent);
    pump.processPendingEvents();
    fields.updateContent = maker::contentWithLineBreaks(fields.updateContent);
    pump.processPendingEvents();

    // The fields stay whole; only what the message box shows is cut.
    const Text message = maker::updateMessage(fields.latestVersion, fields.updateContent);
    // OK opens the download address when addressToOpen yields one; Cancel opens nothing.
    if (dialogs.message(maker::displayCut(message), ui::Buttons::OkCancel)) {
        if (const auto address = maker::addressToOpen(fields.downloadAddress))
            dialogs.openAddress(*address);
    }
    // The close is requested whichever button was pressed, so a build with an outdated tag never
    // goes past this window.
    requestLoginClose();
    return false;
}

Text fetchAnnouncement(net::PageSource& pages, ui::EventPump& pump,
                       std::string_view serverAddress) {
    const std::string url = addressOf(serverAddress, kAnnouncementFilePath);
    Text announcement = pages.fetchSmallText(url);
    // Stops at the first non-empty text and pumps events after each retry but not after the first
    // fetch; empty comes back when all 11 fetches fail.
    for (int attempt = 0; announcement.empty() && attempt < kFetchRetries; ++attempt) {
        announcement = pages.fetchSmallText(url);
        pump.processPendingEvents();
    }
    return announcement;
}

}  // namespace sowmere::app
